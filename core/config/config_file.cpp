// Config file names and kinds, the item reader and the quoting of items.
#include "core/config/config_file.h"

#include <algorithm>

#include "core/ascii.h"

namespace cfq {
namespace {

bool wildcard_match(std::string_view pattern, std::string_view name)
{
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = std::string_view::npos;  // position after the last "*" seen
    std::size_t resume = 0;                     // where that "*" would next take a character
    while (n < name.size()) {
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
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

bool is_line_end(int c) { return c == '\r' || c == '\n'; }

constexpr std::size_t read_size = 4096;

}  // namespace

bool matches_pattern_list(std::string_view patterns, std::string_view name)
{
    for (;;) {
        const auto split = patterns.find(';');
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

Result<int> ItemReader::peek()
{
    if (position_ == buffer_.size()) {
        const std::size_t had = buffer_.size();
        buffer_.resize(had + read_size);
        auto got = file_.read(buffer_.data() + had, read_size);
        buffer_.resize(had + (got ? *got : 0));
        if (!got)
            return got.error();
        if (*got == 0)
            return static_cast<int>(end_of_file);
    }
    return static_cast<unsigned char>(buffer_[position_]);
}

Result<FileStart> ItemReader::start()
{
    if (start_)
        return *start_;
    // Reads until three bytes are there or the file has ended.
    while (buffer_.size() < 3) {
        const std::size_t had = buffer_.size();
        position_ = had;
        auto c = peek();
        if (!c)
            return c.error();
        if (*c == end_of_file)
            break;
    }
    position_ = 0;
    const std::string_view head(buffer_);
    if (head.starts_with("\xEF\xBB\xBF")) {
        position_ = 3;
        start_ = FileStart::utf8_mark;
    } else if (head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
        start_ = FileStart::utf16;
    } else {
        start_ = FileStart::plain;
    }
    return *start_;
}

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

Result<std::optional<Item>> ItemReader::next()
{
    if (auto started = start(); !started)
        return started.error();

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
    if (*c == end_of_file)
        return std::optional<Item>();

    Item item;
    item.span.begin = position_;
    std::string& text = item.text;
    const bool quoted = *c == '"';
    if (quoted) {
        take();
        // A quote that is never closed ends at the line end.
        for (c = peek(); c && *c != end_of_file && *c != '"' && !is_line_end(*c); c = peek()) {
            text.push_back(static_cast<char>(*c));
            take();
            if (text.size() > max_item_size)
                return too_long();
        }
        if (c && *c == '"') {
            take();
            c = peek();
        }
        skipped = 0;
        for (; c && *c != end_of_file && *c != ',' && !is_line_end(*c); c = peek()) {
            take();
            if (++skipped > max_item_size)
                return too_long();
        }
    } else {
        for (; c && *c != end_of_file && *c != ',' && !is_line_end(*c); c = peek()) {
            text.push_back(static_cast<char>(*c));
            take();
            if (text.size() > max_item_size)
                return too_long();
        }
    }
    if (!c)
        return c.error();
    item.span.end = position_;
    if (*c == ',')
        take();
    else if (is_line_end(*c))
        if (auto ended = end_line(*c); !ended)
            return ended.error();

    if (!quoted)
        text.erase(text.find_last_not_of(" \t") + 1);
    return std::optional<Item>(std::move(item));
}

Result<std::size_t> BytesFile::read(char* buffer, std::size_t size)
{
    const std::size_t count = std::min(size, bytes_.size());
    std::copy_n(bytes_.data(), count, buffer);
    bytes_.remove_prefix(count);
    return count;
}

Status BytesFile::write(std::string_view)
{
    return Error{"write", "", "the file is only read", ErrorKind::failed};
}

std::string quote_item(std::string_view text)
{
    // The item reader skips leading spaces and drops trailing spaces and tabs of unquoted items.
    const bool needs_quotes =
        text.find(',') != std::string_view::npos ||
        (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.back() == '\t'));
    if (!needs_quotes)
        return std::string(text);
    std::string quoted;
    quoted.reserve(text.size() + 2);
    quoted.append(1, '"').append(text).append(1, '"');
    return quoted;
}

}  // namespace cfq

namespace cfq {

bool reads_back(std::string_view text)
{
    const std::string written = quote_item(text);
    BytesFile file(written);
    ItemReader reader(file);
    // As item 1, a text that begins like UTF-16 would have the whole file refused.
    auto start = reader.start();
    auto item = reader.next();
    // The item must also end where the written text ends, or the rest would read as more items.
    return start && *start != FileStart::utf16 && item && *item && (*item)->text == text &&
           reader.consumed().size() == written.size();
}

}  // namespace cfq
