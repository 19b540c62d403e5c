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
#include <map>
#include <memory>
#include <random>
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

// A folder the install holds open: calls on the names in it are made relative to it. What an
// open folder cannot change (its device and node, whether it is held by its place alone, its file
// system's kind) is found once.
struct OpenFolder {
    int fd = -1;
    dev_t device = 0;
    ino_t node = 0;
    bool place_only = false;         // opened O_PATH: it may be entered but not read
    std::optional<bool> torn_moves;  // found at the first move between folders
    ~OpenFolder()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// A path as the *at calls take it: a name in a held folder, else the path itself.
struct At {
    int folder = AT_FDCWD;
    std::string name;
    std::shared_ptr<OpenFolder> held;  // kept open while the call runs
    const char* c_str() const { return name.c_str(); }
};

// The file ID, size and modification time; the device is no part of it.
FileIdentity stamp_of(const struct stat& info)
{
    return FileIdentity{
        static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_size),
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec};
}

class PosixFile final : public File {
  public:
    PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    // opened: the status fstat gave just after the open, which stands for the file's stamp
    // until the file is read or written through this descriptor.
    PosixFile(int fd, std::string path, const struct stat& opened)
        : fd_(fd), path_(std::move(path)), opened_(opened)
    {
    }
    ~PosixFile() override
    {
        if (fd_ >= 0)
            ::close(fd_);
    }

