// The installer window over a file system whose writes are slow, as a stick's are: an install
// long enough to be seen with its progress bar, for a screenshot. Otherwise as the program.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/utf16.h"
#include "support/slow_file_system.h"
#include "window/form.h"
#include "window/win32/win32_view.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int)
{
    int count = 0;
    LPWSTR* words = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::string> paths;
    for (int i = 1; i < count; ++i)
        paths.push_back(cfq::utf16_to_utf8(words[i]));
    LocalFree(words);

    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);
    // About 1.6 MB a second, in the install's pieces of 64 KiB.
    cfq::test::SlowFileSystem fs(cfq::native_file_system(), std::chrono::milliseconds(40));
    cfq::window::Win32View view(instance);
    cfq::window::Form form(view, fs);
    if (!form.load(paths))
        return 1;
    MSG message;
    while (!view.ended() && GetMessageW(&message, nullptr, 0, 0) > 0)
        view.dispatch(message);
    view.wait_for_work();
    return 0;
}
