// The install: writes the shown locations into lines 1 and 2 of the config file and moves it,
// with its companion files, into the destination, never deleting a file that has not arrived.
#pragma once

#include <string>
#include <vector>

#include "core/config_file.h"
#include "platform/file_system.h"

namespace cfq {

struct InstallRequest {
    std::string source_folder;
    std::string file_name;
    std::string destination;  // as typed
    std::string program_location;
    bool program_location_shown = false;
    std::string cartridge_location;
    bool cartridge_location_shown = false;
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
};

struct InstallReport {
    std::string destination;         // normalised: ends in the separator
    bool destination_found = false;  // when false, nothing else was attempted
    bool rewritten = false;          // lines 1 and 2 of the config file now hold the locations
    std::string rewrite_problem;     // why not, when not
    std::vector<FileOutcome> files;  // the config file first, then its companions in order
};

// Whether the destination text, normalised, names an existing folder.
bool destination_exists(FileSystem& fs, const std::string& destination);

// Fills the table from the config file as a side effect; it holds the lines written.
InstallReport install(FileSystem& fs, const InstallRequest& request, LineTable& table);

}  // namespace cfq
