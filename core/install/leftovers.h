// What a stopped run left behind: the temporary files it was writing for the files being
// installed, which the next install removes.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace cfq {

// Removes from folder the temporary files made for any of names that no running instance has
// in use, except the entries named in spared; everything else in the folder stays. True when
// any was removed.
bool remove_leftovers(FileSystem& fs, const std::string& folder,
                      const std::vector<std::string>& names,
                      const std::vector<std::string>& spared = {});
// The same over the folder's entries as listed by the caller.
bool remove_leftovers_among(FileSystem& fs, const std::string& folder,
                            const std::vector<FolderEntry>& entries,
                            const std::vector<std::string>& names,
                            const std::vector<std::string>& spared);

}  // namespace cfq
