// Typed locations, for any text and either encoding a file can be in on Linux: the location
// check refuses it, or its bytes give back the typed text and, rewritten into a config file
// wherever an item can stand, read back as exactly those bytes with the other item unchanged.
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

std::optional<ConfigItems> items_of(MemoryFileSystem& fs)
{
    auto read = read_items(fs, path, 0);
    if (!std::holds_alternative<ConfigItems>(read))
        return std::nullopt;
    return std::get<ConfigItems>(read);
}

// Writes bytes as item 1 or item 2 of a file holding file_bytes, and reads it back.
void check_written(const std::string& file_bytes, bool first, const std::string& bytes)
{
    MemoryFileSystem fs;
    fs.files[path] = file_bytes;
    const auto before = items_of(fs);
    check(before.has_value(), "a sample file gives no items");
    std::optional<std::string> edit = bytes;
    const auto written = rewrite_config(fs, path, before->head, first ? edit : std::nullopt,
                                        first ? std::nullopt : edit);
    if (!written)
        fail(("a location that passed the check could not be written: " + written.error().reason)
                 .c_str());
    const auto after = items_of(fs);
    check(after.has_value(), "a rewritten file gives no items");
    check((first ? after->program : after->cartridge) == bytes,
          "a written location reads back as another");
    check((first ? after->cartridge : after->program) ==
              (first ? before->cartridge : before->program),
          "a written location changes the other item");
}

}  // namespace
}  // namespace cfq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace cfq;
    using namespace cfq::fuzz;
    const std::string typed(reinterpret_cast<const char*>(data), size);

    for (const Encoding encoding :
         {Encoding{Encoding::Kind::utf8, 0}, Encoding{Encoding::Kind::windows_1252, 0}}) {
        const auto checked = location_bytes(typed, encoding);
        if (const auto* refusal = std::get_if<Refusal>(&checked)) {
            check(!refusal->reason.empty(), "a refusal gives no reason");
            // Quotes carry any text without a line end or a double quote, so such a text may
            // only be refused for what the encoding cannot hold, for being empty (an empty
            // last item would read as none), for a NUL (start-up would refuse the file as not
            // text), or as item 1 for beginning with a byte-order mark (it would be lost) or
            // like UTF-16 (start-up would refuse the file).
            const auto bytes = from_utf8(typed, encoding);
            check(!bytes ||
                      typed.find_first_of(std::string_view("\r\n\"\0", 4)) != std::string::npos ||
                      bytes->empty() || bytes->starts_with("\xEF\xBB\xBF") ||
                      bytes->starts_with("\xFF\xFE") || bytes->starts_with("\xFE\xFF"),
                  "a location that quotes can carry is refused");
            continue;
        }
        const std::string& bytes = std::get<std::string>(checked);
        check(to_utf8(bytes, encoding) == typed, "a location's bytes show as another text");

        // Item 1 and item 2, on lines of their own or one line, as the last thing in the file
        // or followed by more, after spaces, after a byte-order mark, and over a quoted item
        // with text after its closing quote.
        static const struct {
            const char* file;
            bool first;
        } places[] = {
            {"A\r\nB\r\nSpeed=3\r\n", true},
            {"A\r\nB\r\nSpeed=3\r\n", false},
            {"A,B", true},
            {"A,B", false},
            {"A\nB", false},
            {"\"A\" x,B\r\n", true},
            {"A,  \"B\" x", false},
            {"\xEF\xBB\xBF A,B,C\r\n", true},
            {"A,B,C\r\n", false},
            {"  A\r\n  B", false},
        };
        for (const auto& place : places)
            check_written(place.file, place.first, bytes);
    }
    return 0;
}
