// Starting this program again as administrator, with what the user typed carried over.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "window/form.h"

namespace cfq::window {

// The arguments as one command line that CommandLineToArgvW splits back into them.
std::wstring command_line(const std::vector<std::string>& arguments);

// The network path behind a path on a drive letter mapped to a share, or nothing for any other.
std::optional<std::string> network_path(const std::string& path);

// The system asks the user first; declining is not a failure. The administrator's run does not
// see the user's mapped drives, so paths on them go as the network paths behind them. Tests pass
// their own shell_execute and network_path, since no prompt can be answered and no share mapped
// here. Where process is given, it receives the second run's process, for the caller to wait
// for and close, or nullptr.
Elevation start_elevated(
    const CarryOver& carried,
    const std::function<BOOL(SHELLEXECUTEINFOW*)>& shell_execute = ShellExecuteExW,
    const std::function<std::optional<std::string>(const std::string&)>& network = network_path,
    HANDLE* process = nullptr);

// Waits for a second run to end and closes its handle: true when it installed every file.
bool elevated_run_installed(HANDLE process);

}  // namespace cfq::window
