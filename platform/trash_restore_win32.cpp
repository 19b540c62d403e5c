// Taking a file back from the Recycle Bin, through the shell's own Recycle Bin folder, and the
// check that a file is not in use before it goes there.
#include <windows.h>
#include <oleauto.h>
#include <shellapi.h>
#include <shlobj.h>
#include <sddl.h>
#include <shlwapi.h>

#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "platform/long_path.h"
#include "platform/recycle_bin_win32.h"
#include "platform/system_error_win32.h"
#include "platform/utf16.h"

namespace cfq {
namespace {

Error restore_error(const std::string& path, std::string reason)
{
    return Error{"take back from the Recycle Bin", path, std::move(reason), ErrorKind::failed};
}

// The Bin's columns, by the property each shows: where the file was, and when it was deleted.
constexpr GUID displaced = {
    0x9B174B33, 0x40FF, 0x11D2, {0xA2, 0x7E, 0x00, 0xC0, 0x4F, 0xC3, 0x08, 0x71}};
constexpr PROPERTYKEY displaced_from{displaced, 2};
constexpr PROPERTYKEY date_deleted{displaced, 3};
constexpr GUID storage = {
    0xB725F130, 0x47EF, 0x101A, {0xA5, 0xF1, 0x02, 0x60, 0x8C, 0x9E, 0xEB, 0xAC}};
constexpr PROPERTYKEY item_name{storage, 10};

template <typename T> struct Released {
    T* p = nullptr;
    ~Released()
    {
        if (p)
            p->Release();
    }
    T** put() { return &p; }
    T* operator->() const { return p; }
};

struct Child {
    PITEMID_CHILD p = nullptr;
    ~Child() { CoTaskMemFree(p); }
};

std::wstring text_of(STRRET& value, PCUITEMID_CHILD child)
{
    wchar_t buffer[MAX_PATH * 4];
    if (StrRetToBufW(&value, child, buffer, DWORD(std::size(buffer))) != S_OK)
        return {};
    return buffer;
}

bool same_path(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// A column of the folder by the property it shows; the shell of Windows gives the property
// itself, an older one (Wine's) only the column's text.
std::optional<UINT> column_of(IShellFolder2& folder, const PROPERTYKEY& key)
{
    for (UINT column = 0; column < 32; ++column) {
        SHCOLUMNID id{};
        if (folder.MapColumnToSCID(column, &id) != S_OK)
            return std::nullopt;
        if (id.fmtid == key.fmtid && id.pid == key.pid)
            return column;
    }
    return std::nullopt;
}

std::wstring column_text(IShellFolder2& folder, PCUITEMID_CHILD child, std::optional<UINT> column)
{
    SHELLDETAILS details{};
    if (!column || folder.GetDetailsOf(child, *column, &details) != S_OK)
        return {};
    return text_of(details.str, child);
}

std::wstring property_text(IShellFolder2& folder, PCUITEMID_CHILD child, const PROPERTYKEY& key)
{
    VARIANT value;
    VariantInit(&value);
    std::wstring text;
    if (folder.GetDetailsEx(child, &key, &value) == S_OK && value.vt == VT_BSTR && value.bstrVal)
        text = value.bstrVal;
    VariantClear(&value);
    return text;
}

struct Deleted {
    DATE when = 0;       // local time
    bool exact = false;  // else to the minute, as the column shows it
};

// When the item was deleted: the property where the shell gives it, else its column's text.
std::optional<Deleted> deleted_at(IShellFolder2& folder, PCUITEMID_CHILD child,
                                  std::optional<UINT> column)
{
    VARIANT value;
    VariantInit(&value);
    std::optional<Deleted> deleted;
    if (folder.GetDetailsEx(child, &date_deleted, &value) == S_OK && value.vt == VT_DATE)
        deleted = Deleted{value.date, true};
    VariantClear(&value);
    if (deleted)
        return deleted;
    const std::wstring text = column_text(folder, child, column);
    DATE parsed = 0;
    if (!text.empty() &&
        VarDateFromStr(const_cast<OLECHAR*>(text.c_str()), LOCALE_USER_DEFAULT, 0, &parsed) == S_OK)
        return Deleted{parsed, false};
    return std::nullopt;
}

// The moment before the file was sent, as the shell's local DATE, down to the minute the Bin
// may show: the item is one deleted at or after it.
std::optional<DATE> threshold(std::int64_t sent_at, bool to_the_minute)
{
    FILETIME utc{DWORD(sent_at), DWORD(std::uint64_t(sent_at) >> 32)};
    FILETIME local{};
    SYSTEMTIME time{};
    if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &time))
        return std::nullopt;
    if (to_the_minute) {
        time.wSecond = 0;
        time.wMilliseconds = 0;
    }
    DATE date = 0;
    if (!SystemTimeToVariantTime(&time, &date))
        return std::nullopt;
    return date;
}

// The folder's long form, as the Bin may show it where it was given the 8.3 form, or the other
// way round; as given where it cannot be found.
std::wstring long_form(const std::wstring& folder)
{
    const std::wstring long_name = folder_in_form(folder, GetLongPathNameW);
    return long_name.empty() ? folder : long_name;
}

bool exists(const std::wstring& path)
{
    return GetFileAttributesW(extended_length_path(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// Runs the item's Restore: by its verb, or, where the shell names no verbs (Wine's), the command
// called Restore; never any other command, since the one beside it deletes the file for good.
HRESULT undelete(IShellFolder2& folder, PCUITEMID_CHILD child)
{
    Released<IContextMenu> menu;
    PCUITEMID_CHILD items[] = {child};
    HRESULT result = folder.GetUIObjectOf(nullptr, 1, items, IID_IContextMenu, nullptr,
                                          reinterpret_cast<void**>(menu.put()));
    if (result != S_OK)
        return result;
    HMENU popup = CreatePopupMenu();
    if (!popup)
        return E_OUTOFMEMORY;
    constexpr UINT first = 1;
    result = menu->QueryContextMenu(popup, 0, first, 0x7FFF, CMF_NORMAL);
    std::optional<UINT> restore;
    bool verbs = false;
    for (int i = 0; SUCCEEDED(result) && i < GetMenuItemCount(popup); ++i) {
        const UINT id = GetMenuItemID(popup, i);
        if (id == UINT(-1) || id < first)
            continue;
        char verb[64] = {};
        if (menu->GetCommandString(id - first, GCS_VERBA, nullptr, verb, sizeof verb) == S_OK) {
            verbs = true;
            if (lstrcmpiA(verb, "undelete") == 0)
                restore = id - first;
        }
    }
    for (int i = 0; SUCCEEDED(result) && !verbs && !restore && i < GetMenuItemCount(popup); ++i) {
        wchar_t label[64] = {};
        GetMenuStringW(popup, UINT(i), label, 64, MF_BYPOSITION);
        std::wstring plain;
        for (const wchar_t* c = label; *c; ++c)
            if (*c != L'&')
                plain.push_back(*c);
        const UINT id = GetMenuItemID(popup, i);
        if (plain == L"Restore" && id != UINT(-1) && id >= first)
            restore = id - first;
    }
    DestroyMenu(popup);
    if (FAILED(result))
        return result;
    if (!restore)
        return E_NOTIMPL;
    CMINVOKECOMMANDINFO command{};
    command.cbSize = sizeof command;
    command.fMask = CMIC_MASK_FLAG_NO_UI;
    command.lpVerb = MAKEINTRESOURCEA(*restore);
    command.nShow = SW_HIDE;
    return menu->InvokeCommand(&command);
}

struct Com {
    HRESULT started = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    ~Com()
    {
        if (SUCCEEDED(started))
            CoUninitialize();
    }
};

// The file as the Bin shows its item: the folder it was in (also in its long form) and its name.
struct Wanted {
    std::wstring folder;
    std::wstring long_folder;
    std::wstring name;
};

std::optional<Wanted> wanted_of(const TrashEntry& entry)
{
    const std::wstring original = utf8_to_utf16(entry.original);
    const auto last = original.rfind(L'\\');
    if (entry.original.empty() || last == std::wstring::npos || entry.sent_at == 0)
        return std::nullopt;
    const std::wstring folder = original.substr(0, last);
    return Wanted{folder, long_form(folder), original.substr(last + 1)};
}

// The Recycle Bin's own folder, through the shell.
bool open_the_bin(Released<IShellFolder2>& bin)
{
    PIDLIST_ABSOLUTE bin_place = nullptr;
    if (SHGetSpecialFolderLocation(nullptr, CSIDL_BITBUCKET, &bin_place) != S_OK)
        return false;
    Released<IShellFolder> desktop;
    HRESULT result = SHGetDesktopFolder(desktop.put());
    if (result == S_OK)
        result = desktop->BindToObject(bin_place, nullptr, IID_IShellFolder2,
                                       reinterpret_cast<void**>(bin.put()));
    CoTaskMemFree(bin_place);
    return result == S_OK && bin.p != nullptr;
}

// The Bin's columns that tell its items apart.
struct Columns {
    std::optional<UINT> folder;
    std::optional<UINT> date;
    std::optional<UINT> name;
};

// Whether the item was the wanted file, by its name and the folder it was in.
bool is_wanted(IShellFolder2& bin, PCUITEMID_CHILD child, const Columns& columns,
               const Wanted& wanted)
{
    std::wstring folder = property_text(bin, child, displaced_from);
    if (folder.empty())
        folder = column_text(bin, child, columns.folder);
    while (folder.size() > 1 && folder.back() == L'\\')
        folder.pop_back();
    std::vector<std::wstring> names{column_text(bin, child, columns.name)};
    STRRET name{};
    if (bin.GetDisplayNameOf(child, SHGDN_INFOLDER | SHGDN_FORPARSING, &name) == S_OK)
        names.push_back(text_of(name, child));
    bool named = false;
    for (const auto& n : names)
        named = named || (!n.empty() && same_path(n, wanted.name));
    return named && (same_path(folder, wanted.folder) || same_path(folder, wanted.long_folder) ||
                     same_path(long_form(folder), wanted.long_folder));
}

// The newest items of the wanted file deleted since it was sent; more than one when they were
// deleted at one time and cannot be told apart.
struct Newest {
    std::vector<PITEMID_CHILD> items;
    ~Newest()
    {
        for (auto p : items)
            CoTaskMemFree(p);
    }
};

bool find_newest(IShellFolder2& bin, const Wanted& wanted, std::int64_t sent_at, Newest& found)
{
    const Columns columns{column_of(bin, displaced_from), column_of(bin, date_deleted),
                          column_of(bin, item_name)};
    Released<IEnumIDList> items;
    if (bin.EnumObjects(nullptr, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN,
                        items.put()) != S_OK ||
        !items.p)
        return false;
    std::optional<DATE> newest;
    for (;;) {
        Child child;
        ULONG got = 0;
        if (items->Next(1, &child.p, &got) != S_OK || got != 1)
            break;
        if (!is_wanted(bin, child.p, columns, wanted))
            continue;
        const auto deleted = deleted_at(bin, child.p, columns.date);
        const auto since = deleted ? threshold(sent_at, !deleted->exact) : std::nullopt;
        if (!deleted || !since || deleted->when < *since || (newest && deleted->when < *newest))
            continue;
        if (!newest || deleted->when > *newest) {
            newest = deleted->when;
            for (auto p : found.items)
                CoTaskMemFree(p);
            found.items.clear();
        }
        found.items.push_back(child.p);
        child.p = nullptr;
    }
    return true;
}

// The shell's restore: the file's item found in the Bin, its Restore run, and the file back in
// its place. in_storage says whether the Bin's own storage may still have the file, where the
// shell lists no item of it or its item has no Restore.
Status restore_through_the_shell(const TrashEntry& entry, const std::string& target,
                                 bool& in_storage)
{
    in_storage = false;
    const auto wanted = wanted_of(entry);
    if (!wanted)
        return restore_error(target, "the Recycle Bin's item for it is not known");
    const std::wstring put_back_at = utf8_to_utf16(target);
    if (exists(put_back_at))
        return restore_error(target, "another file has its name now");

    Com com;
    Released<IShellFolder2> bin;
    if (!open_the_bin(bin))
        return restore_error(target, "the Recycle Bin folder could not be opened");
    Newest found;
    if (!find_newest(*bin.p, *wanted, entry.sent_at, found))
        return restore_error(target, "the Recycle Bin's items could not be listed");
    if (found.items.empty()) {
        in_storage = true;
        return restore_error(target, "the Recycle Bin has no item of it");
    }
    if (found.items.size() > 1)
        return restore_error(target, "more than one item in the Recycle Bin could be it; it is "
                                     "there to be restored by hand");

    const HRESULT result = undelete(*bin.p, found.items.front());
    // The shell may say it did what it did not: only the file in its place counts.
    if (!exists(put_back_at)) {
        if (result == E_NOTIMPL) {
            in_storage = true;
            return restore_error(target, "its item in the Recycle Bin has no Restore");
        }
        return restore_error(target, "the Recycle Bin did not restore it");
    }
    return success();
}

std::wstring storage_override;

// Where the Bin keeps the files of the account the program runs as on the target's drive:
// "$Recycle.Bin\<the account's SID>" at the drive's root.
std::wstring storage_folder(const std::wstring& target)
{
    if (!storage_override.empty())
        return storage_override;
    std::wstring root(target.size() + 1, L'\0');
    if (!GetVolumePathNameW(target.c_str(), root.data(), DWORD(root.size())))
        return {};
    root.resize(std::wcslen(root.c_str()));
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> user(size);
    wchar_t* sid = nullptr;
    std::wstring folder;
    if (size && GetTokenInformation(token, TokenUser, user.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid, &sid)) {
        folder = root + L"$Recycle.Bin\\" + sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return folder;
}

// A record of the storage ("$I..."): the file's size, when it was deleted and where from.
struct Record {
    std::int64_t deleted = 0;  // UTC, 100 ns ticks since 1601
    std::wstring original;
};

std::optional<Record> read_record(const std::wstring& path)
{
    HANDLE file = CreateFileW(extended_length_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ,
                              nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::vector<unsigned char> bytes(28 + 2 * 32768);
    DWORD got = 0;
    const BOOL read = ReadFile(file, bytes.data(), DWORD(bytes.size()), &got, nullptr);
    CloseHandle(file);
    if (!read || got < 24)
        return std::nullopt;
    auto number = [&](std::size_t at, std::size_t size) {
        std::uint64_t value = 0;
        for (std::size_t i = 0; i < size; ++i)
            value |= std::uint64_t(bytes[at + i]) << (8 * i);
        return value;
    };
    Record record;
    record.deleted = std::int64_t(number(16, 8));
    std::size_t from = 0;
    std::size_t length = 0;  // in characters, with the ending null
    switch (number(0, 8)) {
    case 1:  // a path of MAX_PATH characters at most
        from = 24;
        length = MAX_PATH;
        break;
    case 2:
        if (got < 28)
            return std::nullopt;
        from = 28;
        length = std::size_t(number(24, 4));
        break;
    default:
        return std::nullopt;
    }
    if (length == 0 || from + 2 * length > got)
        return std::nullopt;
    for (std::size_t i = 0; i < length; ++i) {
        const auto c = wchar_t(number(from + 2 * i, 2));
        if (c == L'\0')
            return record;
        record.original.push_back(c);
    }
    return std::nullopt;  // no ending null: not a record this reads
}

// Moves the file back from the Bin's storage, where the shell would not: nothing when the
// storage has no record of it.
std::optional<Status> restore_from_storage(const TrashEntry& entry, const std::string& target)
{
    const std::wstring put_back_at = utf8_to_utf16(target);
    const std::wstring folder = storage_folder(put_back_at);
    if (folder.empty())
        return std::nullopt;
    const std::wstring wanted = utf8_to_utf16(entry.original);
    WIN32_FIND_DATAW found{};
    HANDLE search = FindFirstFileExW(extended_length_path(folder + L"\\$I*").c_str(),
                                     FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE)
        return std::nullopt;
    std::wstring newest;
    std::int64_t newest_time = 0;
    bool tied = false;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            continue;
        const auto record = read_record(folder + L"\\" + found.cFileName);
        if (!record || record->deleted < entry.sent_at || !same_path(record->original, wanted))
            continue;
        if (!newest.empty() && record->deleted == newest_time) {
            tied = true;
        } else if (newest.empty() || record->deleted > newest_time) {
            newest = found.cFileName;
            newest_time = record->deleted;
            tied = false;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    if (newest.empty())
        return std::nullopt;
    if (tied)
        return restore_error(target, "more than one item in the Recycle Bin could be it; it is "
                                     "there to be restored by hand");
    const std::wstring record = folder + L"\\" + newest;
    const std::wstring kept = folder + L"\\$R" + newest.substr(2);
    // No replace: a file that took the name meanwhile stays, and this one in the Bin.
    if (!MoveFileExW(extended_length_path(kept).c_str(), extended_length_path(put_back_at).c_str(),
                     0))
        return restore_error(target, "it could not be moved back from the Recycle Bin (" +
                                         system_message(GetLastError()) + ")");
    DeleteFileW(extended_length_path(record).c_str());
    return success();
}

}  // namespace

void use_bin_storage(const std::wstring& folder) { storage_override = folder; }

Status restore_from_trash(const TrashEntry& entry, const std::string& target)
{
    bool in_storage = false;
    auto restored = restore_through_the_shell(entry, target, in_storage);
    if (restored || !in_storage)
        return restored;
    auto moved = restore_from_storage(entry, target);
    return moved ? *moved : restored;
}

Status free_to_replace(const std::string& path)
{
    // Opened as a replace or a removal opens it, and with no sharing: a program that has it
    // open, in any way, makes it fail now rather than once the Recycle Bin has the other files.
    // As the other calls on a file in use, it is tried for about a second.
    const std::wstring name = extended_length_path(utf8_to_utf16(path));
    for (int attempt = 1;; ++attempt) {
        HANDLE file =
            CreateFileW(name.c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                        FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
            return success();
        }
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION)
            return success();  // no file, or one the replace itself will report on
        if (attempt == 10)
            return Error{"replace", path, "it is in use by another program", ErrorKind::in_use};
        Sleep(100);
    }
}

}  // namespace cfq
