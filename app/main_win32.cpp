// The program entry on Windows: the installer window in Win32.
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>

#include "platform/file_system.h"
#include "window/form.h"
#include "window/win32/win32_view.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // Folder completion in the destination field needs COM.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
    InitCommonControlsEx(&controls);

    cfq::window::Win32View view(instance);
    cfq::window::Form form(view, cfq::native_file_system());
    if (!form.load())
        return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        view.dispatch(message);
    return 0;
}
