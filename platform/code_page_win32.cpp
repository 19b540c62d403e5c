// The system code page on Windows, and the exact conversions between it and UTF-8.
#include <windows.h>

#include "platform/code_page.h"
#include "platform/utf16.h"

namespace cfq {

unsigned system_code_page() { return GetACP(); }

std::string code_page_to_utf8(std::string_view bytes, unsigned code_page)
{
    if (bytes.empty() || code_page == CP_UTF8)
        return {};
    const int size = MultiByteToWideChar(code_page, 0, bytes.data(), int(bytes.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(code_page, 0, bytes.data(), int(bytes.size()), wide.data(), size);
    return utf16_to_utf8(wide);
}

std::optional<std::string> utf8_to_code_page(std::string_view text, unsigned code_page)
{
    // The UTF-8 code page rejects both the flag and the default-character check.
    if (code_page == CP_UTF8)
        return std::nullopt;
    if (text.empty())
        return std::string();
    const std::wstring wide = utf8_to_utf16(text);
    BOOL defaulted = FALSE;
    const int size = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(),
                                         int(wide.size()), nullptr, 0, nullptr, &defaulted);
    if (size <= 0 || defaulted)
        return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), int(wide.size()),
                        bytes.data(), size, nullptr, &defaulted);
    if (defaulted)
        return std::nullopt;
    return bytes;
}

}  // namespace cfq
