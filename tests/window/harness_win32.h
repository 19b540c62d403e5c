// The Win32 window loaded over a real download folder, for tests, with the message loop run by
// hand.
#pragma once

#include <windows.h>
#include <oleacc.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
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

    // The form may be what work run aside works for: it ends before the view does.
    ~Harness() { view->wait_for_work(); }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    bool load(const std::vector<std::string>& paths = {})
    {
        const bool loaded = form->load(paths);
        pump();
        return loaded;
    }

    // Runs the message loop until the queue is empty, as the program's own loop would, and
    // (where settle is set) until an install run aside has ended and its done has run, as for a
    // user who waits for it.
    void pump()
    {
        drain();
        while (settle && view->working()) {
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
            drain();
        }
    }
    // Unset by the tests that act while work runs aside.
    bool settle = true;

    // Runs the message loop, waiting for messages as the program's own loop does, until done()
    // holds; false when it still does not after a minute (the test then fails, not hangs).
    bool pump_until(const std::function<bool()>& done)
    {
        for (int waits = 0; waits < 6000; ++waits) {
            drain();
            if (done())
                return true;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        }
        drain();
        return done();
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

  private:
    // Only what the queue holds now.
    void drain()
    {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
            view->dispatch(message);
    }
};

// What a screen reader hears as the control's name (the client object's, or the window's with
// its frame and caption).
inline std::wstring accessible_name(HWND control, LONG object = OBJID_CLIENT)
{
    IAccessible* accessible = nullptr;
    const HRESULT found = AccessibleObjectFromWindow(control, DWORD(object), __uuidof(IAccessible),
                                                     reinterpret_cast<void**>(&accessible));
    if (FAILED(found))
        return L"(no accessible object: " + std::to_wstring(found) + L")";
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    std::wstring result = L"(no name)";
    if (SUCCEEDED(accessible->get_accName(self, &name)) && name != nullptr)
        result = name;
    SysFreeString(name);
    accessible->Release();
    return result;
}

// A folder dropped onto Text1, as from a file manager.
inline void drop_folder(Harness& h, const std::string& path)
{
    const std::wstring wide_path = utf8_to_utf16(path);
    const std::size_t bytes = sizeof(DROPFILES) + (wide_path.size() + 2) * sizeof(wchar_t);
    HGLOBAL memory = GlobalAlloc(GHND, bytes);
    auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
    drop->pFiles = sizeof(DROPFILES);
    drop->fWide = TRUE;
    std::copy(wide_path.begin(), wide_path.end(),
              reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(drop) + sizeof(DROPFILES)));
    GlobalUnlock(memory);
    SendMessageW(h.control(window::ElementId::Text1), WM_DROPFILES, WPARAM(memory), 0);
}

}  // namespace cfq::test
