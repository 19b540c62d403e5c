// A folder on a FAT file system, as on a USB stick: an image made by mkfs.fat and mounted
// through FUSE by fusefat (a loop mount of vfat is refused here). FAT has no Unix permissions:
// fchmod says "Function not implemented" there.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace cfq::test {

class FatFolder {
  public:
    // Makes an image of the given size at image and mounts it at `at`, an empty folder.
    FatFolder(const std::string& image, const std::string& at, unsigned kib) : at_(at)
    {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            skip_ = "/dev/fuse is missing or not open to this user, so no FUSE mount can be made";
            return;
        }
        const std::string log = image + ".log";
        if (run({"mkfs.fat", "-C", image, std::to_string(kib)}, log) != 0)
            error_ = "mkfs.fat (package dosfstools) could not make " + image + ": " + read(log);
        else if (run({"fusefat", "-o", "rw+", image, at}, log) != 0 || !on_fuse(at))
            error_ = "fusefat (package fusefat) could not mount " + image + ": " + read(log);
        else
            mounted_ = true;
    }
    ~FatFolder()
    {
        if (mounted_ && run({"fusermount", "-u", at_}, "/dev/null") != 0)
            ::umount2(at_.c_str(), MNT_DETACH);
    }
    FatFolder(const FatFolder&) = delete;
    FatFolder& operator=(const FatFolder&) = delete;

    // Why the folder cannot be had here at all, when that is so: the test is skipped.
    const std::string& skip() const { return skip_; }
    // What went wrong where it should have worked: the test fails.
    const std::string& error() const { return error_; }

  private:
    // Runs a program found on the path, its output into the file log, and gives its exit
    // status.
    static int run(std::vector<std::string> arguments, const std::string& log)
    {
        std::vector<char*> argv;
        for (auto& argument : arguments)
            argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return -1;
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
            return -1;
        return WEXITSTATUS(status);
    }

    // fusefat can exit 0 without mounting.
    static bool on_fuse(const std::string& path)
    {
        struct statfs info {};
        return ::statfs(path.c_str(), &info) == 0 && info.f_type == 0x65735546;  // FUSE
    }

    static std::string read(const std::string& path)
    {
        std::ifstream in(path);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::string at_;
    std::string skip_;
    std::string error_;
    bool mounted_ = false;
};

}  // namespace cfq::test

#define CFQ_REQUIRE_FAT(folder)                                                                    \
    do {                                                                                           \
        if (!(folder).skip().empty())                                                              \
            GTEST_SKIP() << (folder).skip();                                                       \
        ASSERT_EQ((folder).error(), "");                                                           \
    } while (false)
