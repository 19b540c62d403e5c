// The Recycle Bin, through the shell, with no dialog of any kind.
#include <windows.h>
#include <shellapi.h>

#include <cwchar>
#include <string>

#include "platform/long_path.h"
#include "platform/recycle_bin_win32.h"
#include "platform/utf16.h"

namespace cfq {
namespace {

Error trash_error(const std::string& path, std::string reason)
{
    return Error{"put into the Recycle Bin", path, std::move(reason), ErrorKind::failed};
}

std::wstring full_path_of(const std::wstring& given)
{
    const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (size == 0)
        return {};
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size)
        return {};
    full.resize(length);
    return full;
}

// The name the shell gets for the file: the shell and its Recycle Bin take no path of MAX_PATH
// characters or more (the shell would delete such a file for good), so a longer one is given
// with its folder in the 8.3 form. The file keeps its own name, under which Restore puts it
// back.
Result<std::wstring> name_for_the_shell(const std::string& path, const std::wstring& full)
{
    if (full.size() < MAX_PATH)
        return full;
    const auto last = full.rfind(L'\\');
    if (last == std::wstring::npos)
        return trash_error(path, "the path is too long for the Recycle Bin");
    const std::wstring folder = folder_in_form(full.substr(0, last), GetShortPathNameW);
    const std::wstring shortened = folder + full.substr(last);
    if (folder.empty() || shortened.size() >= MAX_PATH)
        return trash_error(path,
                           "the path is too long for the Recycle Bin, even in its short form");
    return shortened;
}

// Where the Recycle Bin would take the file: its name for the shell.
Result<std::wstring> place_in_the_bin(const std::string& path)
{
    const std::wstring full = full_path_of(utf8_to_utf16(path));
    if (full.empty())
        return trash_error(path, "its full path could not be found");
    const std::wstring extended = extended_length_path(full);
    const DWORD attributes = GetFileAttributesW(extended.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES &&
        (GetLastError() == ERROR_FILE_NOT_FOUND || GetLastError() == ERROR_PATH_NOT_FOUND)) {
        Error error = trash_error(path, "not there");
        error.kind = ErrorKind::not_found;
        return error;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
        return trash_error(path, "not a regular file");
    auto name = name_for_the_shell(path, full);
    if (!name)
        return name;
    // Where a drive has no Recycle Bin (a network share, most removable drives) the shell would
    // delete the file for good without a word.
    std::wstring root(name->size() + 1, L'\0');
    if (!GetVolumePathNameW(name->c_str(), root.data(), DWORD(root.size())))
        return trash_error(path, "its drive could not be found");
    root.resize(std::wcslen(root.c_str()));
    SHQUERYRBINFO bin{};
    bin.cbSize = sizeof bin;
    if (GetDriveTypeW(root.c_str()) != DRIVE_FIXED ||
        SHQueryRecycleBinW(root.c_str(), &bin) != S_OK)
        return trash_error(path, "its drive has no Recycle Bin");
    return name;
}

int shell_delete(const std::wstring& name)
{
    std::wstring from = name;
    from.push_back(L'\0');  // the list of names ends in a second null
    SHFILEOPSTRUCTW operation{};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    // Without the nuke warning a file too large for the Bin would be deleted for good in
    // silence; with it the shell asks first, and No leaves the file where it is.
    operation.fFlags =
        FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT | FOF_WANTNUKEWARNING;
    const int result = SHFileOperationW(&operation);
    return result == 0 && operation.fAnyOperationsAborted ? -1 : result;
}

ShellDelete the_shell = shell_delete;

}  // namespace

std::wstring folder_in_form(const std::wstring& folder, PathConversion convert)
{
    const std::wstring extended = extended_length_path(folder);
    const DWORD size = convert(extended.c_str(), nullptr, 0);
    if (size == 0)
        return {};
    std::wstring converted(size, L'\0');
    const DWORD length = convert(extended.c_str(), converted.data(), size);
    if (length == 0 || length >= size)
        return {};
    converted.resize(length);
    if (converted.starts_with(L"\\\\?\\UNC\\"))
        return L"\\" + converted.substr(7);
    if (converted.starts_with(L"\\\\?\\"))
        return converted.substr(4);
    return converted;
}

void stand_in_for_the_shell(ShellDelete shell) { the_shell = shell ? shell : shell_delete; }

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

// An elevated run uses the Recycle Bin too: the shell keeps one per account, and the file goes
// to that of the account the process runs as, which under UAC's usual prompt is the user's own.
Result<TrashEntry> put_in_trash(const std::string& path, bool) { return put_in_recycle_bin(path); }

bool trash_takes(const std::string& path) { return place_in_the_bin(path).ok(); }

namespace {

// The file goes in from its own place under its own name, so that the Bin records that path,
// to which Restore puts it back; a moment before it is sent is how its item is found again.
TrashEntry entry_for(const std::wstring& name)
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    TrashEntry entry{Trashed::moved, {}, {}};
    entry.original = utf16_to_utf8(name);
    entry.sent_at = std::int64_t((std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    return entry;
}

}  // namespace

Result<TrashEntry> recycle_bin_entry(const std::string& path)
{
    const auto name = place_in_the_bin(path);
    if (!name)
        return name.error();
    return entry_for(*name);
}

Result<TrashEntry> put_in_recycle_bin(const std::string& path)
{
    const auto name = place_in_the_bin(path);
    if (!name)
        return name.error();
    const TrashEntry entry = entry_for(*name);
    const int result = the_shell(*name);
    if (result != 0)
        return trash_error(path, "the shell refused (code " + std::to_string(result) + ")");
    const std::wstring full = full_path_of(utf8_to_utf16(path));
    if (GetFileAttributesW(extended_length_path(full).c_str()) != INVALID_FILE_ATTRIBUTES)
        return trash_error(path, "the file is still in its place");
    return entry;
}

}  // namespace cfq
