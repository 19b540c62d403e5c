// The desktop's trash: a file put there can be restored by the user from the file manager. Its
// portable part, over the file-system layer, is core/install/trash.h; this is what the system
// decides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/result.h"

namespace cfq {

enum class Trashed {
    linked,  // the trash holds a second link to the file, which is still in its place too
    moved,   // the file has left its place for the trash
    copied,  // the trash holds a copy of the file, which is still in its place too
};

struct TrashEntry {
    Trashed how = Trashed::moved;
    // Where the trash keeps the file and says where it came from, so that it can be put back;
    // empty where the trash is the shell's.
    std::string file;
    std::string info;
    // For the shell's trash, which gives back no path: the file's path as the Recycle Bin
    // records it, and the system time (UTC, in 100 ns ticks since 1601) just before it was sent
    // there, by which its item in the Bin is found again.
    std::string original = {};
    std::int64_t sent_at = 0;
};

// Where the freedesktop trash keeps a file: folder holds "files" and "info"; recorded is the
// path its info file gives (from the volume's top for a volume's own trash). An empty folder
// means the trash is the shell's.
struct TrashFolder {
    std::string folder;
    std::string recorded;
    // The longest name its info folder takes, in bytes; 0 where no limit is known.
    std::size_t longest_name = 0;
};

// The freedesktop trash for the file at path (POSIX): the home trash where the file is on its
// volume, else the volume's top-level trash, "$top/.Trash/$uid" where .Trash is root's with the
// sticky bit, else "$top/.Trash-$uid". Each folder on the way is the user's own and no link.
// None takes a file whose info file's name would be too long for the trash's file system.
Result<TrashFolder> freedesktop_trash_folder(const std::string& path);
// The same for a file in a folder held open (its descriptor, POSIX): the file is looked at in
// that folder, and the info file names the folder where it is now, whatever path leads there.
Result<TrashFolder> freedesktop_trash_folder(const std::string& path, int held_folder);

// The Recycle Bin (Windows): the regular file at path is moved there. Where it cannot take the
// file, it fails and the file is as it was; not_found when there is no file at path.
Result<TrashEntry> put_in_trash(const std::string& path, bool keep_in_place);

// The entry the Recycle Bin will give the regular file at path once put_in_trash sends it there
// (Windows): the path the Bin will record and the time now, told before the file leaves its
// place, so that the install's record can name the entry first. Fails where put_in_trash would,
// for the same reasons; not_found when there is no file at path.
Result<TrashEntry> recycle_bin_entry(const std::string& path);

// Whether put_in_trash would find a trash for the regular file at path, asked before anything
// is changed (on Linux it may make the volume's own trash folder, as the trash would); false too
// for a path that names no regular file.
bool trash_takes(const std::string& path);
bool trash_takes(const std::string& path, int held_folder);

// The trash's folders that freedesktop_trash_folder and trash_takes made (POSIX) since the last
// call, removed again where each is still empty, and forgotten: so that an install leaves no
// trash of its own making with nothing in it. One that was there before, one that holds
// anything, and a link or another folder put under its name since stay.
void remove_trash_folders_made();

// Puts the file that put_in_trash gave to the shell's trash (the Recycle Bin, whose entry has
// no file) back at target, under its own name, by the Bin's own restore; fails, saying why,
// where the item cannot be found or restored, and the file then stays in the Bin. Only the
// shell's trash is restored so: elsewhere the entry's file is moved back like any other.
Status restore_from_trash(const TrashEntry& entry, const std::string& target);

// Fails when the file at path is in use, so that it could not be replaced or removed now:
// asked before anything goes to the Recycle Bin, which may give nothing back once a later step
// fails. Success for no file at path. Always success where an open file can be replaced.
Status free_to_replace(const std::string& path);

}  // namespace cfq
