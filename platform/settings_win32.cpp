// The kept Zorvan folder on Windows: one string value in the user's own part of the registry.
#include "platform/settings.h"

#include <windows.h>

#include "platform/utf16.h"

namespace cfq {
namespace {

// Keeps one string value under HKEY_CURRENT_USER, turning the callers' UTF-8 into the registry's
// UTF-16 and back. Reading and writing share the key path in place_ and this value name, and both
// give up when place_ is empty.
constexpr wchar_t value_name[] = L"Zorvan Folder";

}  // namespace

Settings Settings::user() { return Settings("Software\\CFQ Installer"); }

std::optional<std::string> Settings::zorvan_folder() const
{
    if (place_.empty())
        return std::nullopt;
    const std::wstring key = utf8_to_utf16(place_);
    DWORD size = 0;
    // Asks only for the size, in bytes with the closing null: less than two characters is an empty
    // text, and more than 64 KiB is refused before any buffer is made.
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value_name, RRF_RT_REG_SZ, nullptr, nullptr,
                     &size) != ERROR_SUCCESS ||
        size < 2 * sizeof(wchar_t) || size > 64 * 1024)
        return std::nullopt;
    std::wstring text(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(HKEY_CURRENT_USER, key.c_str(), value_name, RRF_RT_REG_SZ, nullptr,
                     text.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // Drops the closing null that the size counts: "C:\Z" comes as 10 bytes, so 5 characters, and
    // is cut to 4.
    text.resize(wcsnlen(text.c_str(), text.size()));
    if (text.empty())
        return std::nullopt;
    return utf16_to_utf8(text);
}

bool Settings::keep_zorvan_folder(const std::string& folder) const
{
    if (place_.empty() || folder.empty())
        return false;
    const std::wstring text = utf8_to_utf16(folder);
    // A null inside would cut the folder short when it is read back.
    if (text.find(L'\0') != std::wstring::npos)
        return false;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, utf8_to_utf16(place_).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    const LONG set =
        RegSetValueExW(key, value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       DWORD((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return set == ERROR_SUCCESS;
}

std::string Settings::where() const
{
    return "HKEY_CURRENT_USER\\" + place_ + ", value \"" + utf16_to_utf8(value_name) + "\"";
}

}  // namespace cfq
