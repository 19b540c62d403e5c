// The program entry on Windows: the installer window in Win32.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/utf16.h"
#include "window/carry_over.h"
#include "window/form.h"
#include "window/win32/elevate.h"
#include "window/win32/single_instance.h"
#include "window/win32/win32_view.h"

namespace {

// The arguments after the program's name, from the wide command line so that any name survives.
std::vector<std::string> arguments()
{
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> result;
    if (words == nullptr)
        return result;
    for (int i = 1; i < count; ++i)
        result.push_back(cfq::utf16_to_utf8(words[i]));
    LocalFree(words);
    return result;
}

int run(HINSTANCE instance)
{
    // Folder completion in the destination field needs COM.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    // The second run, as administrator: only the program itself writes this form, and it names
    // the config file by its full path, since that run may start in another folder.
    auto paths = arguments();
    std::optional<cfq::window::CarryOver> carried;
    if (!paths.empty() && paths.front() == cfq::window::carry_over_flag) {
        carried = cfq::window::read_carry_over(paths);
        if (!carried)
            return 2;
        std::string config = carried->source_folder;
        if (!config.empty() && config.back() != '\\' && config.back() != '/')
            config += '\\';
        paths = {config + carried->file_name};
    }

    cfq::window::Win32View view(instance);
    cfq::window::Form form(view, cfq::native_file_system());
    form.as_administrator = carried.has_value();
    if (!carried)
        form.elevate = [](const cfq::window::CarryOver& typed) {
            return cfq::window::start_elevated(typed);
        };
    // A run that finds the config file shown by another brings that window forward and ends.
    std::optional<cfq::window::InstanceClaim> claim;
    bool shown_elsewhere = false;
    if (!carried)
        form.claim = [&](const std::string& config) {
            claim = cfq::window::claim_config_file(config, view.window());
            shown_elsewhere = !claim;
            return claim.has_value();
        };
    if (!form.load(paths))
        return shown_elsewhere ? 0 : 1;
    if (carried)
        form.install_carried(*carried);
    MSG message;
    while (!view.ended() && GetMessageW(&message, nullptr, 0, 0) > 0)
        view.dispatch(message);
    return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // The form reports what goes wrong in its own events; this is for what is left, as a window
    // that cannot be made.
    try {
        return run(instance);
    } catch (...) {
        MessageBoxW(nullptr, L"The installer stopped on an error it could not recover from.",
                    L"CFQ Installer", MB_OK | MB_ICONERROR);
        return 1;
    }
}
