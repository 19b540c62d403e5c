// Start-up: the choice of the config file in the working folder and the preview of its items.
#include "core/startup.h"

#include <algorithm>

#include "core/ascii.h"

#include "core/config_file.h"
#include "core/folder_text.h"

namespace cfq {
namespace {

// Chooses one config file in the current folder and reads its first two items into a
// ConfigPreview. start_up runs the steps in order, and the first that fails ends it with a
// sentence for the user in a StartupFailure. pick_config_file relies on name_before for a total
// order, so the choice does not depend on the order in which the folder is listed.
StartupFailure failure(std::string text) { return StartupFailure{std::move(text)}; }

}  // namespace

// Compares folded bytes first, then length, then the raw bytes. Digits are not read as numbers:
// "a10.cfq" comes before "a2.cfq", because '1' is less than '2'.
bool name_before(const std::string& a, const std::string& b)
{
    const auto length = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < length; ++i) {
        // Without the cast, bytes above 127 would be negative where char is signed and would sort
        // before ASCII.
        const auto x = static_cast<unsigned char>(fold_ascii(a[i]));
        const auto y = static_cast<unsigned char>(fold_ascii(b[i]));
        if (x != y)
            return x < y;
    }
    if (a.size() != b.size())
        return a.size() < b.size();
    // Reached only by names equal after folding; the raw bytes decide, so two different names
    // never tie.
    return a < b;  // std::string compares bytes as unsigned
}

std::optional<std::string> pick_config_file(const std::vector<FolderEntry>& entries)
{
    const FolderEntry* first = nullptr;
    for (const auto& entry : entries) {
        if (!entry.regular || entry.hidden || !is_config_name(entry.name))
            continue;
        // first points into entries, so it is valid only while they live; the name is returned as
        // a copy.
        if (first == nullptr || name_before(entry.name, first->name))
            first = &entry;
    }
    if (first == nullptr)
        return std::nullopt;
    return first->name;
}

std::variant<ConfigPreview, StartupFailure> start_up(FileSystem& fs)
{
    auto folder = fs.current_folder();
    if (!folder)
        return failure("The current folder could not be found: " + folder.error().reason + ".");
    auto entries = fs.list_folder(*folder);
    if (!entries)
        return failure("The folder " + *folder + " could not be read: " + entries.error().reason +
                       ".");
    const auto name = pick_config_file(*entries);
    if (!name)
        return failure("No config file (*.cfq, *.cf5, *.cf6) was found in " + *folder + ".");

    const std::string path = normalise_folder(*folder, fs.separator()) + *name;
    auto file = fs.open_read(path);
    if (!file)
        return failure("The config file " + path + " could not be opened: " + file.error().reason +
                       ".");

    // The reader works on the open file, so the file is closed only after the last next().
    ItemReader reader(**file);
    std::string items[2];
    for (auto& item : items) {
        auto read = reader.next();
        if (!read) {
            (void)(*file)->close();
            // not_found from the reader means the items ran out, so a file with none and a file
            // with one get the same message.
            if (read.error().kind == ErrorKind::not_found)
                return failure("The config file " + path +
                               " holds fewer than two entries; it needs the program location "
                               "and the cartridge location.");
            return failure("The config file " + path +
                           " could not be read: " + read.error().reason + ".");
        }
        item = std::move(*read);
    }
    (void)(*file)->close();

    ConfigPreview preview;
    // The folder can be moved from here because path and every message that names it are already
    // built.
    preview.source_folder = std::move(*folder);
    preview.file_name = *name;
    preview.program_location = std::move(items[0]);
    preview.cartridge_location = std::move(items[1]);
    // An empty item is no failure: the preview is still returned, with that location marked as not
    // shown.
    preview.program_location_shown = !preview.program_location.empty();
    preview.cartridge_location_shown = !preview.cartridge_location.empty();
    return preview;
}

}  // namespace cfq
