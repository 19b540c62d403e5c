// The Recycle Bin, through the shell, with no dialog of any kind.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "platform/recycle_bin_win32.h"
#include "platform/utf16.h"

namespace cfq {
namespace {

Error trash_error(const std::string& path, std::string reason)
{
    return Error{"put into the Recycle Bin", path, std::move(reason), ErrorKind::failed};
}

}  // namespace

bool runs_elevated()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    const BOOL got =
        GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size);
    CloseHandle(token);
    return got && elevation.TokenIsElevated != 0;
}

Result<TrashEntry> put_in_trash(const std::string& path, bool)
{
    // An elevated run's Recycle Bin is the administrator's, where the user would not look.
    if (runs_elevated())
        return trash_error(path, "the program runs as administrator");
    return put_in_recycle_bin(path);
}

Result<TrashEntry> put_in_recycle_bin(const std::string& path)
{
    const std::wstring given = utf8_to_utf16(path);
    const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return trash_error(path, "its full path could not be found");
    full.resize(length);
    // The Recycle Bin takes no longer path, and the shell would delete such a file for good.
    if (full.size() >= MAX_PATH)
        return trash_error(path, "the path is too long for the Recycle Bin");
    const DWORD attributes = GetFileAttributesW(full.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
        Error error = trash_error(path, "not there");
        error.kind = ErrorKind::not_found;
        return error;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return trash_error(path, "not a regular file");
    // Where a drive has no Recycle Bin (a network share, most removable drives) the shell would
    // delete the file for good without a word.
    std::wstring root(full.size() + 1, L'\0');
    if (!GetVolumePathNameW(full.c_str(), root.data(), DWORD(root.size())))
        return trash_error(path, "its drive could not be found");
    root.resize(std::wcslen(root.c_str()));
    SHQUERYRBINFO bin{};
    bin.cbSize = sizeof bin;
    if (GetDriveTypeW(root.c_str()) != DRIVE_FIXED ||
        SHQueryRecycleBinW(root.c_str(), &bin) != S_OK)
        return trash_error(path, "its drive has no Recycle Bin");

    std::wstring from = full;
    from.push_back(L'\0');  // the list of names ends in a second null
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
    const int result = SHFileOperationW(&operation);
    if (result != 0 || operation.fAnyOperationsAborted)
        return trash_error(path, "the shell refused (code " + std::to_string(result) + ")");
    if (GetFileAttributesW(full.c_str()) != INVALID_FILE_ATTRIBUTES)
        return trash_error(path, "the file is still in its place");
    return TrashEntry{Trashed::moved, {}, {}};
}

}  // namespace cfq
