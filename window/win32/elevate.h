// Starting this program again as administrator, with what the user typed carried over.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <string>
#include <vector>

#include "window/form.h"

namespace cfq::window {

// The arguments as one command line that CommandLineToArgvW splits back into them.
std::wstring command_line(const std::vector<std::string>& arguments);

// The system asks the user first; declining is not a failure. Tests pass their own
// shell_execute, since no prompt can be answered here.
Elevation
start_elevated(const CarryOver& carried,
               const std::function<BOOL(SHELLEXECUTEINFOW*)>& shell_execute = ShellExecuteExW);

}  // namespace cfq::window
