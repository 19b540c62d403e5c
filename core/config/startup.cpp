// Start-up: the config file of the working folder, its two items and where they stand.
#include "core/config/startup.h"

#include <algorithm>
#include <string_view>

#include "core/ascii.h"

#include "core/config/folder_text.h"

namespace cfq {
namespace {

StartupFailure failure(std::string text) { return StartupFailure{std::move(text)}; }

// Why bytes read as the start of a text file cannot be one, or "" when they can. A text file
// holds no NUL; UTF-16 without a byte-order mark shows as NULs in every other byte, where its
// characters are Latin ones.
std::string not_text(std::string_view bytes, const std::string& path)
{
    // The count is kept apart for even and odd offsets: the bytes 41 00 42 00 give nuls[0] = 0 and
    // nuls[1] = 2.
    std::size_t nuls[2] = {0, 0};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        if (bytes[i] == '\0')
            ++nuls[i % 2];
    if (nuls[0] + nuls[1] == 0)
        return {};
    // parity is the offset that holds the NULs: 1 for little-endian Latin text, 0 for big-endian.
    // The other offset must hold none, and at least half of the places on this side must be NUL,
    // so some characters beyond Latin-1 are still allowed. With 41 00 42 00, parity 1 has 2 places
    // and 2 NULs, and 4 >= 2 holds.
    for (const std::size_t parity : {0, 1}) {
        // The number of offsets of this parity, right for odd sizes too: 5 bytes have 3 even
        // offsets and 2 odd ones.
        const std::size_t places = (bytes.size() + 1 - parity) / 2;
        if (nuls[1 - parity] == 0 && nuls[parity] * 2 >= places)
            return "The config file " + path +
                   " is saved as Unicode (UTF-16) without a byte-order mark, which Zorvan does "
                   "not read. Save it as ANSI or UTF-8 and start the installer again.";
    }
    // Rewritten as lines, such a file would be damaged.
    return "The config file " + path +
           " is not a text file (it holds NUL bytes), so it cannot be a config file.";
}

}  // namespace

// A strict order, false for equal names. A name that is the folded start of another comes first,
// whatever the case of its letters: "ab" before "ABC".
bool name_before(const std::string& a, const std::string& b)
{
    const auto length = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        // Compared as unsigned, so that bytes from 0x80 up sort after ASCII even where char is
        // signed.
        const auto x = static_cast<unsigned char>(fold_ascii(a[i]));
        const auto y = static_cast<unsigned char>(fold_ascii(b[i]));
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    // Reached by names that differ at most in letter case; the byte order puts "A.cfq" before
    // "a.cfq", so the choice does not hang on the order of the listing.
    return a < b;  // std::string compares bytes as unsigned
}

std::optional<std::string> pick_config_file(const std::vector<FolderEntry>& entries)
{
    // Points into entries, so the name is copied out on return.
    const FolderEntry* first = nullptr;
    for (const auto& entry : entries) {
        if (!entry.regular || entry.hidden || !is_config_name(entry.name))
            continue;
        if (first == nullptr || name_before(entry.name, first->name))
            first = &entry;
    }
    if (first == nullptr)
        return std::nullopt;
    return first->name;
}

// The order matters: the byte-order mark is checked before an item is read, and the NULs before a
// result is built. Each return after the open closes the file first; a failed close is ignored, as
// the outcome is settled by then.
std::variant<ConfigItems, StartupFailure> read_items(FileSystem& fs, const std::string& path,
                                                     unsigned system_code_page)
{
    auto file = fs.open_read(path);
    if (!file)
        return failure("The config file " + path + " could not be opened: " + file.error().reason +
                       ".");
    auto unreadable = [&](const Error& error) {
        (void)(*file)->close();
        return failure("The config file " + path + " could not be read: " + error.reason + ".");
    };

    ItemReader reader(**file);
    const auto start = reader.start();
    if (!start)
        return unreadable(start.error());
    if (*start == FileStart::utf16) {
        (void)(*file)->close();
        // Read as 8-bit items and written back, such a file would be ruined.
        return failure("The config file " + path +
                       " is saved as Unicode (UTF-16), which Zorvan does not read. Save it "
                       "as ANSI or UTF-8 and start the installer again.");
    }
    Item items[2];
    for (auto& item : items) {
        // Two different failures: read is false when reading failed, *read is empty when the file
        // ended too early.
        auto read = reader.next();
        if (!read)
            return unreadable(read.error());
        if (!*read) {
            (void)(*file)->close();
            // Asked first, so that UTF-16 without a mark is reported as such and not as a file
            // with too few entries.
            if (auto why = not_text(reader.consumed(), path); !why.empty())
                return failure(std::move(why));
            return failure("The config file " + path +
                           " holds fewer than two entries; it needs the program location "
                           "and the cartridge location.");
        }
        item = std::move(**read);
    }
    (void)(*file)->close();
    if (auto why = not_text(reader.consumed(), path); !why.empty())
        return failure(std::move(why));

    ConfigItems result;
    // The spans count from the start of these bytes, and rewrite_config compares the same bytes
    // with the file before it writes, so they must stay exactly as read.
    result.head.bytes = std::string(reader.consumed());
    result.head.program = items[0].span;
    result.head.cartridge = items[1].span;
    // Judged by the head alone: bytes after the second item have no say in the encoding.
    result.head.encoding = file_encoding(result.head.bytes, system_code_page);
    result.program = std::move(items[0].text);
    result.cartridge = std::move(items[1].text);
    return result;
}

std::variant<ConfigPreview, StartupFailure> start_up(FileSystem& fs, unsigned system_code_page,
                                                     const StartupSelection& selection)
{
    auto folder = selection.folder.empty() ? fs.current_folder() : Result(selection.folder);
    if (!folder)
        return failure("The current folder could not be found: " + folder.error().reason + ".");
    // A name that was given is used without a listing, so it need not match the config pattern. An
    // empty one is always replaced by the pick below, which alone can leave name without a value.
    std::optional<std::string> name = selection.file_name;
    if (selection.file_name.empty()) {
        auto entries = fs.list_folder(*folder);
        if (!entries)
            return failure("The folder " + *folder +
                           " could not be read: " + entries.error().reason + ".");
        name = pick_config_file(*entries);
    }
    if (!name)
        return failure("No config file (*.cfq, *.cf5, *.cf6) was found in " + *folder + ".");

    // The name is appended directly, so the separator between them has to come from
    // normalise_folder.
    auto read = read_items(fs, normalise_folder(*folder, fs.separator()) + *name, system_code_page);
    if (auto* failed = std::get_if<StartupFailure>(&read))
        return std::move(*failed);
    auto& items = std::get<ConfigItems>(read);

    ConfigPreview preview;
    // Moved only now, since the messages and the path above still needed the folder.
    preview.source_folder = std::move(*folder);
    preview.file_name = *name;
    preview.program_location = std::move(items.program);
    preview.cartridge_location = std::move(items.cartridge);
    // Tested on the preview's own strings, as those in items have been moved from. An item that is
    // there but empty gives false.
    preview.program_location_shown = !preview.program_location.empty();
    preview.cartridge_location_shown = !preview.cartridge_location.empty();
    preview.head = std::move(items.head);
    return preview;
}

}  // namespace cfq
