// Start-up: picking the config file in the working folder and previewing its two locations.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/config/config_file.h"
#include "platform/file_system.h"
#include "platform/result.h"

namespace cfq {

struct ConfigPreview {
    std::string source_folder;  // as the platform reports it: only a root ends in the separator
    std::string file_name;
    std::string program_location;    // item bytes as read
    std::string cartridge_location;  // item bytes as read
    bool program_location_shown = false;
    bool cartridge_location_shown = false;
    ConfigHead head;  // where the items stand, for the install
};

// The config file start-up takes from a folder listing: the first visible regular file whose
// name matches the config pattern, in name order with ASCII letter case folded.
std::optional<std::string> pick_config_file(const std::vector<FolderEntry>& entries);

// Order of names: ASCII letters folded to lower case, then plain byte order for ties.
bool name_before(const std::string& a, const std::string& b);

struct StartupFailure {
    std::string description;  // says what is wrong and where, for the user
};

// Where start-up looks: a folder, "" for the current one, and the config file there when one was
// named; "" for the first in name order.
struct StartupSelection {
    std::string folder;
    std::string file_name;
};

// Reads nothing of the file beyond its two items and changes nothing on disk. File contents
// are taken to be in system_code_page where there is one (see file_encoding).
std::variant<ConfigPreview, StartupFailure> start_up(FileSystem& fs, unsigned system_code_page,
                                                     const StartupSelection& selection = {});

// The two items of the config file at path and where they stand.
struct ConfigItems {
    std::string program;
    std::string cartridge;
    ConfigHead head;
};
std::variant<ConfigItems, StartupFailure> read_items(FileSystem& fs, const std::string& path,
                                                     unsigned system_code_page);

}  // namespace cfq
