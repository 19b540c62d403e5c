// The permissions a downloaded file takes from the file it replaces: the permission bits only,
// never set-user-ID, set-group-ID or sticky (as root, a root-owned set-user-ID file would
// otherwise come back holding downloaded content), read and set without following a link. Within
// one file system the file is renamed, across two (a tmpfs) it is copied; both are tried.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "core/install/install_fixture.h"
#include "support/second_file_system.h"

namespace cfq {
namespace {

using test::Install;

mode_t mode_of(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

TEST_F(Install, TheReplacingFileTakesOnlyThePermissionBitsOfTheReplacedOne)
{
    const struct {
        mode_t replaced;
        mode_t installed;
    } cases[] = {
        {04755, 0755}, {02775, 0775}, {01644, 0644}, {06777, 0777}, {07640, 0640}, {0604, 0604},
    };
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "across file systems" : "within one file system");
        std::string why_not;
        std::shared_ptr<void> other;
        if (across) {
            box.make_folder("usb");
            other = test::second_file_system(box.path("usb"), why_not);
            if (!other)
                GTEST_SKIP() << why_not;
        }
        const std::string zorvan = across ? "usb" : "zorvan";
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.replaced));
            box.write("download/x.cf5", "A\r\nB\r\n");
            box.write("download/x.bkg", "g");
            ::chmod(box.path("download/x.bkg").c_str(), 0600);
            box.write(zorvan + "/x.bkg", "older");
            ASSERT_EQ(::chmod(box.path(zorvan + "/x.bkg").c_str(), c.replaced), 0);
            ASSERT_EQ(mode_of(box.path(zorvan + "/x.bkg")), c.replaced);
            const auto report = run(request("x.cf5", box.path(zorvan)));
            for (const auto& file : report.files)
                ASSERT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
            EXPECT_EQ(box.read(zorvan + "/x.bkg"), "g");
            EXPECT_EQ(mode_of(box.path(zorvan + "/x.bkg")), c.installed);
            std::filesystem::remove(box.path(zorvan + "/x.bkg"));
            std::filesystem::remove(box.path(zorvan + "/x.cf5"));
        }
    }
}

// A link under the file's name lends it nothing, and what it leads to is left as it was.
TEST_F(Install, ALinkUnderTheNameOfTheReplacedFileLendsItNoPermissions)
{
    box.write("elsewhere", "not ours");
    ASSERT_EQ(::chmod(box.path("elsewhere").c_str(), 04755), 0);
    ASSERT_EQ(::symlink(box.path("elsewhere").c_str(), box.path("zorvan/x.bkg").c_str()), 0);
    box.write("download/x.cf5", "A\r\nB\r\n");
    box.write("download/x.bkg", "g");
    ::chmod(box.path("download/x.bkg").c_str(), 0640);
    (void)run(request("x.cf5"));
    EXPECT_EQ(box.read("elsewhere"), "not ours");
    EXPECT_EQ(mode_of(box.path("elsewhere")), 04755u);
    struct stat info {};
    ASSERT_EQ(::lstat(box.path("zorvan/x.bkg").c_str(), &info), 0);
    if (S_ISREG(info.st_mode)) {
        EXPECT_EQ(box.read("zorvan/x.bkg"), "g");
        EXPECT_EQ(info.st_mode & 07777, 0640u);
    }
}

// A downloaded file with another name elsewhere (a hard link, say to another account's file)
// is one file under both: it is moved, but given no other permission bits, which would change
// them under its other name too (as root, a private file there would become readable by all);
// copied, its copy has its own bits too, so that what was private stays so.
TEST_F(Install, ADownloadedFileWithAnotherNameKeepsItsOwnPermissions)
{
    const struct {
        mode_t own;
        mode_t replaced;
    } cases[] = {{0600, 0644}, {0664, 0600}};
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "across file systems" : "within one file system");
        std::string why_not;
        std::shared_ptr<void> other;
        if (across) {
            box.make_folder("usb");
            other = test::second_file_system(box.path("usb"), why_not);
            if (!other)
                GTEST_SKIP() << why_not;
        }
        const std::string zorvan = across ? "usb" : "zorvan";
        for (const auto& [own, replaced] : cases) {
            SCOPED_TRACE(std::to_string(own));
            box.make_folder("other");
            box.write("other/private", "g");
            ASSERT_EQ(::chmod(box.path("other/private").c_str(), own), 0);
            std::filesystem::create_hard_link(box.path("other/private"),
                                              box.path("download/x.bkg"));
            box.write("download/x.cf5", "A\r\nB\r\n");
            box.write(zorvan + "/x.bkg", "older");
            ASSERT_EQ(::chmod(box.path(zorvan + "/x.bkg").c_str(), replaced), 0);
            const auto report = run(request("x.cf5", box.path(zorvan)));
            for (const auto& file : report.files)
                ASSERT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
            EXPECT_EQ(box.read(zorvan + "/x.bkg"), "g");
            EXPECT_EQ(mode_of(box.path("other/private")), own);
            EXPECT_EQ(mode_of(box.path(zorvan + "/x.bkg")), own);
            std::filesystem::remove_all(box.path("other"));
            std::filesystem::remove(box.path(zorvan + "/x.bkg"));
            std::filesystem::remove(box.path(zorvan + "/x.cf5"));
        }
    }
}

}  // namespace
}  // namespace cfq
