// Finishing or taking back the install a record describes, from what is on the disk now: the
// same steps serve the install that fails and the next one that finds a stopped one's record.
#pragma once

#include <string>
#include <vector>

#include "core/install/install_record.h"

namespace cfq {

// What could not be done, each said with the user's own file name and the folder it is in.
using Problems = std::vector<std::string>;

// Where a file of the install is now.
enum class Where {
    download,  // in the download folder, where it was
    staged,    // waiting in the destination, under its staged name
    placed,    // in its place in the destination
};

// Whether the install was committed, as its config file (the record's last, which goes into
// place last) tells: not while the file recorded is still at its source or under its staged
// name, whatever the target holds; committed when it is at its target, or when the target holds
// a file that is neither it, nor the one it replaced, nor nothing: the user saved over it.
bool committed(FileSystem& fs, const Record& record);

// Puts every file back where it was before the install: its source in the download folder,
// and what it replaced in its place (from where it was set aside, or from the trash, whose
// entry goes where the file never left). The folders are not flushed. What is left for the
// user to do that keeps nothing of ours waiting (a file the shell's Recycle Bin holds, which
// gives nothing back) goes to notes. Returns where each of the record's files ended, in its
// order. A copy whose source has gone is the only one: it goes back into the download folder.
// A file downloaded again since the stop keeps its name in the download folder where
// trash_displaced is set (the run after a stop): the one taken back then goes to the trash.
std::vector<Where> take_back(FileSystem& fs, const Record& record, char separator,
                             Problems& problems, Problems& notes, bool trash_displaced);

// Puts every staged file into its place and removes what was set aside. The sources of copies
// are removed by remove_copied_sources, once the destination has been flushed.
void finish(FileSystem& fs, const Record& record, char separator, Problems& problems);
void remove_copied_sources(FileSystem& fs, const Record& record, Problems& problems);

// Finishes or takes back a record found in the destination, flushing both folders before the
// record goes, and removes it. Where the record's download folder cannot be reached, or a step
// fails, the record stays and problems say what waits where.
void recover(FileSystem& fs, const std::string& destination, const Record& record,
             Problems& problems);

}  // namespace cfq
