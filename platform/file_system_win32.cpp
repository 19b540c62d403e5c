// The file-system layer on Windows: the wide API for every name, in the extended-length form,
// attributes for hidden and read-only files, and retries while another program holds a file.
#include <windows.h>

#include <cstdint>
#include <cwchar>
#include <memory>
#include <string>

#include "platform/file_kind_win32.h"
#include "platform/file_system.h"
#include "platform/native_path_win32.h"
#include "platform/system_error_win32.h"
#include "platform/temp_name.h"
#include "platform/utf16.h"

namespace cfq {
namespace {

std::string or_current(const std::string& folder) { return folder.empty() ? "." : folder; }

bool in_use(DWORD code) { return code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION; }

// A file that another program has open (a virus scanner looking at a new download, Zorvan
// itself) is often free again a moment later: the call is tried for about a second.
template <typename Call> auto retrying(Call call)
{
    for (int attempt = 1;; ++attempt) {
        const auto result = call();
        if (result || attempt == 10 || !in_use(GetLastError()))
            return result;
        Sleep(100);
    }
}

HANDLE open_retrying(const std::wstring& name, DWORD access, DWORD share, DWORD flags)
{
    for (int attempt = 1;; ++attempt) {
        HANDLE handle =
            CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
        if (handle != INVALID_HANDLE_VALUE || attempt == 10 || !in_use(GetLastError()))
            return handle;
        Sleep(100);
    }
}

Error os_error(std::string operation, std::string path, DWORD code = GetLastError())
{
    ErrorKind kind = ErrorKind::failed;
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
        code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH || code == ERROR_INVALID_DRIVE)
        kind = ErrorKind::not_found;
    // The system's words for it do not tell the user that closing the other program helps.
    if (in_use(code))
        kind = ErrorKind::in_use;
    std::string reason = in_use(code) ? "it is in use by another program" : system_message(code);
    return Error{std::move(operation), std::move(path), std::move(reason), kind};
}

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The file ID, size and last write time; the volume's serial number is no part of it.
FileIdentity identity_of(const BY_HANDLE_FILE_INFORMATION& info)
{
    const std::uint64_t ticks = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                info.ftLastWriteTime.dwLowDateTime;
    constexpr std::int64_t ticks_before_1970 = 116444736000000000;
    return FileIdentity{(std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow,
                        (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow,
                        (static_cast<std::int64_t>(ticks) - ticks_before_1970) * 100};
}

// Whether another program has the file open without letting it be renamed or deleted.
bool held_open(const std::wstring& name)
{
    HANDLE handle = CreateFileW(name.c_str(), DELETE, share_all, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return GetLastError() == ERROR_SHARING_VIOLATION;
    CloseHandle(handle);
    return false;
}

// A rename that failed: where another program holds one of the two files, the error names
// that one, so that the user is told which file to free.
Error move_error(std::string operation, const std::string& from, const std::string& to,
                 const std::wstring& source, DWORD code)
{
    const bool source_held = in_use(code) && held_open(source);
    Error error = os_error(std::move(operation), source_held ? from : to, code);
    error.kind = code == ERROR_NOT_SAME_DEVICE ? ErrorKind::cross_device
                 : in_use(code)                ? ErrorKind::in_use
                 : code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? ErrorKind::exists
                                                                             : ErrorKind::failed;
    return error;
}

class Win32File final : public File {
  public:
    Win32File(HANDLE handle, std::string path) : handle_(handle), path_(std::move(path)) {}
    ~Win32File() override
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
    }

    Result<std::size_t> read(char* buffer, std::size_t size) override
    {
        DWORD got = 0;
        const DWORD ask = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        if (!ReadFile(handle_, buffer, ask, &got, nullptr))
            return os_error("read", path_);
        return static_cast<std::size_t>(got);
    }

    Status write(std::string_view data) override
    {
        // A write may report success for fewer bytes than asked, as on a full disk.
        while (!data.empty()) {
            DWORD put = 0;
            const DWORD ask =
                data.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(data.size());
            if (!WriteFile(handle_, data.data(), ask, &put, nullptr))
                return os_error("write", path_);
            if (put == 0)
                return os_error("write", path_, ERROR_DISK_FULL);
            data.remove_prefix(put);
        }
        return success();
    }

    Status flush() override
    {
        if (!FlushFileBuffers(handle_))
            return os_error("flush", path_);
        return success();
    }

    Result<FileIdentity> stamp() override
    {
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(handle_, &info))
            return os_error("find", path_);
        return identity_of(info);
    }

    Status close() override
    {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        if (!CloseHandle(handle))
            return os_error("close", path_);
        return success();
    }

  private:
    HANDLE handle_;
    std::string path_;
};

// The unique part of a temporary name: lower-case letters and digits, as Windows names ignore
// letter case.
std::string unique_part(std::uint64_t seed)
{
    std::uint64_t mixed = seed + 0x9E3779B97F4A7C15u;  // one step of splitmix64
    mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9u;
    mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBu;
    mixed ^= mixed >> 31;
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string unique;
    for (std::size_t i = 0; i < temp_unique_length; ++i, mixed /= 36)
        unique.push_back(alphabet[mixed % 36]);
    return unique;
}

// What a file system says when it does not flush a folder handle.
bool refused_flush(DWORD code)
{
    return code == ERROR_ACCESS_DENIED || code == ERROR_INVALID_FUNCTION ||
           code == ERROR_NOT_SUPPORTED || code == ERROR_INVALID_PARAMETER;
}

// A rename only, never a copy, tried again while another program holds either file.
BOOL rename_retrying(const std::wstring& source, const std::wstring& target)
{
    return retrying([&] {
        const BOOL moved = MoveFileExW(source.c_str(), target.c_str(),
                                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        // A target held open is refused as "access denied", as a read-only one is. The probes
        // set the last error of their own, so the refusal's is put back after them.
        if (!moved && GetLastError() == ERROR_ACCESS_DENIED)
            SetLastError(held_open(target) || held_open(source) ? ERROR_SHARING_VIOLATION
                                                                : ERROR_ACCESS_DENIED);
        return moved;
    });
}

class Win32Lock final : public FileLock {
  public:
    Win32Lock(HANDLE handle, bool read_only) : handle_(handle), read_only_(read_only) {}
    Win32Lock(const Win32Lock&) = delete;
    Win32Lock& operator=(const Win32Lock&) = delete;
    ~Win32Lock() override { CloseHandle(handle_); }
    bool read_only() const override { return read_only_; }

  private:
    HANDLE handle_;
    bool read_only_;
};

// Locks a file that was under the lock file's name before this run, never asking for its
// removal: a read-only one through a handle that only reads. A null lock where another run
// holds it. Where it may be going away (gone meanwhile, or refused while the run that held it
// has it removed), again is set, with a null lock or the refusal.
Result<std::unique_ptr<FileLock>> lock_existing(const std::wstring& name, const std::string& path,
                                                bool& again)
{
    const DWORD flags = FILE_FLAG_OPEN_REPARSE_POINT;
    bool read_only = false;
    HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
            handle =
                CreateFileW(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, flags, nullptr);
            read_only = true;
        } else {
            SetLastError(ERROR_ACCESS_DENIED);  // as the first open said
        }
    }
    if (handle != INVALID_HANDLE_VALUE)
        return std::unique_ptr<FileLock>(std::make_unique<Win32Lock>(handle, read_only));
    const DWORD code = GetLastError();
    again = code == ERROR_FILE_NOT_FOUND || (code == ERROR_ACCESS_DENIED && !read_only);
    if (in_use(code) || code == ERROR_FILE_NOT_FOUND)
        return std::unique_ptr<FileLock>();
    // The folder takes files; the file under the name is what is in the way.
    return Error{"lock", path,
                 "a file that cannot be opened has its name (" + system_message(code) + ")",
                 ErrorKind::failed};
}

// The parent folder of a full path in the extended-length form.
std::wstring parent_folder(const std::wstring& path)
{
    const auto last = path.find_last_of(L'\\');
    return last == std::wstring::npos ? path : path.substr(0, last + 1);
}

// Whether a rename between the folders of source and target, full paths on one volume, would
// be torn by a power cut: FAT and exFAT write the new entry and remove the old one in two steps,
// with no journal to make them one.
bool torn_between_folders(const std::wstring& source, const std::wstring& target)
{
    const std::wstring from = parent_folder(source);
    const std::wstring to = parent_folder(target);
    if (CompareStringOrdinal(from.c_str(), int(from.size()), to.c_str(), int(to.size()), TRUE) ==
        CSTR_EQUAL)
        return false;
    std::wstring root(source.size() + 1, L'\0');
    if (!GetVolumePathNameW(source.c_str(), root.data(), DWORD(root.size())))
        return false;
    root.resize(std::wcslen(root.c_str()));
    wchar_t type[MAX_PATH + 1] = {};
    if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, type,
                               MAX_PATH + 1))
        return false;
    return without_atomic_moves(utf16_to_utf8(type));
}

