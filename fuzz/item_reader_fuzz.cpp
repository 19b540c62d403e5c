// The item reader over any bytes: the same items and places however the reads are split, each
// item's place alone giving back the item, items that can be written back as they were read,
// read errors never taken for items, and reading bounded however long the file is.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_file.h"
#include "core/config/startup.h"
#include "fuzz/check.h"
#include "fuzz/memory_file_system.h"

namespace cfq::fuzz {
namespace {

struct Outcome {
    enum Kind { item, end, error } kind;
    std::string text;  // the item, or the reason of an error
    ItemSpan span;
    bool operator==(const Outcome&) const = default;
};

Outcome next_outcome(ItemReader& reader)
{
    auto read = reader.next();
    if (!read)
        return {Outcome::error, read.error().reason, {}};
    if (!*read)
        return {Outcome::end, {}, {}};
    return {Outcome::item, std::move((*read)->text), (*read)->span};
}

struct Reading {
    std::optional<FileStart> start;  // nothing when looking at the start failed
    std::vector<Outcome> outcomes;   // up to and including the first that is not an item
    std::string consumed;
    bool operator==(const Reading&) const = default;
};

Reading read_all(File& file)
{
    ItemReader reader(file);
    Reading reading;
    auto start = reader.start();
    if (!start) {
        reading.outcomes.push_back({Outcome::error, start.error().reason, {}});
        return reading;
    }
    reading.start = *start;
    do
        reading.outcomes.push_back(next_outcome(reader));
    while (reading.outcomes.back().kind == Outcome::item);
    reading.consumed = std::string(reader.consumed());
    return reading;
}

// The item that the bytes give as item 2, after a plain item 1.
std::optional<std::string> second_item(const std::string& bytes)
{
    BytesFile file(bytes);
    ItemReader reader(file);
    auto first = reader.next();
    if (!first || !*first)
        return std::nullopt;
    auto second = reader.next();
    if (!second || !*second)
        return std::nullopt;
    return std::move((*second)->text);
}

void check_item(const Outcome& item, std::string_view bytes)
{
    check(item.text.size() <= max_item_size, "an item is longer than the limit");
    check(item.text.find_first_of("\r\n") == std::string::npos, "an item holds a line end");
    check(item.span.begin <= item.span.end && item.span.end <= bytes.size(),
          "an item's place is outside the file");
    const std::string_view place = bytes.substr(item.span.begin, item.span.end - item.span.begin);
    check(place.find_first_of("\r\n") == std::string_view::npos &&
              (place.empty() ||
               (place.front() != ' ' && place.find(',') == std::string_view::npos) ||
               place.front() == '"'),
          "an item's place runs over a line end, a comma or the spaces before it");

    // An in-place rewrite relies on an item's place alone, followed by what ended it, giving
    // back the item, and on an item written with quote_item reading back the same.
    const std::string_view ended_by = bytes.substr(item.span.end, 1);
    check(second_item("A," + std::string(place) + (ended_by == "," ? ",B" : "\r\nB")) == item.text,
          "an item's place, kept as it is, reads back as another item");
    // (An empty item last in the file reads as none; the location check refuses it.)
    for (const char* after : {"\r\nB", ",B", ""})
        check((item.text.empty() && *after == '\0') ||
                  second_item("A," + quote_item(item.text) + after) == item.text,
              "an item written with quote_item reads back as another");
}

// Start-up reads two items; whatever follows, that may not take more than the three runs of
// up to max_item_size bytes (spaces, the item, text after its closing quote) each item may
// span, plus one read ahead.
void check_bounded(const std::string& bytes)
{
    if (bytes.empty())
        return;
    constexpr std::uint64_t a_gigabyte = std::uint64_t{1} << 30;
    constexpr std::uint64_t bound = 2 * 3 * (max_item_size + 2) + 64 * 1024;
    MemoryFileSystem fs;
    const std::string path = "/d/x.cfq";
    fs.files[path] = bytes;
    fs.tails[path] = {bytes.back(), a_gigabyte};
    (void)read_items(fs, path, 0);
    check(fs.bytes_read() <= bytes.size() + bound, "start-up reads on without bound");
}

}  // namespace
}  // namespace cfq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace cfq;
    using namespace cfq::fuzz;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    MemoryFile whole(bytes);
    const Reading reading = read_all(whole);
    check(reading.start.has_value(), "an in-memory file's start could not be read");
    check(whole.bytes_read() <= bytes.size(), "read more than the file holds");
    check(std::string_view(bytes).starts_with(reading.consumed),
          "what the reader consumed is not the start of the file");
    check((*reading.start == FileStart::utf8_mark) == bytes.starts_with("\xEF\xBB\xBF"),
          "a byte-order mark is missed or made up");
    std::size_t after_last = *reading.start == FileStart::utf8_mark ? 3 : 0;
    for (const auto& outcome : reading.outcomes) {
        if (outcome.kind != Outcome::item)
            continue;
        check_item(outcome, reading.consumed);
        check(outcome.span.begin >= after_last, "items overlap or go back");
        after_last = outcome.span.end;
    }
    if (reading.outcomes.back().kind == Outcome::end) {
        // What follows the last item: the comma or line end that ends it, then spaces only.
        std::string_view rest = std::string_view(bytes).substr(after_last);
        if (reading.outcomes.size() > 1)
            for (const char* end : {"\r\n", "\r", "\n", ","})
                if (rest.starts_with(end)) {
                    rest.remove_prefix(std::string_view(end).size());
                    break;
                }
        check(rest.find_first_not_of(' ') == std::string_view::npos,
              "the reader ends before the last item");
    }

    MemoryFile split(bytes, 0, 0, ReadSplits{mix(bytes)});
    check(read_all(split) == reading, "the items depend on how the reads are split");

    // A read error part way: the items before it as without it, then the error itself.
    const std::uint64_t fail_at = size == 0 ? 0 : mix(bytes) % size;
    MemoryFile failing(bytes, 0, 0, ReadSplits{mix(bytes)});
    failing.fail_reads_from(fail_at);
    const Reading until_error = read_all(failing);
    const auto& outcomes = reading.outcomes;
    const auto& failed = until_error.outcomes;
    check(failed.size() <= outcomes.size(), "a read error adds items");
    for (std::size_t k = 0; k + 1 < failed.size(); ++k)
        check(failed[k] == outcomes[k], "a read error changes the items before it");
    const Outcome& last = failed.back();
    check(last == outcomes[failed.size() - 1] ||
              (last.kind == Outcome::error && last.text == "Input/output error"),
          "a read error is taken for an item or for the end of the file");

    check_bounded(bytes);
    return 0;
}
