// Whether the program runs as root on behalf of another account: sudo, sudo -E and pkexec keep
// that account's HOME, and what root made there (its settings, its trash) would be root's, out of
// the account's reach.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace cfq {

// True when running as root and the folder at path, or the nearest one above it that exists,
// belongs to another account.
inline bool as_root_in_anothers_folder(std::string path)
{
    if (::geteuid() != 0 || path.empty() || path.front() != '/')
        return false;
    for (;;) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0)
            return info.st_uid != 0;
        if (errno != ENOENT || path == "/")
            return false;
        const auto last = path.rfind('/');
        path = last == 0 ? "/" : path.substr(0, last);
    }
}

}  // namespace cfq
