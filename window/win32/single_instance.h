// One window for a config file: a second run for a file that a running one already shows brings
// that window forward and ends, as when a file manager starts the program once for each file of
// a selection.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace cfq::window {

// What tells one config file from another whatever path names it (the extended-length form, 8.3
// names, letter case, a mapped drive): a hash of its final path by handle, case folded.
std::wstring instance_key(const std::string& config_path);

// This run's hold on a config file, for as long as it lives: a named mutex, and a property on
// the window by which the next run finds it.
class InstanceClaim {
  public:
    InstanceClaim(HANDLE mutex, HWND window, std::wstring property);
    ~InstanceClaim();
    InstanceClaim(InstanceClaim&& other) noexcept;
    InstanceClaim& operator=(InstanceClaim&& other) noexcept;
    InstanceClaim(const InstanceClaim&) = delete;
    InstanceClaim& operator=(const InstanceClaim&) = delete;

  private:
    HANDLE mutex_;
    HWND window_;
    std::wstring property_;
};

// Claims the config file for window; when a running instance has it, brings that one's window
// forward (waiting up to `wait` milliseconds for it to appear, or for that run to end) and
// returns nothing. When no window appears in that time, the claim is this window's alone, without
// the mutex, so that a later run finds it.
std::optional<InstanceClaim> claim_config_file(const std::string& config_path, HWND window,
                                               DWORD wait = 5000);

}  // namespace cfq::window
