// The freedesktop trash: an info file made first and exclusively, which reserves the name and
// says where the file came from, then the file itself under the same name.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/file_system.h"
#include "platform/trash.h"

namespace cfq {
namespace {

Error trash_error(const std::string& path, int code)
{
    return Error{"put into the trash", path, std::strerror(code), ErrorKind::failed};
}

Error trash_error(const std::string& path, const char* reason)
{
    return Error{"put into the trash", path, reason, ErrorKind::failed};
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

// A folder of ours that no one else could have slipped a link under: a real folder we own.
bool own_folder(const std::string& folder)
{
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid();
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
// with the sticky bit), else $topdir/.Trash-$uid.
std::optional<std::string> volume_trash(const std::string& top)
{
    const std::string uid = std::to_string(::getuid());
    const std::string shared = joined(top, ".Trash");
    struct stat info {};
    if (::lstat(shared.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX)) {
        const std::string mine = shared + "/" + uid;
        if ((::mkdir(mine.c_str(), 0700) == 0 || errno == EEXIST) && own_folder(mine))
            return mine;
    }
    const std::string mine = joined(top, ".Trash-" + uid);
    if ((::mkdir(mine.c_str(), 0700) == 0 || errno == EEXIST) && own_folder(mine))
        return mine;
    return std::nullopt;
}

// Every byte but the unreserved ones and "/" as %XX.
std::string url_escaped(const std::string& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
            c == '/') {
            escaped += c;
        } else {
            escaped += '%';
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0xF];
        }
    }
    return escaped;
}

std::string deletion_date()
{
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The name of the n-th try: "x.bkg", then "x.2.bkg", "x.3.bkg", ...
std::string candidate(const std::string& name, unsigned n)
{
    if (n == 1)
        return name;
    const auto dot = name.rfind('.');
    const auto stem = dot == 0 || dot == std::string::npos ? name.size() : dot;
    return name.substr(0, stem) + "." + std::to_string(n) + name.substr(stem);
}

bool write_all(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

bool flush_folder(const std::string& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool flushed = ::fsync(fd) == 0;
    ::close(fd);
    return flushed;
}

// Where links are not to be had: FAT says EPERM, others ENOTSUP or EMLINK.
bool without_links(int code)
{
    return code == EPERM || code == ENOTSUP || code == EOPNOTSUPP || code == EMLINK ||
           code == ENOSYS;
}

// Moves from to to unless to exists.
int move_without_replacing(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return errno;
    // The file system cannot be asked; the info file has reserved the name all the same.
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0)
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

}  // namespace

Result<TrashEntry> put_in_trash(const std::string& path, bool keep_in_place)
{
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0) {
        Error error = trash_error(path, errno);
        if (errno == ENOENT)
            error.kind = ErrorKind::not_found;
        return error;
    }
    if (!S_ISREG(file.st_mode))
        return trash_error(path, "not a regular file");

    // The folder's real path, so that the info file says where the file is for anyone.
    const std::string name = path.substr(path.rfind('/') + 1);
    const std::string given_folder = folder_part(path, '/');
    char real[PATH_MAX];
    if (::realpath(given_folder.empty() ? "." : given_folder.c_str(), real) == nullptr)
        return trash_error(path, errno);
    const std::string folder = real;
    const std::string full = joined(folder, name);

    std::string trash = home_trash();
    std::string recorded = full;
    if (device_of(trash) != file.st_dev) {
        const std::string top = top_of_volume(folder, file.st_dev);
        const auto found = volume_trash(top);
        if (!found)
            return trash_error(path, "its volume has no trash that this user may use");
        trash = *found;
        // A volume's trash records paths from the volume's top, which stay right wherever it
        // is mounted next.
        recorded = top == "/" ? full.substr(1) : full.substr(top.size() + 1);
    }
    const std::string files = trash + "/files";
    const std::string infos = trash + "/info";
    if (!make_folders(files) || !make_folders(infos))
        return trash_error(trash, errno != 0 ? errno : ENOTDIR);

    const std::string info_text =
        "[Trash Info]\nPath=" + url_escaped(recorded) + "\nDeletionDate=" + deletion_date() + "\n";
    for (unsigned n = 1; n < 10000; ++n) {
        const std::string entry = candidate(name, n);
        const std::string info = infos + "/" + entry + ".trashinfo";
        const std::string kept = files + "/" + entry;
        const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return trash_error(info, errno);
        }
        const bool written = write_all(fd, info_text) && ::fsync(fd) == 0;
        const int write_code = errno;
        ::close(fd);
        auto give_up = [&](int code) -> Result<TrashEntry> {
            ::unlink(info.c_str());
            return trash_error(path, code);
        };
        if (!written || !flush_folder(infos))
            return give_up(written ? errno : write_code);

        // The name is ours now; a file of that name without an info file is somebody else's.
        struct stat taken {};
        if (::lstat(kept.c_str(), &taken) == 0) {
            ::unlink(info.c_str());
            continue;
        }
        Trashed how = Trashed::linked;
        int code = keep_in_place && ::link(path.c_str(), kept.c_str()) == 0 ? 0 : errno;
        if (!keep_in_place || without_links(code)) {
            how = Trashed::moved;
            code = move_without_replacing(path, kept);
        }
        if (code == EEXIST) {
            ::unlink(info.c_str());
            continue;
        }
        if (code != 0)
            return give_up(code);
        // A second link that may not be on disk cannot be counted on: the entry goes again, and
        // the file is replaced as where there is no trash. A moved file is in the trash
        // whatever its folders say.
        if (!flush_folder(files) || (how == Trashed::moved && !flush_folder(folder))) {
            if (how == Trashed::linked) {
                const int flush_error = errno;
                ::unlink(kept.c_str());
                ::unlink(info.c_str());
                return trash_error(path, flush_error);
            }
        }
        return TrashEntry{how, kept, info};
    }
    return trash_error(path, EEXIST);
}

bool trash_takes(const std::string& path)
{
    struct stat file {};
    if (::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode))
        return false;
    if (device_of(home_trash()) == file.st_dev)
        return true;
    const std::string given_folder = folder_part(path, '/');
    char real[PATH_MAX];
    if (::realpath(given_folder.empty() ? "." : given_folder.c_str(), real) == nullptr)
        return false;
    const auto trash = volume_trash(top_of_volume(real, file.st_dev));
    return trash && ::access(trash->c_str(), W_OK) == 0;
}

}  // namespace cfq