    Result<std::size_t> read(char* buffer, std::size_t size) override
    {
        opened_.reset();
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
        opened_.reset();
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

    Result<FileIdentity> stamp() override
    {
        if (opened_)
            return stamp_of(*opened_);
        struct stat info {};
        if (::fstat(fd_, &info) != 0)
            return os_error("find", path_, errno);
        return stamp_of(info);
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
    std::optional<struct stat> opened_;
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
std::optional<mode_t> permissions_of(const At& path)
{
    struct stat info {};
    if (::fstatat(path.folder, path.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode))
        return std::nullopt;
    return info.st_mode & 0777;
}

// Sets the mode of the regular file at path, known by its identity, through a descriptor opened
// without following a link; 0 or the error.
int set_mode(const At& path, const struct stat& known, mode_t mode)
{
    const int fd =
        ::openat(path.folder, path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A file its owner may not read cannot be opened to read; it is still not followed.
        if (errno == EACCES &&
            ::fchmodat(path.folder, path.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0)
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
bool moves_are_torn(int folder, dev_t device)
{
    struct statfs info {};
    if (::fstatfs(folder, &info) != 0)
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

// The folder a name is in, open: the held one, or opened by its path for as long as this lives.
class FolderOf {
  public:
    FolderOf(const At& at, const std::string& path)
    {
        if (at.held) {
            fd_ = at.held->fd;
        } else {
            fd_ = ::open(or_current(folder_part(path, '/')).c_str(),
                         O_PATH | O_DIRECTORY | O_CLOEXEC);
            own_ = true;
        }
    }
    FolderOf(const FolderOf&) = delete;
    FolderOf& operator=(const FolderOf&) = delete;
    ~FolderOf()
    {
        if (own_ && fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    bool own_ = false;
};

// Whether a rename of from to to would cross folders on a file system where that is not
// atomic: then it is to be done as across file systems.
bool torn_between_folders(const At& from, const std::string& from_path, const At& to,
                          const std::string& to_path)
{
    if (from.folder == to.folder && from.held)
        return false;  // within one folder a rename is one step anywhere
    if (!from.held && !to.held && folder_part(from_path, '/') == folder_part(to_path, '/'))
        return false;
    if (from.held && to.held) {
        // Both held: their identities and their file system's kind were found once.
        if (from.held->device != to.held->device || from.held->node == to.held->node)
            return false;
        if (!from.held->torn_moves)
            from.held->torn_moves = moves_are_torn(from.held->fd, from.held->device);
        return *from.held->torn_moves;
    }
    const FolderOf a(from, from_path);
    const FolderOf b(to, to_path);
    struct stat from_folder {};
    struct stat to_folder {};
    if (a.fd() < 0 || b.fd() < 0 || ::fstat(a.fd(), &from_folder) != 0 ||
        ::fstat(b.fd(), &to_folder) != 0)
        return false;
    if (from_folder.st_dev != to_folder.st_dev || from_folder.st_ino == to_folder.st_ino)
        return false;  // across file systems the rename fails on its own; one folder is safe
    return moves_are_torn(a.fd(), from_folder.st_dev);
}

Error torn_error(const std::string& to)
{
    return Error{"move", to, "a move between folders is not atomic on this file system",
                 ErrorKind::cross_device};
}

// The program never changes its user, so the effective one is asked once.
bool running_as_root()
{
    static const bool root = ::geteuid() == 0;
    return root;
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

// The file under the lock file's name could be opened but not locked: it, not the folder's
// rights, is in the way.
Error in_the_way(const std::string& path, int code)
{
    return Error{"lock", path,
                 "a file that cannot be locked has its name (" + std::string(std::strerror(code)) +
                     ")",
                 ErrorKind::failed};
}

// A lock of a folder, through a descriptor of its own: another open of the folder, in this
// process too, does not share it.
class FolderLock final : public FileLock {
  public:
    explicit FolderLock(int fd) : fd_(fd) {}
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() override { ::close(fd_); }

  private:
    int fd_;
};

class PosixLock final : public FileLock {
  public:
    PosixLock(int fd, At path, bool read_only)
        : fd_(fd), path_(std::move(path)), read_only_(read_only)
    {
    }
    PosixLock(const PosixLock&) = delete;
    PosixLock& operator=(const PosixLock&) = delete;
    // Removed while still locked: a run that opened it meanwhile finds, once it has the lock,
    // that the name leads elsewhere, and opens it again. One that holds bytes was never an
    // installer's, which writes none, and stays.
    ~PosixLock() override
    {
        // Its size is asked now, not when it was locked: bytes written meanwhile are not ours.
        struct stat opened {};
        struct stat named {};
        if (locked_ && ::fstat(fd_, &opened) == 0 && opened.st_size == 0 &&
            ::fstatat(path_.folder, path_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            same_file(opened, named))
            ::unlinkat(path_.folder, path_.c_str(), 0);
        ::close(fd_);
    }
    void locked() { locked_ = true; }
    bool read_only() const override { return read_only_; }

  private:
    int fd_;
    At path_;  // holds its folder open
    bool read_only_;
    bool locked_ = false;
};

// A new file of a unique name from stem (a name or a path, as at gives it), made only where no
// such name exists, private to the user until its mode is set: as mkostemp, relative to a folder.
int create_unique(int folder, std::string& name)
{
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    static std::mt19937_64 draw{std::random_device{}()};
    const std::size_t unique = name.size() - temp_unique_length;
    for (int tries = 0; tries < 100; ++tries) {
        for (std::size_t i = unique; i < name.size(); ++i)
            name[i] = letters[draw() % (sizeof letters - 1)];
        const int fd = ::openat(folder, name.c_str(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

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

    Result<std::unique_ptr<FileLock>> lock_folder(const std::string& folder) override
    {
        const auto held = held_folder(folder);
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        const int fd =
            held ? ::openat((*held)->fd, ".", flags) : ::open(or_current(folder).c_str(), flags);
        if (fd < 0)
            return std::make_unique<FileLock>();  // not to be read, so not to be locked
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            return std::unique_ptr<FileLock>(std::make_unique<FolderLock>(fd));
        const int code = errno;
        ::close(fd);
        if (code == EWOULDBLOCK)
            return std::unique_ptr<FileLock>();
        return std::make_unique<FileLock>();
    }

    Result<std::vector<FolderEntry>> list_folder(const std::string& folder) override
    {
        const auto held = held_folder(folder);
        constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
        // The entries read straight from the kernel: the C library's stream would ask again
        // what the open already says.
        const int fd =
            held ? ::openat((*held)->fd, ".", flags) : ::open(or_current(folder).c_str(), flags);
        if (fd < 0)
            return os_error("list the folder", folder, errno);
        OpenFolder closer;
        closer.fd = fd;
        std::vector<FolderEntry> entries;
        alignas(dirent64) char buffer[16 * 1024];
        for (;;) {
            const ssize_t got = ::getdents64(fd, buffer, sizeof buffer);
            if (got < 0) {
                if (errno == EINTR)
                    continue;
                return os_error("list the folder", folder, errno);
            }
            if (got == 0)
                return entries;
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                const std::string name = entry->d_name;
                if (name == "." || name == "..")
                    continue;
                bool regular = entry->d_type == DT_REG;
                if (entry->d_type == DT_UNKNOWN) {
                    struct stat info {};
                    regular = ::fstatat(fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
                              S_ISREG(info.st_mode);
                }
                entries.push_back({name, regular, name.front() == '.'});
            }
        }
    }

    Result<std::unique_ptr<File>> open_read(const std::string& path) override
    {
        const At at = this->at(path);
        // O_NONBLOCK keeps a named pipe from blocking the open; it is refused just below.
        const int fd =
            ::openat(at.folder, at.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return os_error("open", path, errno);
        struct stat info {};
        if (::fstat(fd, &info) != 0) {
            const int code = errno;
            ::close(fd);
            return os_error("open", path, code);
        }
        auto file = std::make_unique<PosixFile>(fd, path, info);
        if (!S_ISREG(info.st_mode))
            return Error{"open", path, "not a regular file", ErrorKind::not_regular};
        // Of the status flags F_SETFL sets, the open asked for O_NONBLOCK alone.
        ::fcntl(fd, F_SETFL, 0);
        return std::unique_ptr<File>(std::move(file));
    }

    Result<TempFile> create_temp(const std::string& target, const std::string& model) override
    {
        const std::string folder = folder_part(target, '/');
        const At target_at = at(target);
        // The name relative to what target_at is relative to: a name in a held folder, else
        // the whole path.
        const std::string base = target_at.held ? std::string() : folder;
        const std::string stem = temp_name_stem(target.substr(folder.size()));
        std::string name;
        std::unique_ptr<PosixFile> file;
        int fd = -1;
        int hold = -1;
        struct stat opened {};  // the new file's status
        // Another run's sweep may take the new file away before it is locked: the name then no
        // longer leads to it, and a new one is made.
        for (int tries = 0; tries < 3 && hold < 0; ++tries) {
            name = base + stem + std::string(temp_unique_length, 'X');
            fd = create_unique(target_at.folder, name);
            if (fd < 0)
                return os_error("create a file in", or_current(folder), errno);
            file = std::make_unique<PosixFile>(fd, folder + name.substr(base.size()));
            // The lock lives on in a second descriptor of the same open file, so that it
            // outlasts the close before the rename.
            hold = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
            if (hold < 0 || ::flock(hold, LOCK_EX | LOCK_NB) != 0) {
                const int code = errno;
                if (hold >= 0)
                    ::close(hold);
                file.reset();
                ::unlinkat(target_at.folder, name.c_str(), 0);
                return os_error("lock", folder + name.substr(base.size()), code);
            }
            struct stat named {};
            if (::fstat(fd, &opened) != 0 ||
                ::fstatat(target_at.folder, name.c_str(), &named, 0) != 0 ||
                opened.st_ino != named.st_ino || opened.st_dev != named.st_dev) {
                ::close(hold);
                hold = -1;
                file.reset();
            }
        }
        if (hold < 0)
            return os_error("create a file in", or_current(folder), ENOENT);
        const std::string path = folder + name.substr(base.size());
        std::shared_ptr<void> in_use(nullptr, [hold](void*) { ::close(hold); });
        // Run as root, the new file stands for the file model is, another account's perhaps: it
        // takes that file's owner and group, as a move would keep them.
        // The model's status, looked up once where it is the target itself.
        std::optional<struct stat> model_status;
        if (running_as_root()) {
            const At model_at = at(model);
            struct stat owner {};
            if (::fstatat(model_at.folder, model_at.c_str(), &owner, AT_SYMLINK_NOFOLLOW) == 0)
                model_status = owner;
            const bool owned = opened.st_uid == owner.st_uid && opened.st_gid == owner.st_gid;
            if (model_status && S_ISREG(owner.st_mode) && !owned &&
                ::fchown(fd, owner.st_uid, owner.st_gid) != 0 && !without_permissions(errno)) {
                const int code = errno;
                file.reset();
                ::unlinkat(target_at.folder, name.c_str(), 0);
                return os_error("set the owner of", path, code);
            }
        }
        std::optional<mode_t> mode;
        if (model == target && running_as_root()) {
            if (model_status && S_ISREG(model_status->st_mode))
                mode = model_status->st_mode & 0777;
        } else {
            // A model with another name is copied with its own mode, as it is moved: a private
            // file of another account linked into the download folder stays private.
            const At model_at = at(model);
            struct stat own {};
            if (model != target &&
                ::fstatat(model_at.folder, model_at.c_str(), &own, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(own.st_mode) && own.st_nlink > 1)
                mode = own.st_mode & 0777;
            else
                mode = permissions_of(target_at);
            if (!mode && model != target)
                mode = permissions_of(model_at);
        }
        if (!mode)
            mode = default_mode();
        if (::fchmod(fd, *mode) != 0 && !without_permissions(errno)) {
            const int code = errno;
            file.reset();
            ::unlinkat(target_at.folder, name.c_str(), 0);
            return os_error("set the permissions of", path, code);
        }
        return TempFile{path, std::move(file), std::move(in_use)};
    }

    Status rename_replace(const std::string& from, const std::string& to) override
    {
        const At a = at(from);
        const At b = at(to);
        if (::renameat(a.folder, a.c_str(), b.folder, b.c_str()) != 0)
            return os_error("replace", to, errno);
        return success();
    }

    Status replace_if_unchanged(const std::string& from, const std::string& to,
                                const FileIdentity& stamp) override
    {
        const At a = at(from);
        const At b = at(to);
        if (::renameat2(a.folder, a.c_str(), b.folder, b.c_str(), RENAME_EXCHANGE) != 0) {
            if (errno == ENOENT && ::faccessat(a.folder, a.c_str(), F_OK, AT_SYMLINK_NOFOLLOW) == 0)
                return changed(to, "it is no longer there");
            // Where names cannot be swapped, the check comes just before the rename.
            if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
                return os_error("replace", to, errno);
            struct stat there {};
            if (::fstatat(b.folder, b.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0)
                return changed(to,
                               errno == ENOENT ? "it is no longer there" : std::strerror(errno));
            if (!S_ISREG(there.st_mode) || stamp_of(there) != stamp)
                return changed(to, "another program saved it meanwhile");
            return rename_replace(from, to);
        }
        // The file swapped out is the one read, or it goes back to its name.
        struct stat out {};
        const bool same = ::fstatat(a.folder, a.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(out.st_mode) && stamp_of(out) == stamp;
        if (!same) {
            if (::renameat2(a.folder, a.c_str(), b.folder, b.c_str(), RENAME_EXCHANGE) != 0)
                return os_error("put back", to, errno);
            return changed(to, "another program saved it meanwhile");
        }
        if (::unlinkat(a.folder, a.c_str(), 0) != 0)
            return os_error("remove", from, errno);
        return success();
    }

    Status move_replace(const std::string& from, const std::string& to) override
    {
        const At a = at(from);
        const At b = at(to);
        // A rename would move a link as a link, so only a regular file is moved.
        struct stat own {};
        if (::fstatat(a.folder, a.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0)
            return os_error("move", from, errno);
        if (!S_ISREG(own.st_mode))
            return Error{"move", from, "not a regular file", ErrorKind::not_regular};
        if (torn_between_folders(a, from, b, to))
            return torn_error(to);
        const mode_t own_mode = own.st_mode & 07777;
        bool mode_changed = false;
        // A file with another name (a hard link, perhaps into another account's folder) keeps
        // its own mode: a new one would be that other name's too.
        const auto replaced = own.st_nlink == 1 ? permissions_of(b) : std::nullopt;
        if (replaced && *replaced != own_mode) {
            if (const int code = set_mode(a, own, *replaced); code == 0)
                mode_changed = true;
            else if (!without_permissions(code))
                return os_error("set the permissions of", from, code);
        }
        if (::renameat(a.folder, a.c_str(), b.folder, b.c_str()) != 0) {
            const int code = errno;
            // The file stays where it was, so it keeps its own permissions there.
            if (mode_changed)
                (void)set_mode(a, own, own_mode);
            return Error{"move", to, std::strerror(code),
                         code == EXDEV ? ErrorKind::cross_device : ErrorKind::failed};
        }
        return success();
    }

    Result<std::unique_ptr<File>> create_new(const std::string& path) override
    {
        const At a = at(path);
        const int fd = ::openat(a.folder, a.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return os_error("create", path, errno);
        return std::unique_ptr<File>(std::make_unique<PosixFile>(fd, path));
    }

    Status link(const std::string& from, const std::string& to) override
    {
        const At a = at(from);
        const At b = at(to);
        // linkat without AT_SYMLINK_FOLLOW links a link itself, never what it points to.
        if (::linkat(a.folder, a.c_str(), b.folder, b.c_str(), 0) == 0)
            return success();
        Error error = os_error("link", to, errno);
        if (without_links(errno))
            error.kind = ErrorKind::unsupported;
        return error;
    }

    Result<TrashFolder> trash_folder(const std::string& path) override
    {
        const At a = at(path);
        return freedesktop_trash_folder(path, a.held ? a.folder : -1);
    }

    Status remove_file(const std::string& path) override
    {
        const At a = at(path);
        if (::unlinkat(a.folder, a.c_str(), 0) != 0)
            return os_error("remove", path, errno);
        return success();
    }

    bool trash_takes(const std::string& path) override
    {
        const At a = at(path);
        return cfq::trash_takes(path, a.held ? a.folder : -1);
    }

    void remove_trash_folders_made() override { cfq::remove_trash_folders_made(); }

    Result<bool> remove_leftover(const std::string& path) override
    {
        const At a = at(path);
        const int fd =
            ::openat(a.folder, a.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            return os_error("remove", path, errno);
        bool removed = false;
        int code = 0;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            code = errno == EWOULDBLOCK ? 0 : errno;
        } else if (::unlinkat(a.folder, a.c_str(), 0) == 0) {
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
        const auto held = held_folder(folder);
        // A held folder is flushed through its own handle; one held by its place alone is
        // opened through it.
        const bool own = !held || (*held)->place_only;
        int fd = held ? (*held)->fd : -1;
        if (own)
            fd = held ? ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)
                      : ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return os_error("flush the folder", path, errno);
        const int result = ::fsync(fd);
        const int code = errno;
        if (own)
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
        const At a = at(path);
        struct stat info {};
        if (::fstatat(a.folder, a.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return os_error("find", path, errno);
        if (!kind(info.st_mode))
            return Error{"find", path, "not a regular file", ErrorKind::not_regular};
        return stamp_of(info);
    }

    template <typename Kind>
    Status move_new_of(const std::string& from, const std::string& to, Kind kind)
    {
        const At a = at(from);
        const At b = at(to);
        if (torn_between_folders(a, from, b, to))
            return torn_error(to);
        struct stat own {};
        if (::fstatat(a.folder, a.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0)
            return os_error("move", from, errno);
        if (!kind(own.st_mode))
            return Error{"move", from, "not a regular file", ErrorKind::not_regular};
        int code = 0;
        if (::renameat2(a.folder, a.c_str(), b.folder, b.c_str(), RENAME_NOREPLACE) != 0) {
            code = errno;
            // Where the file system cannot rename without replacing, a second link and the
            // removal of the first do the same; without links (FAT) only a check is left, which
            // the install's lock on the folder makes sound.
            if (code == EINVAL || code == ENOSYS || code == ENOTSUP) {
                code = ::linkat(a.folder, a.c_str(), b.folder, b.c_str(), 0) == 0 ? 0 : errno;
                if (code == 0)
                    code = ::unlinkat(a.folder, a.c_str(), 0) == 0 ? 0 : errno;
                else if (code == EPERM || code == ENOTSUP || code == EOPNOTSUPP) {
                    struct stat there {};
                    if (::fstatat(b.folder, b.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0)
                        code = EEXIST;
                    else
                        code =
                            ::renameat(a.folder, a.c_str(), b.folder, b.c_str()) == 0 ? 0 : errno;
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
            At a = at(path);
            int fd = ::openat(a.folder, a.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
            bool read_only = false;
            // A lock file that another account left, or one on a read-only mount, is locked
            // as well through a descriptor that only reads: flock asks for no more.
            if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
                const int code = errno;
                fd = ::openat(a.folder, a.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0 && errno == ENOENT)
                    errno = code;
                read_only = true;
            }
            if (fd < 0) {
                // A link or a folder under the name is in the way, not a folder without room.
                if (errno == ELOOP || errno == EISDIR)
                    return Error{"lock", path,
                                 errno == ELOOP ? "a symbolic link has its name"
                                                : "a folder has its name",
                                 ErrorKind::not_regular};
                return os_error("create a file in", folder_part(path, '/'), errno);
            }
            const int folder = a.folder;
            const std::string name = a.name;
            auto lock = std::make_unique<PosixLock>(fd, std::move(a), read_only);
            const Error special{"lock", path, "a special file has its name",
                                ErrorKind::not_regular};
            // One status after the lock tells both what the file is and that the name still
            // leads to it.
            struct stat opened {};
            if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                const int code = errno;
                if (::fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode))
                    return special;
                if (code == EWOULDBLOCK)
                    return std::unique_ptr<FileLock>();
                return in_the_way(path, code);
            }
            if (::fstat(fd, &opened) != 0)
                return in_the_way(path, errno);
            if (!S_ISREG(opened.st_mode))
                return special;
            struct stat named {};
            if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                same_file(opened, named)) {
                lock->locked();
                return std::unique_ptr<FileLock>(std::move(lock));
            }
        }
        // Taken away each time by the runs that held it: one of them may still be running.
        return std::unique_ptr<FileLock>();
    }

    Result<FileOwner> owner(const std::string& path) override
    {
        const At a = at(or_current(path));
        struct stat info {};
        if (::fstatat(a.folder, a.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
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
        if (const auto held = held_folder(path))
            return FolderIdentity{static_cast<std::uint64_t>((*held)->device),
                                  static_cast<std::uint64_t>((*held)->node)};
        struct stat info {};
        if (::stat(or_current(path).c_str(), &info) != 0) {
            return os_error("find the folder", path, errno);
        }
        if (!S_ISDIR(info.st_mode))
            return Error{"find the folder", path, "not a folder", ErrorKind::not_found};
        return FolderIdentity{static_cast<std::uint64_t>(info.st_dev),
                              static_cast<std::uint64_t>(info.st_ino)};
    }

    Result<HeldFolder> hold_folder(const std::string& folder) override
    {
        const std::string key = folder.ends_with('/') ? folder : folder + '/';
        auto held = held_folder(key).value_or(nullptr);
        if (!held) {
            const std::string path = or_current(folder);
            int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            // A folder that may be entered but not listed is still held, by its place alone.
            bool place_only = false;
            if (fd < 0 && errno == EACCES) {
                fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
                place_only = true;
            }
            if (fd < 0) {
                if (errno == ENOTDIR)
                    return Error{"find the folder", folder, "not a folder", ErrorKind::not_found};
                return os_error("find the folder", folder, errno);
            }
            held = std::make_shared<OpenFolder>();
            held->fd = fd;
            held->place_only = place_only;
            struct stat info {};
            if (::fstat(held->fd, &info) != 0)
                return os_error("find the folder", folder, errno);
            held->device = info.st_dev;
            held->node = info.st_ino;
        }
        held_[key] = held;
        return HeldFolder{FolderIdentity{static_cast<std::uint64_t>(held->device),
                                         static_cast<std::uint64_t>(held->node)},
                          held};
    }

    bool moves_between(const std::string& from, const std::string& to) override
    {
        // A folder's device, mount and node, through the held folder where there is one.
        struct Found {
            std::shared_ptr<OpenFolder> held;
            int fd = -1;
            struct statx info {};
        };
        auto find = [&](const std::string& folder, Found& found) {
            found.held = held_folder(folder).value_or(nullptr);
            found.fd = found.held
                           ? found.held->fd
                           : ::open(or_current(folder).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            return found.fd >= 0 &&
                   ::statx(found.fd, "", AT_EMPTY_PATH, STATX_INO | STATX_MNT_ID, &found.info) ==
                       0 &&
                   (found.info.stx_mask & STATX_MNT_ID) != 0;
        };
        Found a;
        Found b;
        const bool known = find(from, a) && find(to, b);
        const auto close_own = [](Found& found) {
            if (!found.held && found.fd >= 0)
                ::close(found.fd);
        };
        bool one = known && a.info.stx_dev_major == b.info.stx_dev_major &&
                   a.info.stx_dev_minor == b.info.stx_dev_minor &&
                   a.info.stx_mnt_id == b.info.stx_mnt_id;
        if (one && a.info.stx_ino != b.info.stx_ino) {
            const dev_t device = makedev(a.info.stx_dev_major, a.info.stx_dev_minor);
            if (a.held && !a.held->torn_moves)
                a.held->torn_moves = moves_are_torn(a.fd, device);
            one = !(a.held ? *a.held->torn_moves : moves_are_torn(a.fd, device));
        }
        close_own(a);
        close_own(b);
        return one;
    }

  private:
    // The folder held under this text (with or without its final separator), if any.
    std::optional<std::shared_ptr<OpenFolder>> held_folder(const std::string& folder)
    {
        if (folder.empty())
            return std::nullopt;
        const auto found = held_.find(folder.ends_with('/') ? folder : folder + '/');
        if (found == held_.end())
            return std::nullopt;
        auto held = found->second.lock();
        if (!held) {
            held_.erase(found);
            return std::nullopt;
        }
        return held;
    }

    At at(const std::string& path)
    {
        const std::string folder = folder_part(path, '/');
        if (folder.empty() || folder.size() == path.size())
            return At{AT_FDCWD, path, nullptr};
        if (auto held = held_folder(folder)) {
            const int fd = (*held)->fd;
            return At{fd, path.substr(folder.size()), std::move(*held)};
        }
        return At{AT_FDCWD, path, nullptr};
    }

    static Error changed(const std::string& path, std::string why)
    {
        return Error{"replace", path, std::move(why), ErrorKind::changed};
    }

    std::map<std::string, std::weak_ptr<OpenFolder>> held_;
};

}  // namespace

FileSystem& native_file_system()
{
    static PosixFileSystem fs;
    return fs;
}

}  // namespace cfq
