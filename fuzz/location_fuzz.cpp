// Locations written into a config file, for any text: written with quote_item, it reads back
// with the item reader as exactly that text, wherever it stands in the file.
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

// The first two items of a file holding the bytes.
bool read_two(const std::string& bytes, std::string& first, std::string& second)
{
    MemoryFile file(bytes);
    ItemReader reader(file);
    auto one = reader.next();
    if (!one)
        return false;
    auto two = reader.next();
    if (!two)
        return false;
    first = std::move(*one);
    second = std::move(*two);
    return true;
}

}  // namespace
}  // namespace cfq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace cfq;
    using namespace cfq::fuzz;
    const std::string text(reinterpret_cast<const char*>(data), size);

    const std::string quoted = quote_item(text);
    // The places an item stands in as the rewrite writes them: line 1 alone or before item 2,
    // line 2 alone or after item 1, followed by a comma, a line end and more lines, or the last
    // line end of the file.
    const struct {
        std::string bytes;
        bool first;
    } places[] = {
        {quoted + "\r\nB\r\nSpeed=3\r\n", true},
        {quoted + ",B\r\n", true},
        {"A\r\n" + quoted + "\r\nSpeed=3\r\n", false},
        {"A\r\n" + quoted + "\r\n", false},
        {"A," + quoted + "\r\n", false},
        {"A," + quoted + ",C", false},
    };
    for (const auto& place : places) {
        std::string first;
        std::string second;
        check(read_two(place.bytes, first, second), "a written location cannot be read");
        check((place.first ? first : second) == text, "a written location reads back as another");
        check((place.first ? second : first) == (place.first ? "B" : "A"),
              "a written location changes the other item");
    }
    return 0;
}
