// The system's own words for a Windows error code, as UTF-8.
#include <windows.h>

#include "platform/system_error_win32.h"
#include "platform/utf16.h"

namespace cfq {

std::string system_message(unsigned long code)
{
    wchar_t* buffer = nullptr;
    // The system allocates the text and stores its address in buffer, hence the cast; inserts such
    // as %1 stay as they are, since no arguments are passed.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length != 0 ? std::wstring(buffer, length) : std::wstring();
    // The text is already copied; after a failure buffer is still null, which LocalFree accepts.
    LocalFree(buffer);
    // "Access is denied.\r\n" becomes "Access is denied", so that a caller can put it inside
    // parentheses.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.' ||
                             text.back() == L' '))
        text.pop_back();
    if (text.empty())
        return "system error " + std::to_string(code);
    return utf16_to_utf8(text);
}

}  // namespace cfq
