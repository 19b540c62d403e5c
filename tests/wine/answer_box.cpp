// What a test does on the screen around the uninstaller: waits for an installer window, closes
// the installer windows, or answers the uninstaller's question (Retry or Cancel), printing its
// text; close-and-retry closes the installer windows once the question is there and presses
// Retry when no program runs any more; press clicks the uninstaller's own button once it has that
// text and is enabled. Exit code 0 when done, 1 when what it waited for did not come. And runs a
// program with a command line taken as it is (the uninstaller's "_?=folder" must end it
// unquoted), giving its exit code.
//   cfq_answer_box wait-window | close-windows | retry | cancel | close-and-retry | press TEXT
//                  | run PROGRAM "ARGUMENTS"
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "platform/utf16.h"
#include "window/win32/instance_property.h"

namespace {

HWND installer_window()
{
    for (HWND found = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); found;
         found = FindWindowExW(nullptr, found, L"#32770", nullptr))
        if (GetPropW(found, cfq::window::instance_property) != nullptr && IsWindowVisible(found))
            return found;
    return nullptr;
}

// A message box of the uninstaller with a Retry button.
HWND question()
{
    for (HWND found = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); found;
         found = FindWindowExW(nullptr, found, L"#32770", nullptr)) {
        wchar_t caption[256] = {};
        GetWindowTextW(found, caption, 256);
        if (IsWindowVisible(found) && std::wcsstr(caption, L"Uninstall") != nullptr &&
            GetDlgItem(found, IDRETRY) != nullptr)
            return found;
    }
    return nullptr;
}

// The uninstaller's own window (not its question) with its main button showing `text`.
HWND uninstaller_button(const std::wstring& text)
{
    for (HWND found = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); found;
         found = FindWindowExW(nullptr, found, L"#32770", nullptr)) {
        wchar_t caption[256] = {};
        GetWindowTextW(found, caption, 256);
        HWND button = GetDlgItem(found, IDOK);
        wchar_t shown[64] = {};
        if (button != nullptr)
            GetWindowTextW(button, shown, 64);
        if (IsWindowVisible(found) && std::wcsstr(caption, L"Uninstall") != nullptr &&
            GetDlgItem(found, IDRETRY) == nullptr && button != nullptr && IsWindowEnabled(button) &&
            text == shown)
            return button;
    }
    return nullptr;
}

bool program_runs()
{
    HANDLE running = OpenMutexW(SYNCHRONIZE, FALSE, cfq::window::running_mutex);
    if (running == nullptr)
        return false;
    CloseHandle(running);
    return true;
}

void close_windows()
{
    for (HWND window = installer_window(); window != nullptr; window = installer_window()) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        for (int tries = 0; tries < 100 && IsWindow(window) && IsWindowVisible(window); ++tries)
            Sleep(50);
    }
}

template <typename Find> HWND wait_for(Find find, int seconds)
{
    for (int tries = 0; tries < seconds * 20; ++tries) {
        if (HWND found = find())
            return found;
        Sleep(50);
    }
    return nullptr;
}

}  // namespace

int wmain(int count, wchar_t** words)
{
    const std::wstring what = count > 1 ? words[1] : L"";
    if (what == L"run" && count == 4) {
        std::wstring line = L"\"" + std::wstring(words[2]) + L"\" " + words[3];
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process{};
        if (!CreateProcessW(words[2], line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process))
            return 255;
        WaitForSingleObject(process.hProcess, INFINITE);
        DWORD code = 255;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        return int(code);
    }
    if (what == L"wait-window")
        return wait_for(installer_window, 30) != nullptr ? 0 : 1;
    if (what == L"close-windows") {
        close_windows();
        return 0;
    }
    if (what == L"press" && count == 3) {
        HWND button = wait_for([&] { return uninstaller_button(words[2]); }, 60);
        if (button == nullptr) {
            std::fputs("the uninstaller showed no such button\n", stderr);
            return 1;
        }
        PostMessageW(button, BM_CLICK, 0, 0);
        return 0;
    }
    if (what != L"retry" && what != L"cancel" && what != L"close-and-retry")
        return 1;
    HWND box = wait_for(question, 60);
    if (box == nullptr) {
        std::fputs("the uninstaller asked nothing\n", stderr);
        return 1;
    }
    wchar_t text[2048] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 2048);
    std::fputs((cfq::utf16_to_utf8(text) + "\n").c_str(), stdout);
    std::fflush(stdout);
    if (what == L"close-and-retry") {
        close_windows();
        for (int tries = 0; tries < 600 && program_runs(); ++tries)
            Sleep(50);
        if (program_runs()) {
            std::fputs("the program still runs after its window was closed\n", stderr);
            return 1;
        }
    }
    PostMessageW(box, WM_COMMAND, what == L"cancel" ? IDCANCEL : IDRETRY, 0);
    return 0;
}
