// Names that differ only in ASCII letter case, as a download made where names ignore case may
// hold them: finding a companion whose exact name is missing, and keeping one file of a name in
// the destination.
#pragma once

#include <string>
#include <vector>

#include "platform/file_system.h"

namespace cfq {

// The name under which the file `name` stands in folder: name itself when a file of that exact
// name is there (or the folder cannot be listed), else the one regular file whose name differs
// from it in letter case only, when there is exactly one such entry.
std::string name_in_folder(FileSystem& fs, const std::string& folder, const std::string& name);

// name_in_folder and case_variants_beside over a folder's entries, as listed once.
std::string name_among(const std::vector<FolderEntry>& entries, const std::string& name);
// The regular files among entries whose names differ from name in letter case only.
std::vector<std::string> variants_among(const std::vector<FolderEntry>& entries,
                                        const std::string& name);

// The names in folder that differ from name in letter case only, once a file of the exact name
// is there too: where names ignore case, the folder cannot hold both, so these are other files.
std::vector<std::string> case_variants_beside(FileSystem& fs, const std::string& folder,
                                              const std::string& name);

}  // namespace cfq
