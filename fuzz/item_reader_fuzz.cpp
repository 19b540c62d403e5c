// The item reader over any bytes: the same items however the reads are split, items that can
// be written back as they were read, read errors never taken for items, and reading bounded
// however long the file is.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_file.h"
#include "fuzz/memory_file_system.h"

namespace cfq::fuzz {
namespace {

struct Outcome {
    enum Kind { item, end, error } kind;
    std::string text;  // the item, or the reason of an error
    bool operator==(const Outcome&) const = default;
};

Outcome next_outcome(ItemReader& reader)
{
    auto read = reader.next();
    if (read)
        return {Outcome::item, std::move(*read)};
    if (read.error().kind == ErrorKind::not_found)
        return {Outcome::end, {}};
    return {Outcome::error, read.error().reason};
}

// Every outcome up to and including the first that is not an item.
std::vector<Outcome> read_all(File& file)
{
    ItemReader reader(file);
    std::vector<Outcome> outcomes;
    do
        outcomes.push_back(next_outcome(reader));
    while (outcomes.back().kind == Outcome::item);
    return outcomes;
}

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

void check_item(const std::string& item)
{
    check(item.size() <= max_item_size, "an item is longer than the limit");
    check(item.find_first_of("\r\n") == std::string::npos, "an item holds a line end");

    // What was read can be written back so that it reads the same.
    for (const char* after : {"\r\n", ","}) {
        MemoryFile file(quote_item(item) + after);
        ItemReader reader(file);
        const Outcome again = next_outcome(reader);
        check(again.kind == Outcome::item && again.text == item,
              "an item written with quote_item reads back as another");
    }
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
    MemoryFile file(bytes, bytes.back(), a_gigabyte);
    ItemReader reader(file);
    for (int k = 0; k < 2; ++k) {
        const Outcome outcome = next_outcome(reader);
        if (outcome.kind == Outcome::item)
            check_item(outcome.text);
        check(file.bytes_read() <= bytes.size() + bound, "start-up reads on without bound");
        if (outcome.kind != Outcome::item)
            break;
    }
}

}  // namespace
}  // namespace cfq::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace cfq::fuzz;
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    MemoryFile whole(bytes);
    const auto outcomes = read_all(whole);
    check(whole.bytes_read() <= bytes.size(), "read more than the file holds");
    for (const auto& outcome : outcomes)
        if (outcome.kind == Outcome::item)
            check_item(outcome.text);

    MemoryFile split(bytes, 0, 0, ReadSplits{mix(bytes)});
    check(read_all(split) == outcomes, "the items depend on how the reads are split");

    // A read error part way: the items before it as without it, then the error itself.
    const std::uint64_t fail_at = size == 0 ? 0 : mix(bytes) % size;
    MemoryFile failing(bytes, 0, 0, ReadSplits{mix(bytes)});
    failing.fail_reads_from(fail_at);
    const auto until_error = read_all(failing);
    for (std::size_t k = 0; k + 1 < until_error.size(); ++k)
        check(k < outcomes.size() && until_error[k] == outcomes[k],
              "a read error changes the items before it");
    const Outcome& last = until_error.back();
    check(until_error.size() <= outcomes.size(), "a read error adds items");
    check(last == outcomes[until_error.size() - 1] ||
              (last.kind == Outcome::error && last.text == "Input/output error"),
          "a read error is taken for an item or for the end of the file");

    check_bounded(bytes);
    return 0;
}
