// The in-place, streaming rewrite of a config file and its check that the items read back.
#include "core/config/rewrite.h"

#include <algorithm>

#include "core/replace_file.h"

namespace cfq {
namespace {

constexpr std::size_t chunk_size = piece_size;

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

// The items the rewritten file must give: the old ones, with each location given put in.
Result<std::pair<std::string, std::string>>
intended_items(const std::string& path, const ConfigHead& head,
               const std::optional<std::string>& program,
               const std::optional<std::string>& cartridge)
{
    const ItemSpan& p = head.program;
    const ItemSpan& c = head.cartridge;
    if (!(p.begin <= p.end && p.end <= c.begin && c.begin <= c.end && c.end <= head.bytes.size()))
        return rewrite_error(path, "the places of its entries are not known");
    auto intended = items_of(head.bytes);
    if (!intended)
        return rewrite_error(path, "its entries are not known");
    if (program)
        intended->first = *program;
    if (cartridge)
        intended->second = *cartridge;
    return std::move(*intended);
}

// The head with each location given in place of its item's bytes, every other byte kept.
std::string new_head_of(const ConfigHead& head, const std::optional<std::string>& program,
                        const std::optional<std::string>& cartridge)
{
    const std::string_view old_head(head.bytes);
    const ItemSpan& p = head.program;
    const ItemSpan& c = head.cartridge;
    std::string bytes;
    bytes.reserve(old_head.size() + 64);
    bytes.append(old_head.substr(0, p.begin));
    bytes.append(program ? quote_item(*program) : old_head.substr(p.begin, p.end - p.begin));
    bytes.append(old_head.substr(p.end, c.begin - p.end));
    bytes.append(cartridge ? quote_item(*cartridge) : old_head.substr(c.begin, c.end - c.begin));
    bytes.append(old_head.substr(c.end));
    return bytes;
}

// Reads the file's start, at least as far as the head, and checks that it is the head.
Result<std::string> read_start(File& in, const std::string& path, std::string_view old_head,
                               std::string& buffer)
{
    std::string start;  // the head and at most one read beyond it
    while (start.size() < old_head.size()) {
        auto got = in.read(buffer.data(), buffer.size());
        if (!got)
            return got.error();
        if (*got == 0)
            break;
        start.append(buffer, 0, *got);
    }
    if (!std::string_view(start).starts_with(old_head))
        return rewrite_error(path, "the file has changed since the installer read it");
    return start;
}

// Writes out's text and the rest of the file, made CR LF, to temp, a block at a time; a block
// that needs no change is written from where it was read.
Status write_rest(File& in, File& temp, CrLfText& out, std::string& buffer)
{
    for (;;) {
        auto got = in.read(buffer.data(), buffer.size());
        if (!got)
            return got.error();
        if (*got == 0)
            break;
        const std::string_view piece(buffer.data(), *got);
        const bool as_read = out.pass(piece);
        if (!as_read)
            out.add(piece);
        if ((as_read && !out.text().empty()) || out.text().size() >= chunk_size) {
            if (auto put = temp.write(out.text()); !put)
                return put;
            out.clear();
        }
        if (auto put = as_read ? temp.write(piece) : success(); !put)
            return put;
    }
    out.finish();
    return temp.write(out.text());
}

}  // namespace

Status rewrite_config(FileSystem& fs, const std::string& path, const ConfigHead& head,
                      const std::optional<std::string>& program,
                      const std::optional<std::string>& cartridge, const OnPiece& on_piece)
{
    auto intended = intended_items(path, head, program, cartridge);
    if (!intended)
        return intended.error();
    auto source = fs.open_read(path);
    if (!source)
        return source.error();
    const auto watch = on_piece ? watched(**source, on_piece) : nullptr;
    File& in = watch ? *watch : **source;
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
    auto start = read_start(in, path, head.bytes, buffer);
    if (!start)
        return stop(start.error());
    CrLfText out;
    out.add(new_head_of(head, program, cartridge));
    if (items_of(out.text()) != *intended)
        return stop(rewrite_error(path, "the new locations would not read back as they are"));

    auto written = replace_file(
        fs, path, path,
        [&](File& temp) -> Status {
            out.add(std::string_view(*start).substr(head.bytes.size()));
            *start = std::string();
            if (auto put = write_rest(in, temp, out, buffer); !put)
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
