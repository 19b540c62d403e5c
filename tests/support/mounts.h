// Real file-system faults for tests: a tiny tmpfs that fills up, and a read-only view of a
// folder. Both need root, as CI has, or a user namespace of their own (tests/support/
// in-mount-namespace runs the tests in one where the machine allows); without either a test says
// so and is skipped.
#pragma once

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace cfq::test {

class Mount {
  public:
    static Mount tmpfs(const std::string& at, std::size_t bytes)
    {
        const std::string options = "size=" + std::to_string(bytes);
        return Mount(at, ::mount("tmpfs", at.c_str(), "tmpfs", 0, options.c_str()));
    }

    // Shows folder `from` at `at` as well: the same file system, but a rename between the two
    // mounts fails as across file systems.
    static Mount bind(const std::string& from, const std::string& at)
    {
        return Mount(at, ::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr));
    }

    // Shows folder `from` read-only at `at`.
    static Mount read_only(const std::string& from, const std::string& at)
    {
        if (::mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return Mount(at, -1);
        Mount mount(at, 0);
        if (::mount(nullptr, at.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            mount.error_ = std::strerror(errno);
        return mount;
    }

    Mount(Mount&& other) noexcept : at_(std::move(other.at_)), error_(std::move(other.error_))
    {
        other.at_.clear();
    }
    Mount(const Mount&) = delete;
    Mount& operator=(const Mount&) = delete;
    ~Mount()
    {
        if (!at_.empty())
            ::umount2(at_.c_str(), MNT_DETACH);
    }

    bool ok() const { return error_.empty(); }
    // Why the mount could not be made, for the skip message.
    const std::string& error() const { return error_; }

  private:
    Mount(std::string at, int result) : at_(std::move(at))
    {
        if (result != 0) {
            error_ = std::strerror(errno);
            at_.clear();
        }
    }

    std::string at_;
    std::string error_;
};

}  // namespace cfq::test

#define CFQ_REQUIRE_MOUNT(mount)                                                                   \
    do {                                                                                           \
        if (!(mount).ok())                                                                         \
            GTEST_SKIP() << "needs root or a user namespace to mount a test file system: "         \
                         << (mount).error();                                                       \
    } while (false)
