// The desktop's trash over the file-system layer: the freedesktop trash, an info file made first
// and exclusively, which reserves the name and says where the file came from, then the file
// itself under the same name; or the shell's trash where the system has one (the Recycle Bin).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace cfq {

// Puts the files at paths into the trash, one result for each, in their order: regular files,
// and symbolic links (the link itself) or named pipes where the system has them. With
// keep_in_place a file stays where it is as well, so that a rename of another file over it stays
// atomic: the trash holds a second link to it, or a copy where there are no links and a rename
// between folders is not atomic (FAT); elsewhere it is moved there, or copied and then removed.
// Each trash's info folder is flushed once before any file goes in, and its files folder once
// after: an entry whose file may not be on disk is taken out again and fails. A file that a
// stopped run already put there under its path is not put there twice, and an info file such a
// run left without its file is taken back. Where no trash can take a file, its result fails and
// the file is as it was; not_found when there is no file at its path.
std::vector<Result<TrashEntry>> put_in_trash(FileSystem& fs, const std::vector<std::string>& paths,
                                             bool keep_in_place);

// The same for one file.
Result<TrashEntry> put_in_trash(FileSystem& fs, const std::string& path, bool keep_in_place);

// Puts the file the trash keeps for entry back at target, where no file is, and takes the entry
// out of the trash: by a rename, or where a move between folders is not atomic (FAT) by a copy
// flushed into place before the trash's copy goes. Fails for the shell's trash, which gives
// nothing back here.
Status take_out_of_trash(FileSystem& fs, const TrashEntry& entry, const std::string& target);

// Whether entry is a name the trash's files folder gives a file named name: the name itself, or
// the name with a number of 2 or more before its extension ("x.2.bkg").
bool is_trash_entry_for(std::string_view entry, std::string_view name);

}  // namespace cfq
