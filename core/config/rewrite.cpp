// The in-place, streaming rewrite of a config file and its check that the items read back.
#include "core/config/rewrite.h"

#include <algorithm>
#include <memory>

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

// A buffer of chunk_size bytes, not filled: reads fill it.
struct Chunk {
    std::unique_ptr<char[]> bytes = std::make_unique_for_overwrite<char[]>(chunk_size);
    char* data() const { return bytes.get(); }
    static std::size_t size() { return chunk_size; }
};

// Reads the file's start, at least as far as the head, and checks that it is the head. The
// start is most often one read, left in buffer; a longer one is gathered in spill.
Result<std::string_view> read_start(File& in, const std::string& path, std::string_view old_head,
                                    const Chunk& buffer, std::string& spill)
{
    std::string_view start;  // the head and at most one read beyond it
    while (start.size() < old_head.size()) {
        // What the last read left in buffer is kept before the next read overwrites it.
        if (start.data() == buffer.data())
            spill.assign(start);
        auto got = in.read(buffer.data(), buffer.size());
        if (!got)
            return got.error();
        if (*got == 0)
            break;
        if (start.empty()) {
            start = std::string_view(buffer.data(), *got);
        } else {
            spill.append(buffer.data(), *got);
            start = spill;
        }
    }
    if (!start.starts_with(old_head))
        return rewrite_error(path, "the file has changed since the installer read it");
    return start;
}

// Adds a piece to out, writing to temp what can be written: a piece that needs no change is
// written from where it was read, and out is written when it has grown to a chunk.
Status convert(std::string_view piece, File& temp, CrLfText& out)
{
    if (const auto part = out.pass(piece)) {
        if (!out.text().empty()) {
            if (auto put = temp.write(out.text()); !put)
                return put;
            out.clear();
        }
        return temp.write(*part);
    }
    out.add(piece);
    if (out.text().size() < chunk_size)
        return success();
    auto put = temp.write(out.text());
    out.clear();
    return put;
}

// Writes out's text, the rest of the start and the rest of the file, made CR LF, to temp.
Status write_rest(File& in, File& temp, CrLfText& out, std::string_view rest, const Chunk& buffer)
{
    if (auto put = convert(rest, temp, out); !put)
        return put;
    for (;;) {
        auto got = in.read(buffer.data(), buffer.size());
        if (!got)
            return got.error();
        if (*got == 0)
            break;
        if (auto put = convert(std::string_view(buffer.data(), *got), temp, out); !put)
            return put;
    }
    out.finish();
    return out.text().empty() ? success() : temp.write(out.text());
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

    const Chunk buffer;
    std::string spill;
    auto start = read_start(in, path, head.bytes, buffer, spill);
    if (!start)
        return stop(start.error());
    CrLfText out;
    out.add(new_head_of(head, program, cartridge));
    if (items_of(out.text()) != *intended)
        return stop(rewrite_error(path, "the new locations would not read back as they are"));

    auto written = replace_file(
        fs, path, path,
        [&](File& temp) -> Status {
            if (auto put = write_rest(in, temp, out, start->substr(head.bytes.size()), buffer);
                !put)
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
