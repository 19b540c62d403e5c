// The destination's file that the install replaces, kept in the desktop's trash so that the
// user can restore it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace cfq {

// Puts the file at target into the trash before another is renamed over it: as a second link
// where the file system has links, so that the rename stays atomic; else it is moved there.
// Nothing when there is no file at target or no trash takes it: it is then replaced as it is.
std::optional<TrashEntry> keep_replaced(FileSystem& fs, const std::string& target);

// The same for several targets at once, one result for each, so that the trash flushes its
// folders once for all of them.
std::vector<std::optional<TrashEntry>> keep_replaced(FileSystem& fs,
                                                     const std::vector<std::string>& targets);

// Puts the file the trash keeps back at target, over what is there, and takes its entry out of
// the trash: by a rename, or where that cannot be had atomically by a copy, whole or not at all.
Status restore(FileSystem& fs, const TrashEntry& kept, const std::string& target);

// Puts a file the trash took away back at target, when what was to replace it did not come.
void put_back(FileSystem& fs, const std::optional<TrashEntry>& kept, const std::string& target);

// Removes the file at path by way of the trash where one takes it.
Status trash_or_remove(FileSystem& fs, const std::string& path);

}  // namespace cfq
