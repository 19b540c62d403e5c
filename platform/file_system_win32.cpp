// The file-system layer on Windows: the wide API for every name, attributes for hidden files.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/file_system.h"
#include "platform/temp_name.h"
#include "platform/utf16.h"

namespace cfq {
namespace {

std::wstring wide(std::string_view text, UINT code_page = CP_UTF8)
{
    if (text.empty())
        return {};
    const int size = MultiByteToWideChar(code_page, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), int(text.size()), result.data(), size);
    return result;
}

std::string narrow(std::wstring_view text, UINT code_page = CP_UTF8)
{
    if (text.empty())
        return {};
    const char* fallback = code_page == CP_UTF8 ? nullptr : "?";
    const int size = WideCharToMultiByte(code_page, 0, text.data(), int(text.size()), nullptr, 0,
                                         fallback, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(code_page, 0, text.data(), int(text.size()), result.data(), size, fallback,
                        nullptr);
    return result;
}

std::string system_message(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length != 0 ? std::wstring(buffer, length) : std::wstring();
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.' ||
                             text.back() == L' '))
        text.pop_back();
    if (text.empty())
        return "system error " + std::to_string(code);
    return narrow(text);
}

Error os_error(std::string operation, std::string path, DWORD code = GetLastError())
{
    ErrorKind kind = ErrorKind::failed;
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
        code == ERROR_INVALID_NAME || code == ERROR_BAD_NETPATH || code == ERROR_INVALID_DRIVE)
        kind = ErrorKind::not_found;
    return Error{std::move(operation), std::move(path), system_message(code), kind};
}

std::string or_current(const std::string& folder) { return folder.empty() ? "." : folder; }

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

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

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
        return narrow(buffer);
    }

    Result<std::vector<FolderEntry>> list_folder(const std::string& folder) override
    {
        std::string pattern = or_current(folder);
        if (pattern.back() != '\\' && pattern.back() != '/' && pattern.back() != ':')
            pattern += '\\';
        pattern += '*';
        WIN32_FIND_DATAW data;
        HANDLE find = FindFirstFileExW(wide(pattern).c_str(), FindExInfoBasic, &data,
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
            entries.push_back({narrow(name),
                               (a & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT |
                                     FILE_ATTRIBUTE_DEVICE)) == 0,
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
        const std::wstring name = wide(path);
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES)
            return os_error("open", path);
        if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT))
            return Error{"open", path, "not a regular file", ErrorKind::not_regular};
        // FILE_FLAG_OPEN_REPARSE_POINT keeps a link swapped in since the check from being followed.
        HANDLE handle =
            CreateFileW(name.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return os_error("open", path);
        auto file = std::make_unique<Win32File>(handle, path);
        BY_HANDLE_FILE_INFORMATION info;
        if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info) ||
            (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
            return Error{"open", path, "not a regular file", ErrorKind::not_regular};
        return std::unique_ptr<File>(std::move(file));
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
            HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_HIDDEN, nullptr);
            if (handle != INVALID_HANDLE_VALUE)
                return TempFile{path, std::make_unique<Win32File>(handle, path)};
            if (GetLastError() != ERROR_FILE_EXISTS && GetLastError() != ERROR_ALREADY_EXISTS)
                return os_error("create a file in", or_current(folder));
        }
        return os_error("create a file in", or_current(folder), ERROR_FILE_EXISTS);
    }

    Status rename_replace(const std::string& from, const std::string& to) override
    {
        // The attribute moves with the file: the hidden temporary file must not make a hidden
        // target.
        const std::wstring source = wide(from);
        const DWORD attributes = GetFileAttributesW(source.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN)) {
            const DWORD shown = attributes & ~DWORD{FILE_ATTRIBUTE_HIDDEN};
            if (!SetFileAttributesW(source.c_str(), shown != 0 ? shown : FILE_ATTRIBUTE_NORMAL))
                return os_error("replace", to);
        }
        if (!MoveFileExW(source.c_str(), wide(to).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return os_error("replace", to);
        return success();
    }

    Status remove_file(const std::string& path) override
    {
        if (!DeleteFileW(wide(path).c_str()))
            return os_error("remove", path);
        return success();
    }

    // A rename with MOVEFILE_WRITE_THROUGH is on disk when it returns.
    Status flush_folder(const std::string&) override { return success(); }

    Result<FileIdentity> folder_identity(const std::string& path) override
    {
        HANDLE handle = CreateFileW(wide(or_current(path)).c_str(), 0, share_all, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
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
        return FileIdentity{info.dwVolumeSerialNumber,
                            (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
    }
};

}  // namespace

std::wstring utf8_to_utf16(std::string_view text) { return wide(text); }

std::string utf16_to_utf8(std::wstring_view text) { return narrow(text); }

FileSystem& native_file_system()
{
    static Win32FileSystem fs;
    return fs;
}

}  // namespace cfq
