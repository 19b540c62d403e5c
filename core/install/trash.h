// The desktop's trash over the file-system layer: the freedesktop trash, an info file made first
// and exclusively, which reserves the name and says where the file came from, then the file
// itself under the same name; or the shell's trash where the system has one (the Recycle Bin).
#pragma once

#include <cstddef>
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
// after: an entry whose file may not be on disk is taken out again and fails. Each file gets an
// entry of its own, with its own deletion time, however many the trash holds of its name; no
// entry already there is taken for it (an earlier one of the same bytes is another deletion).
// What a stopped run left for this very file is taken back first: an info file without its
// file, or the entry of a second link of the file, which is still in its place. Where no trash
// can take a file, its result fails and the file is as it was; not_found when there is no file
// at its path.
std::vector<Result<TrashEntry>> put_in_trash(FileSystem& fs, const std::vector<std::string>& paths,
                                             bool keep_in_place);

// The name of a file's n-th entry in the trash: "x.bkg", then "x.2.bkg", "x.3.bkg", ...; where
// the info file's name (the entry's and ".trashinfo") would be longer than longest bytes (0: no
// limit), the part before the number is cut, between characters.
std::string trash_entry_name(const std::string& name, std::size_t n, std::size_t longest);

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