// A move renames only a regular file (a rename would move a link as a link), and within one
// folder where the drive writes a move between folders in two steps (FAT, exFAT).
Status may_move(const std::string& from, const std::wstring& source, const std::string& to,
                const std::wstring& target)
{
    const DWORD attributes = GetFileAttributesW(source.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return os_error("move", from);
    if (attributes &
        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE))
        return Error{"move", from, "not a regular file", ErrorKind::not_regular};
    if (torn_between_folders(source, target))
        return Error{"move", to, "a move between folders is not atomic on this drive",
                     ErrorKind::cross_device};
    return success();
}

class Win32FileSystem final : public FileSystem {
  public:
    char separator() const override { return '\\'; }

    Result<std::string> current_folder() override
    {
        const DWORD size = GetCurrentDirectoryW(0, nullptr);
        std::wstring buffer(size, L'\0');
        const DWORD length = GetCurrentDirectoryW(size, buffer.data());
        if (length == 0 || length >= size)
            return os_error("find the current folder", "");
        buffer.resize(length);
        return utf16_to_utf8(buffer);
    }

    Result<std::vector<FolderEntry>> list_folder(const std::string& folder) override
    {
        std::wstring pattern = native_path(folder);
        if (pattern.back() != L'\\')
            pattern += L'\\';
        pattern += L'*';
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data,
                                       FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
        std::vector<FolderEntry> entries;
        if (find == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_NOT_FOUND)
                return entries;
            return os_error("list the folder", folder);
        }
        do {
            const std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            const DWORD a = data.dwFileAttributes;
            // For a reparse point the search reports its tag here.
            entries.push_back({utf16_to_utf8(name), plain_file(a, data.dwReserved0),
                               (a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0});
        } while (FindNextFileW(find, &data));
        const DWORD code = GetLastError();
        FindClose(find);
        if (code != ERROR_NO_MORE_FILES)
            return os_error("list the folder", folder, code);
        return entries;
    }

