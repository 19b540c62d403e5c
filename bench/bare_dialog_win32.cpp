// The floor under Wine: an empty Win32 dialog of the installer window's size.
#include <windows.h>

#include "window/layout.h"

namespace {

INT_PTR CALLBACK procedure(HWND window, UINT message, WPARAM, LPARAM)
{
    if (message == WM_CLOSE) {
        // The dialog is modeless, so it is destroyed directly rather than through EndDialog, and
        // the quit message is what ends the loop in WinMain.
        DestroyWindow(window);
        PostQuitMessage(0);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int)
{
    // The three zero words must follow the header directly: no menu, the standard dialog class, an
    // empty title. The header's item count is 0, so no control entries follow.
    struct {
        DLGTEMPLATE header;
        WORD menu, window_class, title;
    } empty{{WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME, 0, 0, 0, 0, 0, 0}, 0, 0, 0};
    HWND dialog = CreateDialogIndirectParamW(instance, &empty.header, nullptr, procedure, 0);
    HDC screen = GetDC(dialog);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(dialog, screen);
    RECT outer{0, 0, cfq::window::twips_to_pixels(cfq::window::client_width, dpi),
               cfq::window::twips_to_pixels(cfq::window::client_height, dpi)};
    // The size so far is the client area's; this grows it by the frame and caption of the dialog's
    // actual style.
    AdjustWindowRectEx(&outer, DWORD(GetWindowLongPtrW(dialog, GWL_STYLE)), FALSE, 0);
    SetWindowPos(dialog, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    ShowWindow(dialog, SW_SHOW);
    MSG message;
    // Above 0 stops the loop both on WM_QUIT, which gives 0, and on an error, which gives -1.
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        if (!IsDialogMessageW(dialog, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    return 0;
}
