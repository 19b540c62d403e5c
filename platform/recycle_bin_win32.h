// The two halves of putting a file into the trash on Windows, for the tests to reach apart: under
// Wine every run counts as elevated.
#pragma once

#include <string>

#include "platform/trash.h"

namespace cfq {

// Whether the program runs as administrator: its Recycle Bin is then not the user's.
bool runs_elevated();

// The Recycle Bin itself, whoever runs the program.
Result<TrashEntry> put_in_recycle_bin(const std::string& path);

}  // namespace cfq
