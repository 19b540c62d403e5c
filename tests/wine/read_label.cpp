// Waits for the installer's window, prints the file name it shows (Label2) as UTF-8, then closes
// it: how a test sees which file a started program opened, the window's caption being fixed.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/utf16.h"
#include "window/layout.h"

int main()
{
    const std::wstring caption = cfq::utf8_to_utf16(cfq::window::window_caption);
    // The window exists before start-up has filled it; it is shown once filled.
    HWND window = nullptr;
    for (int tries = 0; tries < 400; ++tries) {
        window = FindWindowW(nullptr, caption.c_str());
        if (window != nullptr && IsWindowVisible(window))
            break;
        window = nullptr;
        Sleep(50);
    }
    if (window == nullptr) {
        std::fputs("no installer window came up\n", stderr);
        return 1;
    }
    // The view numbers its controls from 100 in the order of the layout table.
    const int label2 = 100 + static_cast<int>(cfq::window::ElementId::Label2);
    HWND label = GetDlgItem(window, label2);
    wchar_t text[1024] = {};
    GetWindowTextW(label, text, 1024);
    std::fputs((cfq::utf16_to_utf8(text) + "\n").c_str(), stdout);
    PostMessageW(window, WM_CLOSE, 0, 0);
    return label == nullptr ? 1 : 0;
}
