// Reading a config file's lines and writing them back, over any bytes: every byte but the line
// ends kept, every line end CR LF, the same lines however the reads are split, and a write that
// fails leaves the old file whole and no temporary file behind.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/config_file.h"
#include "fuzz/memory_file_system.h"

namespace cfq::fuzz {
namespace {

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

void check(bool holds, const char* what)
{
    if (!holds)
        fail(what);
}

// The bytes with every line end (CR LF, a lone CR, a lone LF) made CR LF, and a last line
// without one given one.
std::string with_crlf_line_ends(const std::string& bytes)
{
    std::string out;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (bytes[k] == '\r' || bytes[k] == '\n') {
            if (bytes[k] == '\r' && k + 1 < bytes.size() && bytes[k + 1] == '\n')
                ++k;
            out += "\r\n";
        } else {
            out += bytes[k];
        }
    }
    if (!bytes.empty() && bytes.back() != '\r' && bytes.back() != '\n')
        out += "\r\n";
    return out;
}

const std::string path = "/d/x.cfq";

}  // namespace
}  // namespace cfq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace cfq;
    using namespace cfq::fuzz;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::string expected = with_crlf_line_ends(bytes);

    MemoryFileSystem whole;
    whole.files[path] = bytes;
    LineTable table;
    check(read_lines(whole, path, table).ok(), "an in-memory file could not be read");
    for (std::size_t k = 1; k <= table.count; ++k)
        check(table.slots[k].find_first_of("\r\n") == std::string::npos, "a line holds a line end");

    MemoryFileSystem split(mix(bytes));
    split.files[path] = bytes;
    LineTable split_table;
    check(read_lines(split, path, split_table).ok(), "an in-memory file could not be read");
    check(split_table.count == table.count, "the line count depends on how the reads are split");
    for (std::size_t k = 1; k <= table.count; ++k)
        check(split_table.slots[k] == table.slots[k], "a line depends on how the reads are split");

    check(write_lines(whole, path, table).ok(), "the lines could not be written");
    check(whole.files.size() == 1, "a temporary file is left");
    check(whole.files[path] == expected, "writing the lines back changed more than the line ends");

    // A disk that fills up part way: the old file stays as it was.
    if (!expected.empty()) {
        MemoryFileSystem full;
        full.files[path] = bytes;
        full.capacity = mix(bytes) % expected.size();
        check(!write_lines(full, path, table).ok(), "a write that did not fit succeeded");
        check(full.files.size() == 1 && full.files[path] == bytes,
              "a failed write damaged the file or left a temporary file");
    }
    return 0;
}
