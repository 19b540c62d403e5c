// The kept Zorvan folder on POSIX: one small file in the XDG config folder, replaced whole.
#include "platform/settings.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/run_as_root_posix.h"

namespace cfq {
namespace {

constexpr const char* file_name = "zorvan-folder";
// A folder path is far shorter; a longer file is not one this program wrote.
constexpr std::size_t most = 64 * 1024;

bool make_folders(const std::string& folder)
{
    // Each missing folder is made for the user alone, as the XDG folders are.
    for (std::size_t at = folder.find('/', 1);; at = folder.find('/', at + 1)) {
        const std::string part = folder.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (at == std::string::npos)
            return true;
    }
}

bool write_all(int fd, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

Settings Settings::user()
{
    // The XDG rule: a relative XDG_CONFIG_HOME is to be ignored.
    const char* config = ::getenv("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/')
        return Settings(std::string(config) + "/cfq-installer");
    const char* home = ::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return Settings(std::string(home) + "/.config/cfq-installer");
    return Settings(std::string());
}

std::optional<std::string> Settings::zorvan_folder() const
{
    if (place_.empty())
        return std::nullopt;
    const int fd = ::open((place_ + "/" + file_name).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat status {};
    std::string bytes;
    bool whole = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    char buffer[4096];
    while (whole) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            break;
        whole = got > 0 && bytes.size() + static_cast<std::size_t>(got) <= most;
        if (whole)
            bytes.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    // The folder and one line end: anything else was not written here.
    if (!whole || bytes.size() < 2 || bytes.back() != '\n' || bytes.find('\0') != std::string::npos)
        return std::nullopt;
    bytes.pop_back();
    if (bytes.front() != '/')
        return std::nullopt;
    return bytes;
}

bool Settings::keep_zorvan_folder(const std::string& folder) const
{
    // Root keeps nothing in another account's home: the file and its folders would be root's.
    if (place_.empty() || folder.find('\0') != std::string::npos ||
        as_root_in_anothers_folder(place_) || !make_folders(place_))
        return false;
    // Written beside and renamed over, so the file is always the old folder or the new one.
    std::string temp = place_ + "/." + file_name + "-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0)
        return false;
    const bool written = write_all(fd, folder + "\n") && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || ::rename(temp.c_str(), (place_ + "/" + file_name).c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    const int dir = ::open(place_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::string Settings::where() const
{
    return place_.empty() ? std::string("nowhere (no home folder is known)")
                          : place_ + "/" + file_name;
}

}  // namespace cfq
