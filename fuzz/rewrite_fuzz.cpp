// Start-up's reading of a config file and the streaming rewrite, over any bytes and edits that
// pass the location check: the edited items read back as typed, every other byte is kept but
// the line ends, which become CR LF, and a rewrite that cannot finish (a full disk, a read
// error, a file changed since start-up) leaves the old file whole and no temporary file behind.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/config/location.h"
#include "core/config/rewrite.h"
#include "core/config/startup.h"
#include "fuzz/check.h"
#include "fuzz/memory_file_system.h"

namespace cfq::fuzz {
namespace {

const std::string path = "/d/x.cfq";

// Draws numbers from a seed, to pick edits and faults for an input.
class Draw {
  public:
    explicit Draw(std::uint64_t seed) : state_(seed | 1) {}
    std::uint64_t operator()(std::uint64_t below)
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return below == 0 ? 0 : state_ % below;
    }

  private:
    std::uint64_t state_;
};

// What a user might type over a shown location: a path, texts that need quoting, characters
// outside one encoding or the other, texts no quoting carries, the other location, the shown
// one changed, or any run of the file's own bytes.
std::string typed_text(Draw& draw, const std::string& shown, const std::string& other,
                       const std::string& bytes, const Encoding& encoding)
{
    static const char* const fixed[] = {
        "D:\\Zorvan\\run.exe",
        "C:\\My, Games\\a.bin",
        " lead",
        "trail ",
        "tab\t",
        "\tlead",
        "C:\\J\xc3\xa4ger",
        "\xe2\x84\xa2",
        "\xc5\x81\xc3\xb3\x64\xc5\xba",
        "\xc2\x81",
        "a\"b",
        "\"a",
        "a\"b,c",
        "",
        "\xEF\xBB\xBFx",
    };
    switch (draw(5)) {
    case 0:
        return fixed[draw(std::size(fixed))];
    case 1:
        return other;
    case 2:
        return shown + fixed[draw(std::size(fixed))];
    case 3:
        return shown.substr(draw(shown.size() + 1));
    default: {
        const std::size_t from = draw(bytes.size() + 1);
        return to_utf8(std::string_view(bytes).substr(from, draw(bytes.size() - from + 1)),
                       encoding);
    }
    }
}

// The bytes the install writes for a field, or nothing when it keeps the item (not edited, or
// refused: then the install writes nothing, which the location fuzzer covers).
std::optional<std::string> edit(Draw& draw, const std::string& item, const std::string& other,
                                const std::string& bytes, const Encoding& encoding)
{
    if (draw(3) == 0)
        return std::nullopt;
    const std::string shown = to_utf8(item, encoding);
    const std::string typed = typed_text(draw, shown, to_utf8(other, encoding), bytes, encoding);
    if (typed == shown)
        return std::nullopt;
    auto checked = location_bytes(typed, encoding);
    if (std::holds_alternative<Refusal>(checked))
        return std::nullopt;
    // What the user left of the shown text keeps its bytes, in any encoding.
    check(!typed.starts_with(shown) || std::get<std::string>(checked).starts_with(item),
          "an edit after the shown text changes the bytes before it");
    return std::get<std::string>(checked);
}

ConfigItems items_of(const std::string& bytes)
{
    MemoryFileSystem fs;
    fs.files[path] = bytes;
    auto read = read_items(fs, path, 0);
    check(std::holds_alternative<ConfigItems>(read), "a rewritten file gives fewer items");
    return std::get<ConfigItems>(read);
}

std::string_view between(std::string_view bytes, std::size_t from, std::size_t to)
{
    return bytes.substr(from, to - from);
}

// A rewrite that fails must leave the file as it was and no other file.
void check_untouched(const MemoryFileSystem& fs, const std::string& bytes, const char* what)
{
    check(fs.files.size() == 1 && fs.files.begin()->first == path &&
              fs.files.begin()->second == bytes,
          what);
}

}  // namespace
}  // namespace cfq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace cfq;
    using namespace cfq::fuzz;
    std::string bytes(reinterpret_cast<const char*>(data), size);
    Draw draw(mix(bytes));
    // Now and then a file longer than the rewrite's buffers, so it is streamed in pieces.
    if (!bytes.empty() && draw(16) == 0)
        bytes.append(150'000 + draw(1000), bytes[draw(bytes.size())]);

    MemoryFileSystem fs(mix(bytes));
    fs.files[path] = bytes;
    auto read = read_items(fs, path, 0);
    check(fs.bytes_read() <= bytes.size(), "start-up read more than the file holds");
    if (std::holds_alternative<StartupFailure>(read))
        return 0;
    const ConfigItems before = std::get<ConfigItems>(read);
    const ConfigHead& head = before.head;
    check(std::string_view(bytes).starts_with(head.bytes),
          "start-up's head is not the file's start");

    const auto program = edit(draw, before.program, before.cartridge, bytes, head.encoding);
    const auto cartridge = edit(draw, before.cartridge, before.program, bytes, head.encoding);

    const auto written = rewrite_config(fs, path, head, program, cartridge);
    if (!written)
        fail(("a rewrite of locations that passed the check failed: " + written.error().reason)
                 .c_str());
    check(fs.files.size() == 1, "a temporary file is left");
    const std::string after = fs.files[path];

    // The new file gives the intended items, and outside their places it holds the old bytes
    // outside theirs, line ends made CR LF and the last line ended.
    const ConfigItems now = items_of(after);
    check(now.program == program.value_or(before.program), "item 1 reads back as another");
    check(now.cartridge == cartridge.value_or(before.cartridge), "item 2 reads back as another");
    const ItemSpan& op = head.program;
    const ItemSpan& oc = head.cartridge;
    const ItemSpan& np = now.head.program;
    const ItemSpan& nc = now.head.cartridge;
    check(between(after, 0, np.begin) == crlf_line_ends(between(bytes, 0, op.begin)),
          "the bytes before item 1 changed");
    check(between(after, np.end, nc.begin) == crlf_line_ends(between(bytes, op.end, oc.begin)),
          "the bytes between the items changed");
    check(std::string_view(after).substr(nc.end) ==
              crlf_line_ends(std::string_view(bytes).substr(oc.end)) +
                  (ends_open(bytes) ? "\r\n" : ""),
          "the bytes after item 2 changed");
    if (!program)
        check(between(after, np.begin, np.end) == between(bytes, op.begin, op.end),
              "item 1, not edited, changed");
    if (!cartridge)
        check(between(after, nc.begin, nc.end) == between(bytes, oc.begin, oc.end),
              "item 2, not edited, changed");

    // The same rewrite where it cannot finish.
    MemoryFileSystem full(mix(bytes));
    full.files[path] = bytes;
    full.capacity = draw(after.size());
    check(!rewrite_config(full, path, head, program, cartridge),
          "a rewrite that did not fit succeeded");
    check_untouched(full, bytes, "a rewrite that did not fit damaged the file or left a file");

    MemoryFileSystem failing(mix(bytes));
    failing.files[path] = bytes;
    failing.fail_reads_from = draw(bytes.size());
    check(!rewrite_config(failing, path, head, program, cartridge),
          "a rewrite over a read error succeeded");
    check_untouched(failing, bytes, "a rewrite over a read error damaged the file or left a file");

    if (!head.bytes.empty()) {
        std::string changed = bytes;
        changed[draw(head.bytes.size())] ^= static_cast<char>(1 + draw(255));
        MemoryFileSystem moved(mix(bytes));
        moved.files[path] = changed;
        check(!rewrite_config(moved, path, head, program, cartridge),
              "a file changed since start-up was rewritten");
        check_untouched(moved, changed, "a file changed since start-up was written");
    }
    return 0;
}
