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

// A new empty file of the user's own for the second run's report (CarryOver::report_to), or ""
// where none can be made: the second run then installs all the same, and nothing is kept.
std::string make_report_file();

// In the second run: writes the Zorvan folder it put every file into to the first run's report
// file. Only into an empty regular file that exists, never through a link: the path comes
// from a run with fewer rights.
bool report_installed_into(const std::string& report_to, const std::string& folder);

// Waits for a second run to end and closes its handle, then reads and removes the report file:
// the folder the second run put every file into, or nothing when it did not (its exit code) or
// said nothing.
std::optional<std::string> elevated_run_installed(HANDLE process, const std::string& report_to);

}  // namespace cfq::window