    Result<std::unique_ptr<File>> open_read(const std::string& path) override
    {
        const std::wstring name = native_path(path);
        const Error not_regular{"open", path, "not a regular file", ErrorKind::not_regular};
        // The reparse point itself is opened, never what a link points at.
        HANDLE handle = open_retrying(name, GENERIC_READ, share_all,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            const DWORD attributes = GetFileAttributesW(name.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
                return not_regular;  // a folder opens only for its own kind of access
            return os_error("open", path, code);
        }
        auto file = std::make_unique<Win32File>(handle, path);
        FILE_ATTRIBUTE_TAG_INFO tag{};
        if (GetFileType(handle) != FILE_TYPE_DISK ||
            !GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) ||
            !plain_file(tag.FileAttributes, tag.ReparseTag))
            return not_regular;
        if (!(tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return std::unique_ptr<File>(std::move(file));

        // A file whose reparse point belongs to a sync client: opened again without the flag,
        // so that the client supplies its content, and taken only if it is still the same file.
        HANDLE content = open_retrying(name, GENERIC_READ, share_all, FILE_FLAG_SEQUENTIAL_SCAN);
        if (content == INVALID_HANDLE_VALUE)
            return os_error("open", path);
        auto content_file = std::make_unique<Win32File>(content, path);
        BY_HANDLE_FILE_INFORMATION first;
        BY_HANDLE_FILE_INFORMATION second;
        if (!GetFileInformationByHandle(handle, &first) ||
            !GetFileInformationByHandle(content, &second) ||
            first.dwVolumeSerialNumber != second.dwVolumeSerialNumber ||
            first.nFileIndexHigh != second.nFileIndexHigh ||
            first.nFileIndexLow != second.nFileIndexLow ||
            (second.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return not_regular;
        return std::unique_ptr<File>(std::move(content_file));
    }

    Result<TempFile> create_temp(const std::string& target, const std::string&) override
    {
        // Windows gives a new file the permissions its folder passes on, as it does the target.
        // A leading dot hides nothing here; the attribute hides the file until rename_replace.
        const std::string folder = folder_part(target, '\\');
        const std::string stem = folder + temp_name_stem(target.substr(folder.size()));
        const std::uint64_t seed = (std::uint64_t{GetCurrentProcessId()} << 32) ^ GetTickCount64();
        for (unsigned attempt = 0; attempt < 100; ++attempt) {
            const std::string path = stem + unique_part(seed + attempt);
            HANDLE handle = CreateFileW(native_path(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
            if (handle != INVALID_HANDLE_VALUE)
                return TempFile{path, std::make_unique<Win32File>(handle, path), nullptr};
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
                return os_error("create a file in", or_current(folder));
        }
        return os_error("create a file in", or_current(folder), ERROR_FILE_EXISTS);
    }

    Status rename_replace(const std::string& from, const std::string& to) override
    {
        // The attributes move with the file; unhide takes away the temporary file's.
        const std::wstring source = native_path(from);
        const std::wstring target = native_path(to);
        if (!rename_retrying(source, target))
            return move_error("replace", from, to, source, GetLastError());
        return success();
    }

    Status move_replace(const std::string& from, const std::string& to) override
    {
        // A rename would move a link as a link, so only a regular file is moved. Without
        // MOVEFILE_COPY_ALLOWED this is a rename only; the file keeps its own permissions.
        const std::wstring source = native_path(from);
        const std::wstring target = native_path(to);
        if (auto movable = may_move(from, source, to, target); !movable)
            return movable;
        if (!rename_retrying(source, target))
            return move_error("move", from, to, source, GetLastError());
        return success();
    }

    Status remove_file(const std::string& path) override
    {
        const std::wstring name = native_path(path);
        if (!retrying([&] { return DeleteFileW(name.c_str()); }))
            return os_error("remove", path);
        return success();
    }

    // MOVEFILE_WRITE_THROUGH is documented for a move done as copy and delete only, so a rename
    // is made durable by flushing its folder. FlushFileBuffers is documented for files and
    // volumes, not folders; NTFS takes a folder handle opened for writing, and where the file
    // system refuses one there is no stronger barrier to be had.
    Status flush_folder(const std::string& folder) override
    {
        const std::string path = or_current(folder);
        HANDLE handle = CreateFileW(native_path(path).c_str(), GENERIC_WRITE, share_all, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return refused_flush(GetLastError()) ? success() : os_error("flush the folder", path);
        const BOOL flushed = FlushFileBuffers(handle);
        const DWORD code = GetLastError();
        CloseHandle(handle);
        if (!flushed && !refused_flush(code))
            return os_error("flush the folder", path, code);
        return success();
    }
    // The trash is the Recycle Bin, the shell's.
    Result<TrashFolder> trash_folder(const std::string&) override { return TrashFolder{}; }
    Result<TrashEntry> shell_trash(const std::string& path) override
    {
        return put_in_trash(path, false);
    }
    Result<TrashEntry> shell_trash_entry(const std::string& path) override
    {
        return recycle_bin_entry(path);
    }

    bool trash_takes(const std::string& path) override { return cfq::trash_takes(path); }

    // The temporary file is open without delete sharing while a run writes it, so the delete
    // fails for as long as it is in use.
    Result<bool> remove_leftover(const std::string& path) override
    {
        // Not retried: a run that holds the file holds it for its whole install.
        if (DeleteFileW(native_path(path).c_str()))
            return true;
        if (in_use(GetLastError()))
            return false;
        return os_error("remove", path);
    }

    Result<FolderIdentity> folder_identity(const std::string& path) override
    {
        HANDLE handle = CreateFileW(native_path(path).c_str(), 0, share_all, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return os_error("find the folder", path);
        BY_HANDLE_FILE_INFORMATION info;
        const BOOL got = GetFileInformationByHandle(handle, &info);
        const DWORD code = GetLastError();
        CloseHandle(handle);
        if (!got)
            return os_error("find the folder", path, code);
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return Error{"find the folder", path, "not a folder", ErrorKind::not_found};
        return FolderIdentity{info.dwVolumeSerialNumber,
                              (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    }

    // Without delete sharing: while it is held, the folder cannot be renamed or removed, so its
    // path leads to it for the whole install.
    Result<HeldFolder> hold_folder(const std::string& folder) override
    {
        HANDLE handle = CreateFileW(native_path(folder).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return os_error("find the folder", folder);
        std::shared_ptr<void> held(handle, [](void* h) { CloseHandle(h); });
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(handle, &info))
            return os_error("find the folder", folder);
        if (!(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            return Error{"find the folder", folder, "not a folder", ErrorKind::not_found};
        return HeldFolder{
            FolderIdentity{info.dwVolumeSerialNumber,
                           (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow},
            std::move(held)};
    }

    bool moves_between(const std::string& from, const std::string& to) override
    {
        const auto a = folder_identity(from);
        const auto b = folder_identity(to);
        // A name in each folder stands for the files a move would move.
        return a && b && a->device == b->device &&
               !torn_between_folders(native_path(from + "a"), native_path(to + "a"));
    }

    Result<FileIdentity> file_identity(const std::string& path) override
    {
        HANDLE handle = open_retrying(native_path(path), 0, share_all,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS);
        if (handle == INVALID_HANDLE_VALUE)
            return os_error("find", path);
        FILE_ATTRIBUTE_TAG_INFO tag{};
        BY_HANDLE_FILE_INFORMATION info;
        const BOOL got =
            GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof tag) &&
            GetFileInformationByHandle(handle, &info);
        const DWORD code = GetLastError();
        CloseHandle(handle);
        if (!got)
            return os_error("find", path, code);
        if (!plain_file(tag.FileAttributes, tag.ReparseTag))
            return Error{"find", path, "not a regular file", ErrorKind::not_regular};
        return identity_of(info);
    }

    Status move_new(const std::string& from, const std::string& to) override
    {
        const std::wstring source = native_path(from);
        const std::wstring target = native_path(to);
        if (auto movable = may_move(from, source, to, target); !movable)
            return movable;
        if (!retrying([&] {
                return MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);
            }))
            return move_error("move", from, to, source, GetLastError());
        return success();
    }

    // Opened without sharing: no other open of the file succeeds while this lives. One made
    // here is removed by the system when the handle closes, also when the process is killed;
    // one that was there already was not made by an install and stays, bytes and all.
    Result<std::unique_ptr<FileLock>> lock_file(const std::string& path) override
    {
        // A folder or a link under the name is in the way, and is named so. Opened as itself,
        // never what a link leads to.
        const std::wstring name = native_path(path);
        for (int tries = 0; tries < 3; ++tries) {
            const DWORD attributes = GetFileAttributesW(name.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES &&
                (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
                return Error{"lock", path,
                             (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0
                                 ? "a symbolic link has its name"
                                 : "a folder has its name",
                             ErrorKind::not_regular};
            HANDLE handle = CreateFileW(
                name.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT,
                nullptr);
            if (handle != INVALID_HANDLE_VALUE)
                return std::unique_ptr<FileLock>(std::make_unique<Win32Lock>(handle, false));
            DWORD code = GetLastError();
            if (in_use(code))
                return std::unique_ptr<FileLock>();
            if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS)
                return os_error("create a file in", folder_part(path, '\\'), code);
            bool again = false;
            auto lock = lock_existing(name, path, again);
            if (!again || tries == 2)
                return lock;
            // Removed meanwhile by the run that held it, or being removed: made anew.
            Sleep(10);
        }
        return std::unique_ptr<FileLock>();
    }

    Result<bool> read_only(const std::string& path) override
    {
        const DWORD attributes = GetFileAttributesW(native_path(path).c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return os_error("read the attributes of", path);
        return (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    }

    Status set_read_only(const std::string& path, bool read_only) override
    {
        const std::wstring name = native_path(path);
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return os_error("change the attributes of", path);
        const DWORD wanted = read_only ? attributes | FILE_ATTRIBUTE_READONLY
                                       : attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
        if (wanted != attributes && !SetFileAttributesW(name.c_str(), wanted))
            return os_error("change the attributes of", path);
        return success();
    }

    Status unhide(const std::string& path) override
    {
        const std::wstring name = native_path(path);
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return os_error("change the attributes of", path);
        if (!(attributes & FILE_ATTRIBUTE_HIDDEN))
            return success();
        const DWORD shown = attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN};
        if (!SetFileAttributesW(name.c_str(), shown != 0 ? shown : FILE_ATTRIBUTE_NORMAL))
            return os_error("change the attributes of", path);
        return success();
    }
};

}  // namespace

FileSystem& native_file_system()
{
    static Win32FileSystem fs;
    return fs;
}

}  // namespace cfq
