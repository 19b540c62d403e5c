// While one lives, this test program's calls to the file API refuse a path of MAX_PATH characters
// or more that is not in the extended-length form, as Windows does where long paths are not
// switched on for the whole machine; Wine takes such paths everywhere. The shell's file
// operation takes no long path in any form, as on Windows.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include "support/import_patch_win32.h"

#include <cstring>
#include <cwchar>

namespace cfq::test {

class ShortPathsOnly {
  public:
    ShortPathsOnly()
    {
        patch("CreateFileW", reinterpret_cast<void*>(&create_file), create_file_);
        patch("MoveFileExW", reinterpret_cast<void*>(&move_file), move_file_);
        patch("DeleteFileW", reinterpret_cast<void*>(&delete_file), delete_file_);
        patch("FindFirstFileExW", reinterpret_cast<void*>(&find_first), find_first_);
        patch("GetFileAttributesW", reinterpret_cast<void*>(&get_attributes), get_attributes_);
        patch("SetFileAttributesW", reinterpret_cast<void*>(&set_attributes), set_attributes_);
        patch("SHFileOperationW", reinterpret_cast<void*>(&file_operation), file_operation_);
    }
    ~ShortPathsOnly()
    {
        void* ignored = nullptr;
        patch("CreateFileW", create_file_, ignored);
        patch("MoveFileExW", move_file_, ignored);
        patch("DeleteFileW", delete_file_, ignored);
        patch("FindFirstFileExW", find_first_, ignored);
        patch("GetFileAttributesW", get_attributes_, ignored);
        patch("SetFileAttributesW", set_attributes_, ignored);
        patch("SHFileOperationW", file_operation_, ignored);
    }
    ShortPathsOnly(const ShortPathsOnly&) = delete;
    ShortPathsOnly& operator=(const ShortPathsOnly&) = delete;

    // Whether every call was redirected, so a test can tell the refusal is really in place. The
    // shell's call is imported only by programs that use the Recycle Bin.
    bool active() const
    {
        return create_file_ && move_file_ && delete_file_ && find_first_ && get_attributes_ &&
               set_attributes_;
    }
    bool shell_active() const { return file_operation_ != nullptr; }
    static int refusals() { return refusals_; }

  private:
    static bool refused(const wchar_t* path)
    {
        if (path == nullptr || std::wcslen(path) < MAX_PATH ||
            std::wcsncmp(path, L"\\\\?\\", 4) == 0)
            return false;
        ++refusals_;
        SetLastError(ERROR_PATH_NOT_FOUND);
        return true;
    }

    static HANDLE WINAPI create_file(LPCWSTR name, DWORD access, DWORD share,
                                     LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                     HANDLE model)
    {
        if (refused(name))
            return INVALID_HANDLE_VALUE;
        return reinterpret_cast<decltype(&CreateFileW)>(create_file_)(name, access, share, security,
                                                                      disposition, flags, model);
    }
    static BOOL WINAPI move_file(LPCWSTR from, LPCWSTR to, DWORD flags)
    {
        if (refused(from) || refused(to))
            return FALSE;
        return reinterpret_cast<decltype(&MoveFileExW)>(move_file_)(from, to, flags);
    }
    static BOOL WINAPI delete_file(LPCWSTR name)
    {
        if (refused(name))
            return FALSE;
        return reinterpret_cast<decltype(&DeleteFileW)>(delete_file_)(name);
    }
    static HANDLE WINAPI find_first(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID data,
                                    FINDEX_SEARCH_OPS search, LPVOID filter, DWORD flags)
    {
        if (refused(pattern))
            return INVALID_HANDLE_VALUE;
        return reinterpret_cast<decltype(&FindFirstFileExW)>(find_first_)(pattern, level, data,
                                                                          search, filter, flags);
    }
    static DWORD WINAPI get_attributes(LPCWSTR name)
    {
        if (refused(name))
            return INVALID_FILE_ATTRIBUTES;
        return reinterpret_cast<decltype(&GetFileAttributesW)>(get_attributes_)(name);
    }
    static BOOL WINAPI set_attributes(LPCWSTR name, DWORD attributes)
    {
        if (refused(name))
            return FALSE;
        return reinterpret_cast<decltype(&SetFileAttributesW)>(set_attributes_)(name, attributes);
    }

    static int WINAPI file_operation(LPSHFILEOPSTRUCTW operation)
    {
        for (const wchar_t* name = operation->pFrom; name != nullptr && *name != L'\0';
             name += std::wcslen(name) + 1)
            if (std::wcslen(name) >= MAX_PATH || std::wcsncmp(name, L"\\\\?\\", 4) == 0) {
                ++refusals_;
                return ERROR_FILENAME_EXCED_RANGE;
            }
        return reinterpret_cast<decltype(&SHFileOperationW)>(file_operation_)(operation);
    }

    // Points this program's import of `function` (the platform layer is linked into it) at
    // `replacement`; `previous` gets what it pointed at.
    static void patch(const char* function, void* replacement, void*& previous)
    {
        patch_import(function, replacement, previous);
    }

    static inline void* create_file_ = nullptr;
    static inline void* move_file_ = nullptr;
    static inline void* delete_file_ = nullptr;
    static inline void* find_first_ = nullptr;
    static inline void* get_attributes_ = nullptr;
    static inline void* set_attributes_ = nullptr;
    static inline void* file_operation_ = nullptr;
    static inline int refusals_ = 0;
};

}  // namespace cfq::test
