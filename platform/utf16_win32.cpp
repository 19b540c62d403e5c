// UTF-8 and UTF-16 texts on Windows, through the system's own conversions.
#include <windows.h>

#include "platform/utf16.h"

namespace cfq {

// Each conversion asks the system for the length first, then fills a string of exactly that size.
// Malformed input does not fail: with no flag asking for an error, the system puts U+FFFD in its
// place.
std::wstring utf8_to_utf16(std::string_view text)
{
    // The system call fails on a length of zero.
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size);
    return result;
}

std::string utf16_to_utf8(std::wstring_view text)
{
    if (text.empty())
        return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

}  // namespace cfq
