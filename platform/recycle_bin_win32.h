// The Recycle Bin on Windows, for the tests to reach: under Wine every run counts as elevated.
#pragma once

#include <string>

#include "platform/trash.h"

namespace cfq {

// Whether the program runs as administrator.
bool runs_elevated();

// The Recycle Bin of the account the program runs as, elevated or not.
Result<TrashEntry> put_in_recycle_bin(const std::string& path);

}  // namespace cfq
