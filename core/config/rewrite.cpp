// The in-place, streaming rewrite of a config file and its check that the items read back.
#include "core/config/rewrite.h"

#include <algorithm>

#include "core/replace_file.h"

namespace cfq {
namespace {

constexpr std::size_t chunk_size = 64 * 1024;

Error rewrite_error(const std::string& path, std::string reason)
{
    return Error{"rewrite", path, std::move(reason), ErrorKind::failed};
}

// The two items a file starting with bytes gives, or nothing when it gives fewer.
std::optional<std::pair<std::string, std::string>> items_of(std::string_view bytes)
{
    BytesFile file(bytes);
    ItemReader reader(file);
    // Start-up refuses a file that begins like UTF-16, so such a start gives no items.
    if (auto start = reader.start(); !start || *start == FileStart::utf16)
        return std::nullopt;
    auto first = reader.next();
    if (!first || !*first)
        return std::nullopt;
    auto second = reader.next();
    if (!second || !*second)
        return std::nullopt;
    return std::pair{std::move((*first)->text), std::move((*second)->text)};
}

}  // namespace

void CrLfText::add(std::string_view bytes)
{
    std::size_t i = 0;
    if (after_cr_ && !bytes.empty()) {
        if (bytes.front() == '\n')
            i = 1;
        after_cr_ = false;
    }
    if (i == bytes.size())
        return;
    // Bytes already ending their lines in CR LF are copied in one piece; only a lone CR or LF
    // cuts the piece. The next CR and the next LF are each looked for once, with the fast
    // single-byte search: a search for either of two bytes goes byte by byte.
    const auto next = [&bytes](char c, std::size_t from) {
        const std::size_t found = bytes.find(c, from);
        return found == std::string_view::npos ? bytes.size() : found;
    };
    std::size_t cr = next('\r', i);
    std::size_t lf = next('\n', i);
    std::size_t piece = i;
    while (i < bytes.size()) {
        if (cr < i)
            cr = next('\r', i);
        if (lf < i)
            lf = next('\n', i);
        const std::size_t stop = std::min(cr, lf);
        if (stop == bytes.size())
            break;
        if (stop == cr && stop + 1 < bytes.size() && bytes[stop + 1] == '\n') {
            i = stop + 2;
            continue;
        }
        text_.append(bytes.substr(piece, stop - piece));
        text_ += "\r\n";
        // A CR at the end of the piece may be the first half of a CR LF cut in two.
        after_cr_ = stop == cr && stop + 1 == bytes.size();
        i = piece = stop + 1;
    }
    text_.append(bytes.substr(piece));
    line_open_ = bytes.back() != '\n' && bytes.back() != '\r';
}

void CrLfText::finish()
{
    if (line_open_)
        text_ += "\r\n";
    line_open_ = false;
}

Status rewrite_config(FileSystem& fs, const std::string& path, const ConfigHead& head,
                      const std::optional<std::string>& program,
                      const std::optional<std::string>& cartridge)
{
    const std::string_view old_head(head.bytes);
    const ItemSpan& p = head.program;
    const ItemSpan& c = head.cartridge;
    if (!(p.begin <= p.end && p.end <= c.begin && c.begin <= c.end && c.end <= old_head.size()))
        return rewrite_error(path, "the places of its entries are not known");
    auto intended = items_of(old_head);
    if (!intended)
        return rewrite_error(path, "its entries are not known");
    if (program)
        intended->first = *program;
    if (cartridge)
        intended->second = *cartridge;

    auto source = fs.open_read(path);
    if (!source)
        return source.error();
    File& in = **source;
    // What was opened, so that the rewrite replaces only that file: an editor's save meanwhile
    // is not lost.
    const auto read = in.stamp();
    bool open = true;
    auto close_source = [&]() -> Status {
        open = false;
        return in.close();
    };
    auto stop = [&](Error error) -> Status {
        if (open)
            (void)close_source();
        return error;
    };

    std::string buffer(chunk_size, '\0');
    std::string start;  // what has been read: the head and at most one read beyond it
    while (start.size() < old_head.size()) {
        auto got = in.read(buffer.data(), buffer.size());
        if (!got)
            return stop(got.error());
        if (*got == 0)
            break;
        start.append(buffer, 0, *got);
    }
    if (!std::string_view(start).starts_with(old_head))
        return stop(rewrite_error(path, "the file has changed since the installer read it"));

    std::string new_head;
    new_head.reserve(old_head.size() + 64);
    new_head.append(old_head.substr(0, p.begin));
    new_head.append(program ? quote_item(*program) : old_head.substr(p.begin, p.end - p.begin));
    new_head.append(old_head.substr(p.end, c.begin - p.end));
    new_head.append(cartridge ? quote_item(*cartridge) : old_head.substr(c.begin, c.end - c.begin));
    new_head.append(old_head.substr(c.end));

    CrLfText out;
    out.add(new_head);
    if (items_of(out.text()) != intended)
        return stop(rewrite_error(path, "the new locations would not read back as they are"));

    auto written = replace_file(
        fs, path, path,
        [&](File& temp) -> Status {
            out.add(std::string_view(start).substr(old_head.size()));
            start = std::string();
            for (;;) {
                if (out.text().size() >= chunk_size) {
                    if (auto put = temp.write(out.text()); !put)
                        return put;
                    out.text().clear();
                }
                auto got = in.read(buffer.data(), buffer.size());
                if (!got)
                    return got.error();
                if (*got == 0)
                    break;
                out.add(std::string_view(buffer.data(), *got));
            }
            out.finish();
            if (auto put = temp.write(out.text()); !put)
                return put;
            // Closed before the rename, which some systems refuse over an open file.
            return close_source();
        },
        read ? &*read : nullptr);
    if (!written)
        return stop(written.error());
    return written;
}

}  // namespace cfq
