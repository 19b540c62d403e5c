// The Win32 window loaded over a real download folder, for tests, with the message loop run by
// hand.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/utf16.h"
#include "window/harness.h"
#include "window/win32/win32_view.h"

namespace cfq::test {

class Harness : public ViewHarness<window::Win32View, std::vector<std::wstring>> {
  public:
    explicit Harness(const Files& files, bool real_message_box = false)
        : ViewHarness(files, real_message_box, GetModuleHandleW(nullptr))
    {
    }

    bool load(const std::vector<std::string>& paths = {})
    {
        const bool loaded = form->load(paths);
        pump();
        return loaded;
    }

    // Runs the message loop until the queue is empty, as the program's own loop would.
    void pump()
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            view->dispatch(message);
    }

    void key(HWND target, UINT key)
    {
        PostMessageW(target, WM_KEYDOWN, key, 1);
        PostMessageW(target, WM_KEYUP, key, LPARAM(0xC0000001));
        pump();
    }

    HWND control(window::ElementId id) const { return view->control(id); }
    std::wstring text(window::ElementId id) const
    {
        wchar_t buffer[512] = {};
        GetWindowTextW(control(id), buffer, 512);
        return buffer;
    }
    void set_text(window::ElementId id, const std::string& text)
    {
        SetWindowTextW(control(id), utf8_to_utf16(text).c_str());
    }
    RECT client_rect(window::ElementId id) const
    {
        RECT r;
        GetWindowRect(control(id), &r);
        MapWindowPoints(HWND_DESKTOP, view->window(), reinterpret_cast<POINT*>(&r), 2);
        return r;
    }
};

}  // namespace cfq::test
