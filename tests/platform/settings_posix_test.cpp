// The kept Zorvan folder on POSIX: where it is, and that only a file it wrote is read back.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "platform/settings.h"
#include "support/sandbox.h"
#include "support/variable.h"

namespace cfq {
namespace {

using test::Variable;

TEST(PosixSettings, AreInTheXdgConfigFolderOrElseUnderHome)
{
    const struct {
        const char* config;
        const char* home;
        std::string where;
    } cases[] = {
        {"/c", "/h", "/c/cfq-installer/zorvan-folder"},
        {nullptr, "/h", "/h/.config/cfq-installer/zorvan-folder"},
        {"relative", "/h", "/h/.config/cfq-installer/zorvan-folder"},  // XDG says: ignore it
        {"", "/h", "/h/.config/cfq-installer/zorvan-folder"},
        {nullptr, nullptr, "nowhere (no home folder is known)"},
    };
    for (const auto& c : cases) {
        const Variable config("XDG_CONFIG_HOME", c.config);
        const Variable home("HOME", c.home);
        EXPECT_EQ(Settings::user().where(), c.where) << (c.config ? c.config : "(unset)");
    }
    const Variable config("XDG_CONFIG_HOME", nullptr);
    const Variable home("HOME", nullptr);
    EXPECT_FALSE(Settings::user().keep_zorvan_folder("/z/"));
    EXPECT_EQ(Settings::user().zorvan_folder(), std::nullopt);
}

TEST(PosixSettings, KeepsTheFolderWholeAndReadsBackOnlyWhatItWrote)
{
    test::Sandbox box;
    const Settings settings(box.path("a/b/cfq-installer"));
    EXPECT_EQ(settings.zorvan_folder(), std::nullopt);
    ASSERT_TRUE(settings.keep_zorvan_folder("/home/u/Zorvan \xce\xa9/"));
    EXPECT_EQ(settings.zorvan_folder(), std::optional<std::string>("/home/u/Zorvan \xce\xa9/"));
    ASSERT_TRUE(settings.keep_zorvan_folder("/other/"));
    EXPECT_EQ(box.snapshot("a"), (std::map<std::string, std::string>{
                                     {"a/b/cfq-installer/zorvan-folder", "/other/\n"}}));
    struct stat info {};
    ASSERT_EQ(::stat(box.path("a/b").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // What this program did not write is not taken: no line end, a relative text, a NUL, too
    // long, a folder, a pipe that no one writes to, a device.
    const std::string file = box.path("a/b/cfq-installer/zorvan-folder");
    for (const std::string& bytes :
         {std::string("/z/"), std::string("z/\n"), std::string("/z\0/\n", 5), std::string("\n"),
          "/" + std::string(70000, 'z') + "/\n"}) {
        box.write("a/b/cfq-installer/zorvan-folder", bytes);
        EXPECT_EQ(settings.zorvan_folder(), std::nullopt) << bytes.size();
    }
    ::unlink(file.c_str());
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(settings.zorvan_folder(), std::nullopt);
    ::unlink(file.c_str());
    ASSERT_EQ(::symlink("/dev/zero", file.c_str()), 0);
    EXPECT_EQ(settings.zorvan_folder(), std::nullopt);
    ::unlink(file.c_str());
    ASSERT_EQ(::mkdir(file.c_str(), 0700), 0);
    EXPECT_EQ(settings.zorvan_folder(), std::nullopt);
    EXPECT_FALSE(settings.keep_zorvan_folder("/z/"));  // a folder in the way is not replaced
    EXPECT_FALSE(settings.keep_zorvan_folder(std::string("/z\0/", 4)));
}

}  // namespace
}  // namespace cfq
