// Windows paths in the extended-length form; pure text, so it is tested on every platform.
#include "platform/long_path.h"

namespace cfq {

std::wstring extended_length_path(std::wstring_view full_path)
{
    const auto starts = [full_path](std::wstring_view prefix) {
        return full_path.substr(0, prefix.size()) == prefix;
    };
    if (starts(L"\\\\?\\") || starts(L"\\\\.\\") || starts(L"\\??\\"))
        return std::wstring(full_path);
    if (starts(L"\\\\"))
        return L"\\\\?\\UNC\\" + std::wstring(full_path.substr(2));
    const bool drive = full_path.size() >= 3 && full_path[1] == L':' && full_path[2] == L'\\' &&
                       ((full_path[0] >= L'A' && full_path[0] <= L'Z') ||
                        (full_path[0] >= L'a' && full_path[0] <= L'z'));
    if (drive)
        return L"\\\\?\\" + std::wstring(full_path);
    return std::wstring(full_path);
}

}  // namespace cfq
