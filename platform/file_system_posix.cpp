// The file-system layer on Linux and other POSIX systems.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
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
        struct stat info {};
        mode_t mode = default_mode();
        if (::stat(target.c_str(), &info) == 0 || ::stat(model.c_str(), &info) == 0)
            mode = info.st_mode & 07777;
        if (::fchmod(fd, mode) != 0 && !without_permissions(errno)) {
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
        const mode_t own_mode = own.st_mode & 07777;
        struct stat replaced {};
        bool mode_changed = false;
        if (::stat(to.c_str(), &replaced) == 0 && (replaced.st_mode & 07777) != own_mode) {
            if (::chmod(from.c_str(), replaced.st_mode & 07777) == 0)
                mode_changed = true;
            else if (!without_permissions(errno))
                return os_error("set the permissions of", from, errno);
        }
        if (::rename(from.c_str(), to.c_str()) != 0) {
            const int code = errno;
            // The file stays where it was, so it keeps its own permissions there.
            if (mode_changed)
                (void)::chmod(from.c_str(), own_mode);
            return Error{"move", to, std::strerror(code),
                         code == EXDEV ? ErrorKind::cross_device : ErrorKind::failed};
        }
        return success();
    }

    Status remove_file(const std::string& path) override
    {
        if (::unlink(path.c_str()) != 0)
            return os_error("remove", path, errno);
        return success();
    }

    Result<TrashEntry> trash(const std::string& path, bool keep_in_place) override
    {
        return put_in_trash(path, keep_in_place);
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
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0)
            return os_error("find", path, errno);
        if (!S_ISREG(info.st_mode))
            return Error{"find", path, "not a regular file", ErrorKind::not_regular};
        return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
                            static_cast<std::uint64_t>(info.st_ino)};
    }

    Status move_new(const std::string& from, const std::string& to) override
    {
        struct stat own {};
        if (::lstat(from.c_str(), &own) != 0)
            return os_error("move", from, errno);
        if (!S_ISREG(own.st_mode))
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
            return Error{"move", to, std::strerror(code),
                         code == EXDEV ? ErrorKind::cross_device : ErrorKind::failed};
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

    Result<FileIdentity> folder_identity(const std::string& path) override
    {
        struct stat info {};
        if (::stat(or_current(path).c_str(), &info) != 0)
            return os_error("find the folder", path, errno);
        if (!S_ISDIR(info.st_mode))
            return Error{"find the folder", path, "not a folder", ErrorKind::not_found};
        return FileIdentity{static_cast<std::uint64_t>(info.st_dev),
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
