// The file-system layer on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include "platform/file_system.h"
#include "platform/temp_name.h"

namespace cfq {
namespace {

Error os_error(std::string operation, std::string path, int code)
{
    ErrorKind kind = ErrorKind::failed;
    if (code == ENOENT || code == ENOTDIR)
        kind = ErrorKind::not_found;
    else if (code == ELOOP || code == EISDIR)
        kind = ErrorKind::not_regular;
    else if (code == EEXIST)
        kind = ErrorKind::exists;
    else if (code == EXDEV)
        kind = ErrorKind::cross_device;
    return Error{std::move(operation), std::move(path), std::strerror(code), kind};
}

std::string or_current(const std::string& folder) { return folder.empty() ? "." : folder; }

class PosixFile final : public File {
  public:
    PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    ~PosixFile() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    Result<std::size_t> read(char* buffer, std::size_t size) override
    {
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, size);
            if (got >= 0)
                return static_cast<std::size_t>(got);
            if (errno != EINTR)
                return os_error("read", path_, errno);
        }
    }

    Status write(std::string_view data) override
    {
        while (!data.empty()) {
            const ssize_t put = ::write(fd_, data.data(), data.size());
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return os_error("write", path_, errno);
            }
            data.remove_prefix(static_cast<std::size_t>(put));
        }
        return success();
    }

    Status flush() override
    {
#ifdef CFQ_WITHOUT_FILE_FLUSHES  // a control of the block-level crash check
        return success();
#endif
        if (::fsync(fd_) != 0)
            return os_error("flush", path_, errno);
        return success();
    }

    Status close() override
    {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0 && errno != EINTR)
            return os_error("close", path_, errno);
        return success();
    }

  private:
    int fd_;
    std::string path_;
};

// What fchmod says on a file system that has no Unix permissions (FAT, exFAT, NTFS through
// FUSE): there every file has the mode the mount gives it, so keeping a mode is best effort.
bool without_permissions(int code)
{
    return code == ENOSYS || code == EPERM || code == ENOTSUP || code == EOPNOTSUPP;
}

// Where links are not to be had: FAT says EPERM, others ENOTSUP or EMLINK.
bool without_links(int code)
{
    return code == EPERM || code == ENOTSUP || code == EOPNOTSUPP || code == EMLINK ||
           code == ENOSYS;
}

// The permission bits a file passes on to the one that replaces it: never set-user-ID,
// set-group-ID or sticky, which would give downloaded content another's rights. Read without
// following a link; none for anything but a regular file.
std::optional<mode_t> permissions_of(const std::string& path)
{
    struct stat info {};
    if (::fstatat(AT_FDCWD, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
        return std::nullopt;
    return info.st_mode & 0777;
}

// Sets the mode of the regular file at path, known by its identity, through a descriptor opened
// without following a link; 0 or the error.
int set_mode(const std::string& path, const struct stat& known, mode_t mode)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A file its owner may not read cannot be opened to read; it is still not followed.
        if (errno == EACCES && ::fchmodat(AT_FDCWD, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0)
            return 0;
        return errno;
    }
    struct stat opened {};
    int code = 0;
    if (::fstat(fd, &opened) != 0)
        code = errno;
    else if (opened.st_dev != known.st_dev || opened.st_ino != known.st_ino)
        code = ENOENT;  // another file has taken the name
    else if (::fchmod(fd, mode) != 0)
        code = errno;
    ::close(fd);
    return code;
}

// Whether the file system at device, told by statfs of path, renames between folders in two
// steps (FAT, exFAT); through FUSE, told by the subtype the mount table gives ("fuse.fusefat").
bool moves_are_torn(const std::string& path, dev_t device)
{
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0)
        return false;
    constexpr long msdos = 0x4d44;
    constexpr long exfat = 0x2011BAB0;
    constexpr long fuse = 0x65735546;
    if (info.f_type == msdos || info.f_type == exfat)
        return true;
    if (info.f_type != fuse)
        return false;
    std::ifstream table("/proc/self/mountinfo");
    const std::string wanted = std::to_string(major(device)) + ":" + std::to_string(minor(device));
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string id, parent, numbers;
        fields >> id >> parent >> numbers;
        const auto dash = line.find(" - ");
        if (numbers != wanted || dash == std::string::npos)
            continue;
        std::istringstream rest(line.substr(dash + 3));
        std::string type;
        rest >> type;
        const auto dot = type.find('.');
        if (dot != std::string::npos && cfq::without_atomic_moves(type.substr(dot + 1)))
            return true;
    }
    return false;
}

