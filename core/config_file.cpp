// Config files: which names are config files and of what kind, and reading and writing them.
#include "core/config_file.h"

#include <algorithm>

#include "core/ascii.h"

#include "platform/replace_file.h"

namespace cfq {
namespace {

// Matches from left to right, and on a mismatch goes back to the last "*" and lets it take one
// more character. With "*.cfq" and "a.b.cfq" the "*" takes "a", then "a.", then "a.b", after which
// the rest matches. Only the last "*" is retried, as giving an earlier one more characters cannot
// help. Letter case is folded for ASCII.
bool wildcard_match(std::string_view pattern, std::string_view name)
{
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;  // position after the last "*" seen
    std::size_t resume = 0;                     // where that "*" would next take a character
    while (n < name.size()) {
        // Tested before the literal comparison, so that a "*" in the name is not matched as a
        // plain character against the pattern's "*".
        if (p < pattern.size() && pattern[p] == '*') {
            star = ++p;
            resume = n;
        } else if (p < pattern.size() &&
                   (pattern[p] == '?' || fold_ascii(pattern[p]) == fold_ascii(name[n]))) {
            ++p;
            ++n;
        } else if (star != std::string_view::npos) {
            p = star;
            n = ++resume;
        } else {
            return false;
        }
    }
    // The name is used up, so what is left of the pattern may only be "*", each matching nothing.
    // An empty pattern matches only an empty name.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool is_line_end(int c) { return c == '\r' || c == '\n'; }

constexpr std::size_t chunk_size = 64 * 1024;

}  // namespace

// The patterns stand between semicolons and are tried in order; spaces around them are not trimmed
// and count as part of the pattern.
bool matches_pattern_list(std::string_view patterns, std::string_view name)
{
    for (;;) {
        const auto split = patterns.find(';');
        // For the last pattern split is npos, and substr then takes all that is left.
        if (wildcard_match(patterns.substr(0, split), name))
            return true;
        if (split == std::string_view::npos)
            return false;
        patterns.remove_prefix(split + 1);
    }
}

bool is_config_name(std::string_view name) { return matches_pattern_list(ConfigPattern, name); }

ConfigKind config_kind(std::string_view name)
{
    if (name.ends_with("cf5"))
        return ConfigKind::cf5;
    if (name.ends_with("cf6"))
        return ConfigKind::cf6;
    return ConfigKind::plain;
}

std::vector<std::string> companion_files(std::string_view name)
{
    // The last three characters are swapped for each companion's ending: "x.cf6" gives "x.bkg" and
    // "x.bk6". The min keeps the subtraction from wrapping on names shorter than three.
    const std::string base(name.substr(0, name.size() - std::min<std::size_t>(3, name.size())));
    switch (config_kind(name)) {
    case ConfigKind::cf5:
        return {base + "bkg"};
    case ConfigKind::cf6:
        return {base + "bkg", base + "bk6"};
    case ConfigKind::plain:
        break;
    }
    return {};
}

// Gives the next byte without taking it, as 0 to 255, or end_of_file. The buffer is refilled only
// once all of it is taken, so repeated calls give the same byte until take().
Result<int> ItemReader::peek()
{
    if (position_ == buffer_.size()) {
        buffer_.resize(4096);
        position_ = 0;
        auto got = file_.read(buffer_.data(), buffer_.size());
        if (!got) {
            // Otherwise the 4096 bytes just made by resize would pass for file contents on the
            // next call.
            buffer_.clear();
            return got.error();
        }
        buffer_.resize(*got);
        if (buffer_.empty())
            return static_cast<int>(end_of_file);
    }
    return static_cast<unsigned char>(buffer_[position_]);
}

// c is the line end that was peeked at and not yet taken. CR LF counts as one line end, even when
// the two bytes come from different reads, since peek refills between them.
Result<Done> ItemReader::end_line(int c)
{
    take();
    if (c == '\r') {
        auto next = peek();
        if (!next)
            return next.error();
        if (*next == '\n')
            take();
    }
    return success();
}

Error ItemReader::too_long() const
{
    return Error{"read", "", "an entry is longer than 32,767 bytes", ErrorKind::failed};
}

// An item ends at a comma, a line end or the end of the file, and that end is taken with it. The
// text "a,b" x, c gives a,b and then c when a,b stands in quotes. A comma right before a line end
// leaves an empty item: a, and b on the next line give three items.
Result<std::string> ItemReader::next()
{
    // Every loop below is bounded so that a binary or one-line file cannot make start-up read on.
    std::size_t skipped = 0;
    auto c = peek();
    for (; c && *c == ' '; c = peek()) {
        take();
        if (++skipped > max_item_size)
            return too_long();
    }
    if (!c)
        return c.error();
    // Its own kind, not_found, lets a caller tell a file that has run out from a failed read.
    if (*c == end_of_file)
        return Error{"read", "", "the file ends before the entry", ErrorKind::not_found};

    std::string item;
    const bool quoted = *c == '"';
    if (quoted) {
        take();
        // A quote that is never closed ends at the line end.
        for (c = peek(); c && *c != end_of_file && *c != '"' && !is_line_end(*c); c = peek()) {
            item.push_back(static_cast<char>(*c));
            take();
            if (item.size() > max_item_size)
                return too_long();
        }
        if (c && *c == '"') {
            take();
            c = peek();
        }
        // Text between the closing quote and the next comma or line end is dropped, with a limit
        // of its own apart from the item's.
        skipped = 0;
        for (; c && *c != end_of_file && *c != ',' && !is_line_end(*c); c = peek()) {
            take();
            if (++skipped > max_item_size)
                return too_long();
        }
    } else {
        for (; c && *c != end_of_file && *c != ',' && !is_line_end(*c); c = peek()) {
            item.push_back(static_cast<char>(*c));
            take();
            if (item.size() > max_item_size)
                return too_long();
        }
    }
    // A failed peek ends whichever loop it happens in and skips those after it, so this one test
    // covers them all. It must come before *c is used.
    if (!c)
        return c.error();
    if (*c == ',')
        take();
    else if (is_line_end(*c))
        if (auto ended = end_line(*c); !ended)
            return ended.error();

    // For an item of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so all of
    // it is erased. Blanks inside quotes are kept.
    if (!quoted)
        item.erase(item.find_last_not_of(" \t") + 1);
    return item;
}

Status read_lines(FileSystem& fs, const std::string& path, LineTable& table)
{
    // Emptied before the open, so a failure never leaves the lines of an earlier file; a failed
    // read leaves the lines stored so far.
    table = LineTable{};
    auto file = fs.open_read(path);
    if (!file)
        return file.error();

    // The count goes up first, so lines are numbered from 1, as write_lines expects. This needs a
    // fresh LineTable to hold a slot 0 already.
    auto store = [&table](std::string&& line) {
        if (++table.count >= table.slots.size())
            table.slots.push_back(std::move(line));
        else
            table.slots[table.count] = std::move(line);
    };

    std::string chunk(chunk_size, '\0');
    std::string pending;    // the start of a line that the last read cut off
    bool after_cr = false;  // a line feed next belongs to the line end just read
    for (;;) {
        auto got = (*file)->read(chunk.data(), chunk.size());
        if (!got) {
            (void)(*file)->close();
            return got.error();
        }
        if (*got == 0)
            break;
        const char* at = chunk.data();
        const char* const end = at + *got;
        // A CR LF split between two reads: the CR ended its line in the last chunk, and its line
        // feed would otherwise add an empty line.
        if (after_cr && *at == '\n')
            ++at;
        after_cr = false;
        while (at != end) {
            const char* stop = std::find_if(at, end, [](char ch) { return is_line_end(ch); });
            // No line end in the rest of this chunk: it waits in pending, which may grow over
            // several reads for a long line.
            if (stop == end) {
                pending.append(at, end);
                break;
            }
            if (pending.empty()) {
                store(std::string(at, stop));
            } else {
                pending.append(at, stop);
                store(std::move(pending));
                // A moved-from string has no certain contents, so it is cleared before it is used
                // again.
                pending.clear();
            }
            at = stop + 1;
            if (*stop == '\r') {
                if (at == end)
                    after_cr = true;
                else if (*at == '\n')
                    ++at;
            }
        }
    }
    // A line begins with its first byte, so an empty last line without a line end is no line.
    if (!pending.empty())
        store(std::move(pending));
    return (*file)->close();
}

Status write_lines(FileSystem& fs, const std::string& path, const LineTable& table)
{
    // Each line gets CR LF, the last one too, whatever ended it when it was read. An empty table
    // gives an empty file. A failed write is handed back to replace_file as the callback's result.
    return replace_file(fs, path, path, [&table](File& file) -> Status {
        std::string out;
        out.reserve(chunk_size + 256);
        for (std::size_t k = 1; k <= table.count; ++k) {
            out += table.slots[k];
            out += "\r\n";
            // Written in chunks, so memory stays near chunk_size plus one line.
            if (out.size() >= chunk_size) {
                if (auto written = file.write(out); !written)
                    return written;
                out.clear();
            }
        }
        return out.empty() ? success() : file.write(out);
    });
}

std::string quote_item(std::string_view text)
{
    // The item reader skips leading spaces and drops trailing spaces and tabs of unquoted items.
    const bool needs_quotes =
        text.find(',') != std::string_view::npos ||
        (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.back() == '\t'));
    // Inner spaces and empty text need no quotes: C:\My Files stays bare, while C:\a,b is quoted,
    // as its comma would end the item early.
    if (!needs_quotes)
        return std::string(text);
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '"').append(text).append(1, '"');
    return quoted;
}

}  // namespace cfq
