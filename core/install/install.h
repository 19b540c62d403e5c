// The install: writes the shown locations into lines 1 and 2 of the config file and moves it,
// with its companion files, into the destination, never deleting a file that has not arrived.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config_file.h"
#include "platform/file_system.h"

namespace cfq {

struct InstallRequest {
    std::string source_folder;
    std::string file_name;
    std::string destination;  // as typed
    ConfigHead head;          // what start-up saw of the config file
    // The bytes the file is to hold for each item whose field the user edited; an item that
    // was not edited (or not shown) keeps its own bytes.
    std::optional<std::string> program_location;
    std::optional<std::string> cartridge_location;
    // The destination's files, by full path, that the user has agreed may be deleted for good
    // where no trash takes them.
    std::vector<std::string> may_delete;
    // How long to wait for another install into the same folder to end.
    std::chrono::milliseconds lock_wait{5000};
    // Told, from the thread that installs, of the bytes of all files rewritten and copied so
    // far, out of all there are to rewrite and copy.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // Asked between the pieces and steps of the install until its first file is placed: true
    // stops it there and takes back what it did. From then on the install finishes.
    std::function<bool()> stop_requested;
};

enum class FileState {
    installed,      // now in the destination only
    in_place,       // the destination is the source folder: nothing to move
    missing,        // not there (or not a regular file) when its turn came
    not_installed,  // still in the source folder; reason says why
};

struct FileOutcome {
    std::string name;
    FileState state = FileState::missing;
    std::string reason;             // why it was not installed, or why a copy was left behind
    bool source_copy_left = false;  // installed, but the source copy could not be removed
    // Installed, but the file it replaced, which the user agreed to delete, could not be
    // removed: why. It stays in the destination under a hidden name.
    std::string replaced_left;
};

// Why the install did not start: the destination is checked before anything is written.
enum class DestinationProblem {
    none,
    missing,          // no folder of that name
    not_a_folder,     // a file has that name
    unreachable,      // it may exist, but the folder cannot be looked at (permissions, length)
    not_writable,     // it exists, but no file can be made in it
    busy,             // another install into it is running
    source_busy,      // another install from the download folder is running
    lock_in_the_way,  // a link, a folder, a special file or a file that cannot be opened or
                      // locked has the lock file's name there
    unfinished,       // an earlier install into it could be neither finished nor taken back
};

struct InstallReport {
    std::string destination;             // normalised, ending in the separator; as typed when it
                                         // is not a full path
    bool destination_full_path = false;  // not empty, not relative
    bool destination_found = false;      // when false, nothing else was attempted
    DestinationProblem destination_problem = DestinationProblem::none;
    std::string destination_reason;  // the system's words, for unreachable and not_writable;
                                     // for unfinished, what waits where
    bool rewritten = false;          // the config file now holds the locations
    std::string rewrite_problem;     // why not, when not
    bool edits_kept_back = false;    // edits could not be written, so nothing was moved
    std::vector<FileOutcome> files;  // the config file first, then its companions in order
    std::string unflushed;           // why the moves may not survive a power cut, if they may not
    // The destination's files, by full path, that the install would replace where no trash
    // takes them, when the request did not allow them all: nothing was done, and the user is
    // to be asked (also with not_writable, before an offer to install as administrator).
    std::vector<std::string> to_delete;
    // What taking a failed install back could not do, each naming the file and where it is.
    std::vector<std::string> left_behind;
    // Stopped on request before any file was placed, and taken back.
    bool cancelled = false;
};

// Why each file of a stopped install was not installed.
inline constexpr std::string_view cancelled_reason = "the install was cancelled";

// The lock file an install holds in the destination while it runs; removed when it ends.
inline constexpr std::string_view lock_file_name = ".cfq-lock";

// Whether the destination text names an existing folder, as the install takes it.
bool destination_exists(FileSystem& fs, const std::string& destination);

InstallReport install(FileSystem& fs, const InstallRequest& request);

}  // namespace cfq
