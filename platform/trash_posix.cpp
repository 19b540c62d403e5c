// The freedesktop trash's folders: which one takes a file, made where missing and walked by
// folder handles, so that no link another user slipped in leads the files elsewhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/run_as_root_posix.h"
#include "platform/trash.h"

namespace cfq {
namespace {

Error trash_error(const std::string& path, int code)
{
    return Error{"put into the trash", path, std::strerror(code),
                 code == ENOENT || code == ENOTDIR ? ErrorKind::not_found : ErrorKind::failed};
}

std::string parent_of(const std::string& folder)
{
    const auto last = folder.rfind('/');
    return last == 0 || last == std::string::npos ? "/" : folder.substr(0, last);
}

std::string joined(const std::string& folder, const std::string& name)
{
    return folder == "/" ? "/" + name : folder + "/" + name;
}

// The device of path, or of the nearest folder above it that exists.
std::optional<dev_t> device_of(std::string path)
{
    for (;;) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0)
            return info.st_dev;
        if (errno != ENOENT || path == "/")
            return std::nullopt;
        path = parent_of(path);
    }
}

// The mount a name is on, not following a link: two mounts of one file system share its device,
// yet a link or a rename from one to the other fails as across file systems.
std::optional<std::uint64_t> mount_of(int at, const std::string& path)
{
    struct statx info {};
    if (::statx(at, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &info) != 0 ||
        (info.stx_mask & STATX_MNT_ID) == 0)
        return std::nullopt;
    return info.stx_mnt_id;
}

