// Paths given on the command line, as "Open with", a file manager's double click or a drop on
// the program's icon give them, turned into where start-up looks.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/config/startup.h"
#include "platform/file_system.h"

namespace cfq {

// A path made absolute against the folder text `current`, with "." parts, doubled separators
// and a trailing separator taken out; a root keeps its separator. With "\" as separator, "/" is
// read as one too. ".." is left to the file system, which follows links as it resolves it.
std::string absolute_path(const std::string& current, std::string path, char separator);

// No path: the current folder, as without a command line. One folder: start there. One config
// file, or one config file with companions of it from the same folder: that file, whatever its
// name order or hidden state. Companions without their config file stand for the one beside
// them (x.bkg for x.cf6, else x.cf5). Anything else fails with a description naming the path.
std::variant<StartupSelection, StartupFailure>
select_from_command_line(FileSystem& fs, const std::vector<std::string>& paths);

}  // namespace cfq