// Whether a rename of from to to would cross folders on a file system where that is not
// atomic: then it is to be done as across file systems.
bool torn_between_folders(const std::string& from, const std::string& to)
{
    struct stat from_folder {};
    struct stat to_folder {};
    const std::string a = or_current(folder_part(from, '/'));
    const std::string b = or_current(folder_part(to, '/'));
    if (a == b)
        return false;  // within one folder a rename is one step anywhere
    if (::stat(a.c_str(), &from_folder) != 0 || ::stat(b.c_str(), &to_folder) != 0)
        return false;
    if (from_folder.st_dev != to_folder.st_dev || from_folder.st_ino == to_folder.st_ino)
        return false;  // across file systems the rename fails on its own; one folder is safe
    return moves_are_torn(a, from_folder.st_dev);
}

Error torn_error(const std::string& to)
{
    return Error{"move", to, "a move between folders is not atomic on this file system",
                 ErrorKind::cross_device};
}

mode_t default_mode()
{
    // umask can only be read by setting it; the program has one thread.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666 & ~mask;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

class PosixLock final : public FileLock {
  public:
    PosixLock(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    PosixLock(const PosixLock&) = delete;
    PosixLock& operator=(const PosixLock&) = delete;
    // Removed while still locked: a run that opened it meanwhile finds, once it has the lock,
    // that the name leads elsewhere, and opens it again.
    ~PosixLock() override
    {
        struct stat opened {};
        struct stat named {};
        if (locked_ && ::fstat(fd_, &opened) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
            same_file(opened, named))
            ::unlink(path_.c_str());
        ::close(fd_);
    }
    void locked() { locked_ = true; }

  private:
    int fd_;
    std::string path_;
    bool locked_ = false;
};

class PosixFileSystem final : public FileSystem {
  public:
    char separator() const override { return '/'; }

    Result<std::string> current_folder() override
    {
        std::string buffer(256, '\0');
        for (;;) {
            if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
                buffer.resize(std::strlen(buffer.c_str()));
                return buffer;
            }
            if (errno != ERANGE)
                return os_error("find the current folder", "", errno);
            buffer.resize(buffer.size() * 2);
        }
    }

    Result<std::vector<FolderEntry>> list_folder(const std::string& folder) override
    {
        DIR* dir = ::opendir(or_current(folder).c_str());
        if (dir == nullptr)
            return os_error("list the folder", folder, errno);
        std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
        std::vector<FolderEntry> entries;
        for (;;) {
            errno = 0;
            const dirent* entry = ::readdir(dir);
            if (entry == nullptr) {
                if (errno != 0)
                    return os_error("list the folder", folder, errno);
                return entries;
            }
            const std::string name = entry->d_name;
            if (name == "." || name == "..")
                continue;
            bool regular = entry->d_type == DT_REG;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat info {};
                regular = ::fstatat(::dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(info.st_mode);
            }
            entries.push_back({name, regular, name.front() == '.'});
        }
    }

    Result<std::unique_ptr<File>> open_read(const std::string& path) override
    {
        // O_NONBLOCK keeps a named pipe from blocking the open; it is refused just below.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return os_error("open", path, errno);
        auto file = std::make_unique<PosixFile>(fd, path);
        struct stat info {};
        if (::fstat(fd, &info) != 0)
            return os_error("open", path, errno);
        if (!S_ISREG(info.st_mode))
            return Error{"open", path, "not a regular file", ErrorKind::not_regular};
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        return std::unique_ptr<File>(std::move(file));
    }

    Result<TempFile> create_temp(const std::string& target, const std::string& model) override
    {
        const std::string folder = folder_part(target, '/');
        const std::string stem = folder + temp_name_stem(target.substr(folder.size()));
        std::string path;
        std::unique_ptr<PosixFile> file;
        int fd = -1;
        int hold = -1;
        // Another run's sweep may take the new file away before it is locked: the name then no
        // longer leads to it, and a new one is made.
        for (int tries = 0; tries < 3 && hold < 0; ++tries) {
            path = stem + std::string(temp_unique_length, 'X');
            fd = ::mkostemp(path.data(), O_CLOEXEC);
            if (fd < 0)
                return os_error("create a file in", or_current(folder), errno);
            file = std::make_unique<PosixFile>(fd, path);
            // The lock lives on in a second descriptor of the same open file, so that it
            // outlasts the close before the rename.
            hold = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (hold < 0 || ::flock(hold, LOCK_EX | LOCK_NB) != 0) {
                const int code = errno;
                if (hold >= 0)
                    ::close(hold);
                file.reset();
                ::unlink(path.c_str());
                return os_error("lock", path, code);
            }
            struct stat opened {};
            struct stat named {};
            if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0 ||
                opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
                ::close(hold);
                hold = -1;
                file.reset();
            }
        }
        if (hold < 0)
            return os_error("create a file in", or_current(folder), ENOENT);
        std::shared_ptr<void> in_use(nullptr, [hold](void*) { ::close(hold); });
        std::optional<mode_t> mode = permissions_of(target);
        if (!mode && model != target)
            mode = permissions_of(model);
        if (::fchmod(fd, mode.value_or(default_mode())) != 0 && !without_permissions(errno)) {
            const int code = errno;
            file.reset();
            ::unlink(path.c_str());
            return os_error("set the permissions of", path, code);
        }
        return TempFile{path, std::move(file), std::move(in_use)};
    }

    Status rename_replace(const std::string& from, const std::string& to) override
    {
        if (::rename(from.c_str(), to.c_str()) != 0)
            return os_error("replace", to, errno);
        return success();
    }

    Status move_replace(const std::string& from, const std::string& to) override
    {
        // A rename would move a link as a link, so only a regular file is moved.
        struct stat own {};
        if (::lstat(from.c_str(), &own) != 0)
            return os_error("move", from, errno);
        if (!S_ISREG(own.st_mode))
            return Error{"move", from, "not a regular file", ErrorKind::not_regular};
        if (torn_between_folders(from, to))
            return torn_error(to);
        const mode_t own_mode = own.st_mode & 07777;
        bool mode_changed = false;
        if (const auto replaced = permissions_of(to); replaced && *replaced != own_mode) {
            if (const int code = set_mode(from, own, *replaced); code == 0)
                mode_changed = true;
            else if (!without_permissions(code))
                return os_error("set the permissions of", from, code);
        }
        if (::rename(from.c_str(), to.c_str()) != 0) {
            const int code = errno;
            // The file stays where it was, so it keeps its own permissions there.
            if (mode_changed)
                (void)set_mode(from, own, own_mode);
            return Error{"move", to, std::strerror(code),
                         code == EXDEV ? ErrorKind::cross_device : ErrorKind::failed};
        }
        return success();
    }

    Result<std::unique_ptr<File>> create_new(const std::string& path) override
    {
        const int fd =
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return os_error("create", path, errno);
        return std::unique_ptr<File>(std::make_unique<PosixFile>(fd, path));
    }

    Status link(const std::string& from, const std::string& to) override
    {
        // linkat without AT_SYMLINK_FOLLOW links a link itself, never what it points to.
        if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0)
            return success();
        Error error = os_error("link", to, errno);
        if (without_links(errno))
            error.kind = ErrorKind::unsupported;
        return error;
    }

    Result<TrashFolder> trash_folder(const std::string& path) override
    {
        return freedesktop_trash_folder(path);
    }

    Status remove_file(const std::string& path) override
    {
        if (::unlink(path.c_str()) != 0)
            return os_error("remove", path, errno);
        return success();
    }

    bool trash_takes(const std::string& path) override { return cfq::trash_takes(path); }

    Result<bool> remove_leftover(const std::string& path) override
    {
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return os_error("remove", path, errno);
        bool removed = false;
        int code = 0;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            code = errno == EWOULDBLOCK ? 0 : errno;
        } else if (::unlink(path.c_str()) == 0) {
            removed = true;
        } else {
            code = errno;
        }
        ::close(fd);
        if (code != 0)
            return os_error("remove", path, code);
        return removed;
    }

    Status flush_folder(const std::string& folder) override
    {
#ifdef CFQ_WITHOUT_FOLDER_FLUSHES  // a control of the block-level crash check
        return success();
#endif
        const std::string path = or_current(folder);
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return os_error("flush the folder", path, errno);
        const int result = ::fsync(fd);
        const int code = errno;
        ::close(fd);
        if (result != 0)
            return os_error("flush the folder", path, code);
        return success();
    }

    Result<FileIdentity> file_identity(const std::string& path) override
    {
        return identity_of(path, [](mode_t mode) { return S_ISREG(mode); });
    }

    Result<FileIdentity> entry_identity(const std::string& path) override
    {
        return identity_of(path, replaceable);
    }

    Status move_new(const std::string& from, const std::string& to) override
    {
        return move_new_of(from, to, [](mode_t mode) { return S_ISREG(mode); });
    }

    Status move_entry_new(const std::string& from, const std::string& to) override
    {
        return move_new_of(from, to, replaceable);
    }

    // A regular file, a symbolic link or a named pipe: what a rename carries as it is.
    static bool replaceable(mode_t mode)
    {
        return S_ISREG(mode) || S_ISLNK(mode) || S_ISFIFO(mode);
    }

    template <typename Kind> Result<FileIdentity> identity_of(const std::string& path, Kind kind)
    {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return os_error("find", path, errno);
        if (!kind(info.st_mode))
            return Error{"find", path, "not a regular file", ErrorKind::not_regular};
        return FileIdentity{
            static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size),
            std::int64_t{info.st_mtim.tv_sec} * 1'000'000'000 + info.st_mtim.tv_nsec};
    }

    template <typename Kind>
    Status move_new_of(const std::string& from, const std::string& to, Kind kind)
    {
        if (torn_between_folders(from, to))
            return torn_error(to);
        struct stat own {};
        if (::lstat(from.c_str(), &own) != 0)
            return os_error("move", from, errno);
        if (!kind(own.st_mode))
            return Error{"move", from, "not a regular file", ErrorKind::not_regular};
        int code = 0;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
            code = errno;
            // Where the file system cannot rename without replacing, a second link and the
            // removal of the first do the same; without links (FAT) only a check is left, which
            // the install's lock on the folder makes sound.
            if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
                code = ::link(from.c_str(), to.c_str()) == 0 ? 0 : errno;
                if (code == 0)
                    code = ::unlink(from.c_str()) == 0 ? 0 : errno;
                else if (code == EPERM || code == ENOTSUP || code == EOPNOTSUPP) {
                    struct stat there {};
                    if (::lstat(to.c_str(), &there) == 0)
                        code = EEXIST;
                    else
                        code = ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
                }
            }
        }
        if (code != 0)
            return os_error("move", to, code);
        return success();
    }

    Result<std::unique_ptr<FileLock>> lock_file(const std::string& path) override
    {
        // The file may be taken away and made again by another run between the open and the
        // lock: the lock counts only on the file the name still leads to.
        for (int tries = 0; tries < 3; ++tries) {
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0)
                return os_error("create a file in", folder_part(path, '/'), errno);
            auto lock = std::make_unique<PosixLock>(fd, path);
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                if (errno == EWOULDBLOCK)
                    return std::unique_ptr<FileLock>();
                return os_error("lock", path, errno);
            }
            struct stat opened {};
            struct stat named {};
            if (::fstat(fd, &opened) != 0)
                return os_error("lock", path, errno);
            if (::lstat(path.c_str(), &named) == 0 && same_file(opened, named)) {
                lock->locked();
                return std::unique_ptr<FileLock>(std::move(lock));
            }
        }
        // Taken away each time by the runs that held it: one of them may still be running.
        return std::unique_ptr<FileLock>();
    }

    Result<FileOwner> owner(const std::string& path) override
    {
        struct stat info {};
        if (::lstat(or_current(path).c_str(), &info) != 0)
            return os_error("find the owner of", path, errno);
        FileOwner owner{info.st_uid, std::to_string(info.st_uid), S_ISREG(info.st_mode),
                        (info.st_mode & (S_IWGRP | S_IWOTH)) != 0};
        struct passwd entry {};
        struct passwd* found = nullptr;
        std::string buffer(16384, '\0');
        if (::getpwuid_r(info.st_uid, &entry, buffer.data(), buffer.size(), &found) == 0 &&
            found != nullptr && found->pw_name != nullptr)
            owner.name = found->pw_name;
        return owner;
    }

    std::optional<std::uint64_t> running_user() override { return ::geteuid(); }

    Result<FolderIdentity> folder_identity(const std::string& path) override
    {
        struct stat info {};
        if (::stat(or_current(path).c_str(), &info) != 0)
            return os_error("find the folder", path, errno);
        if (!S_ISDIR(info.st_mode))
            return Error{"find the folder", path, "not a folder", ErrorKind::not_found};
        return FolderIdentity{static_cast<std::uint64_t>(info.st_dev),
                              static_cast<std::uint64_t>(info.st_ino)};
    }
};

}  // namespace

FileSystem& native_file_system()
{
    static PosixFileSystem fs;
    return fs;
}

}  // namespace cfq
