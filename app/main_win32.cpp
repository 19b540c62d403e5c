// The program entry on Windows: the installer window in Win32.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/utf16.h"
#include "window/form.h"
#include "window/win32/win32_view.h"

namespace {

// The paths to open, from the wide command line so that any name survives.
std::vector<std::string> command_line_paths()
{
    int count = 0;
    LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> paths;
    if (arguments == nullptr)
        return paths;
    for (int i = 1; i < count; ++i)
        paths.push_back(cfq::utf16_to_utf8(arguments[i]));
    LocalFree(arguments);
    return paths;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // Folder completion in the destination field needs COM.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    cfq::window::Win32View view(instance);
    cfq::window::Form form(view, cfq::native_file_system());
    if (!form.load(command_line_paths()))
        return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        view.dispatch(message);
    return 0;
}
