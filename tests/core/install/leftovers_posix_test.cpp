// The temporary files of a stopped run, removed by the next install unless another running
// instance holds them: that instance is a real second process.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/install/install_fixture.h"
#include "platform/temp_name.h"

namespace cfq {
namespace {

using test::Files;
using test::Install;

// A process that makes a temporary file beside target, as an install does, and keeps it in use
// until it is destroyed.
class OtherInstance {
  public:
    explicit OtherInstance(const std::string& target)
    {
        int made[2];
        int release[2];
        if (::pipe(made) != 0 || ::pipe(release) != 0)
            throw std::runtime_error("no pipe");
        child_ = ::fork();
        if (child_ == 0) {
            ::close(made[0]);
            ::close(release[1]);
            auto temp = native_file_system().create_temp(target, target);
            const std::string made_path = temp ? temp->path : std::string();
            (void)!::write(made[1], made_path.data(), made_path.size());
            ::close(made[1]);
            char c;
            (void)!::read(release[0], &c, 1);  // returns when the parent closes its end
            ::_exit(0);
        }
        ::close(made[1]);
        ::close(release[0]);
        release_ = release[1];
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(made[0], buffer, sizeof buffer)) > 0)
            path.append(buffer, static_cast<std::size_t>(got));
        ::close(made[0]);
    }
    ~OtherInstance()
    {
        ::close(release_);
        int status = 0;
        ::waitpid(child_, &status, 0);
    }
    OtherInstance(const OtherInstance&) = delete;
    OtherInstance& operator=(const OtherInstance&) = delete;

    std::string path;

  private:
    pid_t child_ = -1;
    int release_ = -1;
};

// A temporary file as a run that was stopped leaves it: made, written, and no longer held.
std::string left_by_a_stopped_run(const std::string& target)
{
    auto temp = native_file_system().create_temp(target, target);
    EXPECT_TRUE(temp.ok());
    EXPECT_TRUE(temp->file->write("part of the file").ok());
    return temp->path;
}

std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST_F(Install, RemovesOnlyTheLeftoversNoRunningInstanceHolds)
{
    box.write("download/x.cf5", "A\r\nB\r\n");
    box.write("download/x.bkg", "g");
    const std::string stale[] = {
        left_by_a_stopped_run(box.path("download/x.cf5")),  // a rewrite
        left_by_a_stopped_run(box.path("zorvan/x.cf5")),    // copies
        left_by_a_stopped_run(box.path("zorvan/x.bkg")),
    };
    OtherInstance other(box.path("zorvan/x.bkg"));
    ASSERT_TRUE(is_temp_name_for(name_of(other.path), "x.bkg")) << other.path;
    const std::string other_file = left_by_a_stopped_run(box.path("zorvan/y.bkg"));
    const Files unrelated = {
        {"download/.hidden", "h"},
        {"zorvan/.cfq-settings", "s"},
        {"zorvan/" + temp_name_stem("x.bkg") + "abc", "short"},
    };
    for (const auto& [name, bytes] : unrelated)
        box.write(name, bytes);

    const auto report = run(request("x.cf5"));
    for (const auto& path : stale)
        EXPECT_FALSE(box.exists(path)) << path;
    EXPECT_TRUE(box.exists(other.path)) << "held by another instance";
    EXPECT_TRUE(box.exists(other_file)) << "for a file not being installed";
    for (const auto& [name, bytes] : unrelated)
        EXPECT_EQ(box.read(name), bytes);
    EXPECT_EQ(report.files.at(0).state, FileState::installed);
    EXPECT_EQ(report.files.at(1).state, FileState::installed);
}

TEST(PosixFileSystem, ATemporaryFileStaysInUseUntilItsRunLetsGo)
{
    test::Sandbox box;
    auto& fs = native_file_system();
    OtherInstance other(box.path("x.cfq"));  // first, so that it inherits none of ours
    auto temp = fs.create_temp(box.path("x.cfq"), "");
    ASSERT_TRUE(temp.ok());
    auto closed = temp->file->close();  // as before the rename: the file stays in use
    ASSERT_TRUE(closed.ok());
    const auto busy = fs.remove_leftover(temp->path);
    ASSERT_TRUE(busy.ok()) << describe(busy.error());
    EXPECT_FALSE(*busy);
    EXPECT_TRUE(box.exists(name_of(temp->path)));
    temp->in_use.reset();
    const auto removed = fs.remove_leftover(temp->path);
    ASSERT_TRUE(removed.ok());
    EXPECT_TRUE(*removed);
    EXPECT_FALSE(box.exists(name_of(temp->path)));
    EXPECT_FALSE(*fs.remove_leftover(other.path));
}

}  // namespace
}  // namespace cfq
