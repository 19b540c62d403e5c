// One window for a config file, by a named mutex and a property on the window.
#include "window/win32/single_instance.h"

#include <cstdint>
#include <utility>

#include "platform/native_path_win32.h"
#include "platform/utf16.h"
#include "window/win32/instance_property.h"

namespace cfq::window {
namespace {

// The path the system resolves the file to, or the full path where the file cannot be opened.
std::wstring final_path(const std::string& path)
{
    const std::wstring given = native_path(path);
    HANDLE file =
        CreateFileW(given.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return given;
    std::wstring final(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(file, final.data(), DWORD(final.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length >= final.size()) {
        final.resize(length + 1);
        length = GetFinalPathNameByHandleW(file, final.data(), DWORD(final.size()),
                                           FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    }
    CloseHandle(file);
    if (length == 0 || length >= final.size())
        return given;
    final.resize(length);
    return final;
}

std::wstring folded(const std::wstring& text)
{
    std::wstring upper(text.size(), L'\0');
    const int length =
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, text.c_str(), int(text.size()),
                      upper.data(), int(upper.size()), nullptr, nullptr, 0);
    return length == int(text.size()) ? upper : text;
}

// The running instance's window for the key: the dialog class and our property (the caption
// names the file, in whatever form); only once shown, and not once hidden as that run ends.
HWND window_with(const std::wstring& property)
{
    for (HWND found = FindWindowExW(nullptr, nullptr, L"#32770", nullptr); found;
         found = FindWindowExW(nullptr, found, L"#32770", nullptr))
        if (GetPropW(found, instance_property) != nullptr &&
            GetPropW(found, property.c_str()) != nullptr && IsWindowVisible(found))
            return found;
    return nullptr;
}

void bring_forward(HWND window)
{
    if (IsIconic(window))
        ShowWindow(window, SW_RESTORE);
    SetForegroundWindow(window);
}

}  // namespace

std::wstring instance_key(const std::string& config_path)
{
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const wchar_t unit : folded(final_path(config_path))) {
        hash ^= static_cast<std::uint16_t>(unit);
        hash *= 1099511628211ull;
    }
    // By hand: the C library's formatted printing adds some 20 KB to the program.
    std::wstring text(16, L'0');
    for (auto digit = text.rbegin(); digit != text.rend(); ++digit, hash >>= 4)
        *digit = L"0123456789abcdef"[hash & 0xF];
    return text;
}

InstanceClaim::InstanceClaim(HANDLE mutex, HWND window, std::wstring property)
    : mutex_(mutex), window_(window), property_(std::move(property))
{
    SetPropW(window_, property_.c_str(), reinterpret_cast<HANDLE>(1));
}

InstanceClaim::~InstanceClaim()
{
    if (window_ != nullptr)
        RemovePropW(window_, property_.c_str());
    if (mutex_ != nullptr)
        CloseHandle(mutex_);
}

InstanceClaim::InstanceClaim(InstanceClaim&& other) noexcept
    : mutex_(other.mutex_), window_(other.window_), property_(std::move(other.property_))
{
    other.mutex_ = nullptr;
    other.window_ = nullptr;
}

InstanceClaim& InstanceClaim::operator=(InstanceClaim&& other) noexcept
{
    std::swap(mutex_, other.mutex_);
    std::swap(window_, other.window_);
    std::swap(property_, other.property_);
    return *this;
}

std::optional<InstanceClaim> claim_config_file(const std::string& config_path, HWND window,
                                               DWORD wait)
{
    const std::wstring key = instance_key(config_path);
    const std::wstring mutex_name = L"Local\\CFQInstaller." + key;
    const std::wstring property = L"CFQInstaller." + key;
    const ULONGLONG until = GetTickCount64() + wait;
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        HANDLE mutex = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
        const DWORD code = GetLastError();
        if (mutex != nullptr && code != ERROR_ALREADY_EXISTS)
            return InstanceClaim(mutex, window, property);
        if (mutex != nullptr)
            CloseHandle(mutex);
        // Another run holds it (an elevated one's mutex may refuse us access). Its window may not
        // be made yet, or that run may be ending: then this one takes over.
        if (HWND other = window_with(property)) {
            bring_forward(other);
            return std::nullopt;
        }
        // A run that holds it without ever showing a window (waiting out the run as
        // administrator) must not leave this one ending with nothing on the screen.
        if (GetTickCount64() >= until)
            return InstanceClaim(nullptr, window, property);
        Sleep(50);
    }
}

}  // namespace cfq::window