// Makes folder and those above it that are missing, private to the user as the trash is.
bool make_folders(const std::string& folder)
{
    struct stat info {};
    if (::stat(folder.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode);
    if (folder != "/" && !make_folders(parent_of(folder)))
        return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

class Handle {
  public:
    explicit Handle(int fd = -1) : fd_(fd) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

  private:
    int fd_;
};

// The folder name within the folder at, opened without following a link.
int folder_at(int at, const char* name)
{
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A trash folder this program made: the folder it was made in (held open, so that a link put
// in that folder's place later leads nowhere), its name there, and what it is.
struct Made {
    int parent;
    std::string name;
    dev_t device;
    ino_t node;
};

std::mutex made_lock;
std::vector<Made> made;

// Notes the folder name just made within at, so that it can go again, whatever fails next.
void note_made(int at, const char* name)
{
    struct stat info {};
    if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    const int parent = ::fcntl(at, F_DUPFD_CLOEXEC, 0);
    if (parent < 0)
        return;
    const std::lock_guard hold(made_lock);
    made.push_back({parent, name, info.st_dev, info.st_ino});
}

// The folder name within at, made where missing, private, and only if it is the user's own.
int own_folder_at(int at, const char* name)
{
    if (::mkdirat(at, name, 0700) == 0)
        note_made(at, name);
    else if (errno != EEXIST)
        return -1;
    const int fd = folder_at(at, name);
    struct stat info {};
    if (fd >= 0 && (::fstat(fd, &info) != 0 || info.st_uid != ::getuid())) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// A folder this user may write in, not only one it owns: a read-only mount takes nothing.
bool writable(const Handle& folder)
{
    return folder.ok() && ::faccessat(folder.fd(), ".", W_OK, AT_EACCESS) == 0;
}

// The trash folder name within at, with its "files" and "info", all the user's own and open to
// new names.
bool own_trash_at(int at, const char* name)
{
    const Handle trash(own_folder_at(at, name));
    return trash.ok() && writable(Handle(own_folder_at(trash.fd(), "files"))) &&
           writable(Handle(own_folder_at(trash.fd(), "info")));
}

std::string home_trash()
{
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/')
        return joined(data, "Trash");
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : "") + "/.local/share/Trash";
}

// The top folder of the volume that holds folder: the last one up on the same device.
std::string top_of_volume(std::string folder, dev_t device)
{
    while (folder != "/") {
        struct stat info {};
        const std::string up = parent_of(folder);
        if (::stat(up.c_str(), &info) != 0 || info.st_dev != device)
            break;
        folder = up;
    }
    return folder;
}

// The volume's trash: $topdir/.Trash/$uid when the administrator made .Trash (a real folder

// The volume's trash: $top/.Trash/$uid where the administrator made .Trash (a real folder of
// root's with the sticky bit, so that no one else can take the user's folder away), else
// $top/.Trash-$uid.
std::optional<std::string> volume_trash(const std::string& top)
{
    const std::string uid = std::to_string(::getuid());
    const Handle volume(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!volume.ok())
        return std::nullopt;
    const Handle shared(folder_at(volume.fd(), ".Trash"));
    struct stat info {};
    if (shared.ok() && ::fstat(shared.fd(), &info) == 0 && info.st_uid == 0 &&
        (info.st_mode & S_ISVTX) && own_trash_at(shared.fd(), uid.c_str()))
        return joined(top, ".Trash/" + uid);
    const std::string mine = ".Trash-" + uid;
    if (own_trash_at(volume.fd(), mine.c_str()))
        return joined(top, mine);
    return std::nullopt;
}

// The trash for a file of the given name, where its info file's name fits in the trash's info
// folder: else no entry could be made, and the file is asked about as one no trash takes.
Result<TrashFolder> fitting(TrashFolder trash, const std::string& path, const std::string& name)
{
    const long longest = ::pathconf(joined(trash.folder, "info").c_str(), _PC_NAME_MAX);
    trash.longest_name = longest > 0 ? static_cast<std::size_t>(longest) : NAME_MAX;
    if (name.size() + std::strlen(".trashinfo") > trash.longest_name)
        return Error{"put into the trash", path,
                     "its name is too long for the trash's note of where it came from",
                     ErrorKind::failed};
    return trash;
}

}  // namespace

Result<TrashFolder> freedesktop_trash_folder(const std::string& path)
{
    return freedesktop_trash_folder(path, -1);
}

Result<TrashFolder> freedesktop_trash_folder(const std::string& path, int held_folder)
{
    const std::string name = path.substr(path.rfind('/') + 1);
    const int at = held_folder >= 0 ? held_folder : AT_FDCWD;
    const std::string at_name = held_folder >= 0 ? name : path;
    struct stat file {};
    if (::fstatat(at, at_name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0)
        return trash_error(path, errno);
    // A link or a named pipe goes as it is, as a rename or a second link carries it.
    if (!S_ISREG(file.st_mode) && !S_ISLNK(file.st_mode) && !S_ISFIFO(file.st_mode))
        return Error{"put into the trash", path, "not a regular file", ErrorKind::not_regular};

    // The folder's real path, so that the info file says where the file is for anyone: for a
    // held folder, where it is now, as the system knows its open folder.
    const std::string given_folder = folder_part(path, '/');
    char real[PATH_MAX];
    if (held_folder >= 0) {
        const std::string link = "/proc/self/fd/" + std::to_string(held_folder);
        const ssize_t length = ::readlink(link.c_str(), real, sizeof real - 1);
        if (length <= 0 || real[0] != '/')
            return trash_error(path, length < 0 ? errno : ENOENT);
        real[length] = '\0';
    } else if (::realpath(given_folder.empty() ? "." : given_folder.c_str(), real) == nullptr) {
        return trash_error(path, errno);
    }
    const std::string folder = real;
    const std::string full = joined(folder, name);

    const std::string home = home_trash();
    // Run as root for another account, no trash takes the account's file: its home's trash
    // would be made root's, and root's own volume trash (.Trash-0) is one it cannot open.
    if (as_root_in_anothers_folder(home) || (::geteuid() == 0 && file.st_uid != 0))
        return Error{"put into the trash", path,
                     "run as root, the installer keeps no file in a trash the file's owner can "
                     "open",
                     ErrorKind::failed};
    if (device_of(home) == file.st_dev) {
        const std::string data = parent_of(home);
        const Handle above(
            make_folders(data) ? ::open(data.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1);
        if (!above.ok() || !own_trash_at(above.fd(), "Trash"))
            return trash_error(home, errno != 0 ? errno : ENOTDIR);
        // From another mount (a bind mount) the trash can take only a copy, which needs the
        // file's bytes: a link or a named pipe cannot go, nor a file this user may not read.
        const auto from = mount_of(at, at_name);
        const auto to = mount_of(AT_FDCWD, joined(home, "files"));
        if (from && to && *from != *to) {
            if (!S_ISREG(file.st_mode))
                return Error{"put into the trash", path,
                             "it is on another mount than the trash, which could only copy it",
                             ErrorKind::failed};
            if (::faccessat(at, at_name.c_str(), R_OK, AT_EACCESS) != 0)
                return trash_error(path, errno);
        }
        return fitting(TrashFolder{home, full}, path, name);
    }
    const std::string top = top_of_volume(folder, file.st_dev);
    const auto trash = volume_trash(top);
    if (!trash)
        return Error{"put into the trash", path, "its volume has no trash that this user may use",
                     ErrorKind::failed};
    // A volume's trash records paths from the volume's top, which stay right wherever it is
    // mounted next.
    return fitting(TrashFolder{*trash, top == "/" ? full.substr(1) : full.substr(top.size() + 1)},
                   path, name);
}

void remove_trash_folders_made()
{
    const std::lock_guard hold(made_lock);
    // Newest first: a trash's files and info before the trash folder that holds them.
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) {
        struct stat info {};
        // Only the very folder made, still empty (the removal refuses any other): never a link
        // or another folder put under its name since, nor what it leads to.
        if (::fstatat(folder->parent, folder->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(info.st_mode) && info.st_dev == folder->device && info.st_ino == folder->node)
            (void)::unlinkat(folder->parent, folder->name.c_str(), AT_REMOVEDIR);
        ::close(folder->parent);
    }
    made.clear();
}

// The same walk as the trash makes, so that the answer is the trash's own: a home trash this user
// may not write takes nothing either. It may make the trash's empty folders.
bool trash_takes(const std::string& path) { return freedesktop_trash_folder(path).ok(); }

bool trash_takes(const std::string& path, int held_folder)
{
    return freedesktop_trash_folder(path, held_folder).ok();
}

}  // namespace cfq
