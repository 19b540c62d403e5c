// Waits for the installer's window, found by its property, prints the file name it shows
// (Label2) as UTF-8, then closes it: how a test sees which file a started program opened.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/utf16.h"
#include "window/layout.h"
#include "window/win32/instance_property.h"

namespace {

HWND shown_installer_window()
{
    for (HWND found = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); found;
         found = FindWindowExW(nullptr, found, L"#32770", nullptr))
        if (GetPropW(found, cfq::window::instance_property) != nullptr && IsWindowVisible(found))
            return found;
    return nullptr;
}

}  // namespace

int main()
{
    // The window exists before start-up has filled it; it is shown once filled.
    HWND window = nullptr;
    for (int tries = 0; tries < 400 && window == nullptr; ++tries) {
        window = shown_installer_window();
        if (window == nullptr)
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
    const std::string name = cfq::utf16_to_utf8(text);
    std::fputs((name + "\n").c_str(), stdout);
    wchar_t caption[1200] = {};
    GetWindowTextW(window, caption, 1200);
    if (cfq::utf16_to_utf8(caption) != cfq::window::caption_for(name)) {
        std::fputs(
            ("the caption does not name the file: " + cfq::utf16_to_utf8(caption) + "\n").c_str(),
            stderr);
        PostMessageW(window, WM_CLOSE, 0, 0);
        return 1;
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
    return label == nullptr ? 1 : 0;
}
