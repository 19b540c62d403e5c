// Run as root in another account's home (as sudo, sudo -E and pkexec leave HOME): nothing is
// made in that home, no trash the account cannot open takes its files, and every installed file
// is the account's, as the downloaded file it stands for was.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/install/install.h"
#include "platform/settings.h"
#include "support/download.h"
#include "support/root.h"
#include "support/second_file_system.h"
#include "support/variable.h"

namespace cfq {
namespace {

using test::Files;

// Another account than root's, by number: none need exist by name.
constexpr uid_t user = 65534;
constexpr gid_t group = 65534;

using test::Variable;

void give(const std::string& path) { ASSERT_EQ(::lchown(path.c_str(), user, group), 0) << path; }

std::pair<uid_t, gid_t> owner_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return {info.st_uid, info.st_gid};
}

// Everything below folder, folders too.
std::size_t entries_below(const std::string& folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::recursive_directory_iterator(folder))
        ++n;
    return n;
}

class AsRoot : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!test::acts_as_root())
            GTEST_SKIP() << "needs root";
    }
};

TEST_F(AsRoot, InAnotherAccountsHomeEveryInstalledFileIsTheAccountsAndNothingIsMadeInTheHome)
{
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "from another file system" : "within one file system");
        test::Download download;
        const test::Sandbox& box = download.box;
        std::shared_ptr<void> mounted;
        if (across) {
            std::string why_not;
            mounted = test::second_file_system(box.path("download"), why_not);
            if (!mounted) {
                ADD_FAILURE() << why_not;
                continue;
            }
        }
        box.make_folder("home");
        for (const auto& [name, bytes] :
             Files{{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "g"}, {"r.bk6", "6"}}) {
            box.write("download/" + name, bytes);
            give(box.path("download/" + name));
        }
        for (const char* folder : {"home", "download", "zorvan"})
            give(box.path(folder));
        // The home the account's session gave: nothing of the tests' own data home.
        const Variable home("HOME", box.path("home").c_str());
        const Variable data("XDG_DATA_HOME", nullptr);
        const Variable config("XDG_CONFIG_HOME", nullptr);

        const auto report = install(native_file_system(), download.request("r.cf6"));
        EXPECT_TRUE(report.rewritten) << report.rewrite_problem;
        for (const auto& file : report.files)
            EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
        for (const char* name : {"r.cf6", "r.bkg", "r.bk6"})
            EXPECT_EQ(owner_of(box.path(std::string("zorvan/") + name)), std::pair(user, group))
                << name;
        EXPECT_EQ(box.read("zorvan/r.cf6"), "P\r\nQ\r\n");

        // The window keeps the folder of an install that put everything in place: not here.
        EXPECT_FALSE(Settings::user().keep_zorvan_folder(box.folder("zorvan")));
        EXPECT_EQ(entries_below(box.path("home")), 0u);
    }
}

// Neither the home's trash, which root would make root's, nor root's own trash of a volume
// (.Trash-0), which the account cannot open, takes the account's file: the user is asked.
TEST_F(AsRoot, NoTrashTheAccountCannotOpenTakesItsFilesSoTheUserIsAsked)
{
    const struct {
        bool users_home;  // else root's own, as after sudo -H
        bool own_volume;  // the Zorvan folder on a volume of its own
    } cases[] = {{true, false}, {true, true}, {false, true}};
    for (const auto [users_home, own_volume] : cases) {
        SCOPED_TRACE(std::string(users_home ? "the account's home" : "root's home") + ", " +
                     (own_volume ? "the Zorvan folder on a volume of its own"
                                 : "the Zorvan folder on the home's volume"));
        test::Download download(Files{{"r.cf6", "A\r\nB\r\n"}});
        const test::Sandbox& box = download.box;
        std::shared_ptr<void> mounted;
        if (own_volume) {
            std::string why_not;
            mounted = test::second_file_system(box.path("zorvan"), why_not);
            if (!mounted) {
                ADD_FAILURE() << why_not;
                continue;
            }
        }
        box.make_folder("home");
        box.write("zorvan/r.cf6", "older");
        for (const char* path : {"download", "zorvan", "download/r.cf6", "zorvan/r.cf6"})
            give(box.path(path));
        if (users_home)
            give(box.path("home"));
        const Variable home("HOME", box.path("home").c_str());
        const Variable data("XDG_DATA_HOME", nullptr);

        const auto before = box.snapshot();
        auto request = download.request("r.cf6");
        const auto asked = install(native_file_system(), request);
        EXPECT_EQ(asked.to_delete, std::vector<std::string>{box.path("zorvan/r.cf6")});
        EXPECT_EQ(box.snapshot(), before);
        EXPECT_EQ(entries_below(box.path("home")), 0u);

        // Yes: the older file goes for good, and no trash is made in the home or the volume.
        request.may_delete = asked.to_delete;
        const auto report = install(native_file_system(), request);
        EXPECT_TRUE(report.to_delete.empty());
        EXPECT_EQ(report.files.at(0).state, FileState::installed) << report.files.at(0).reason;
        EXPECT_EQ(box.read("zorvan/r.cf6"), "P\r\nQ\r\n");
        EXPECT_EQ(entries_below(box.path("home")), 0u);
        EXPECT_FALSE(std::filesystem::exists(box.path("zorvan/.Trash-0")));
    }
}

}  // namespace
}  // namespace cfq
