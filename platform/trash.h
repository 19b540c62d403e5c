// The desktop's trash: a file put there can be restored by the user from the file manager.
#pragma once

#include <string>

#include "platform/result.h"

namespace cfq {

enum class Trashed {
    linked,  // the trash holds a second link to the file, which is still in its place too
    moved,   // the file has left its place for the trash
};

struct TrashEntry {
    Trashed how = Trashed::moved;
    // Where the trash keeps the file and says where it came from, so that it can be put back;
    // empty where the trash is the shell's.
    std::string file;
    std::string info;
};

// Puts the regular file at path into the trash: the freedesktop trash on Linux (the home trash,
// or the top-level trash of the file's volume), the Recycle Bin on Windows. With keep_in_place
// the file stays where it is as well, where its file system takes a second link, so that a
// rename of another file over it stays atomic; elsewhere it is moved. Where no trash can take
// the file, it fails and the file is as it was; not_found when there is no file at path.
Result<TrashEntry> put_in_trash(const std::string& path, bool keep_in_place);

// Whether put_in_trash would find a trash for the regular file at path, asked before anything
// is changed (on Linux it may make the volume's own trash folder, as the trash would); false too
// for a path that names no regular file.
bool trash_takes(const std::string& path);

}  // namespace cfq
