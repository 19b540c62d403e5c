// Paths as the Windows wide API takes them: full, then in the extended-length form.
#include <windows.h>

#include "platform/long_path.h"
#include "platform/native_path_win32.h"
#include "platform/utf16.h"

namespace cfq {

std::wstring native_path(const std::string& path)
{
    const std::wstring given = utf8_to_utf16(path.empty() ? "." : path);
    DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    for (int attempt = 0; size != 0 && attempt < 2; ++attempt) {
        std::wstring full(size, L'\0');
        const DWORD length = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
        if (length == 0)
            break;
        if (length < size) {
            full.resize(length);
            return extended_length_path(full);
        }
        size = length;  // the current folder changed in between
    }
    return given;
}

}  // namespace cfq
