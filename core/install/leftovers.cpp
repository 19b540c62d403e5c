// The temporary files of stopped runs.
#include "core/install/leftovers.h"

#include <algorithm>

#include "platform/temp_name.h"

namespace cfq {

// Lists the folder, then tries to delete the regular entries whose names are temporary names for
// one of those given, passing over the spared ones. A folder that cannot be listed gives false,
// just as when nothing was removed.
bool remove_leftovers(FileSystem& fs, const std::string& folder,
                      const std::vector<std::string>& names, const std::vector<std::string>& spared)
{
    const auto entries = fs.list_folder(folder);
    if (!entries)
        return false;
    return remove_leftovers_among(fs, folder, *entries, names, spared);
}

bool remove_leftovers_among(FileSystem& fs, const std::string& folder,
                            const std::vector<FolderEntry>& entries,
                            const std::vector<std::string>& names,
                            const std::vector<std::string>& spared)
{
    bool removed = false;
    for (const auto& entry : entries) {
        const bool ours = entry.regular && std::ranges::any_of(names, [&](const auto& name) {
                              return is_temp_name_for(entry.name, name);
                          });
        // A leftover that cannot be removed costs space, not data: the install goes on.
        if (ours && std::ranges::find(spared, entry.name) == spared.end()) {
            // The two parts are joined as they are, so folder must already end in its separator.
            const auto gone = fs.remove_leftover(folder + entry.name);
            // An error and a plain false both leave the flag alone, and one success keeps it true
            // through later failures.
            removed = removed || (gone && *gone);
        }
    }
    return removed;
}

}  // namespace cfq
