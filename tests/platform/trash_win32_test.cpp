// The Recycle Bin. Under Wine it is the freedesktop trash in XDG_DATA_HOME, which the Wine runner
// points at a scratch folder; there the test looks for the file in it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/recycle_bin_win32.h"
#include "support/sandbox.h"
#include "support/short_paths_win32.h"

namespace cfq {
namespace {

using test::Sandbox;

// The trash's files folder as a Windows path, when the run has a scratch XDG_DATA_HOME.
std::filesystem::path wine_trash_files()
{
    wchar_t buffer[4096];
    const DWORD length = GetEnvironmentVariableW(L"XDG_DATA_HOME", buffer, 4096);
    if (length == 0 || length >= 4096 || buffer[0] != L'/')
        return {};
    std::wstring path = L"Z:" + std::wstring(buffer, length) + L"/Trash/files";
    for (auto& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

// The bytes of the file the Recycle Bin keeps under name, which is then taken out of it with its
// info file, so that the next test's file of that name gets the same name there.
std::string take_out(const std::filesystem::path& trash, const std::string& name)
{
    Sandbox look;  // reads the trash through the same helpers
    const std::string bytes = look.read((trash / name).string());
    std::filesystem::remove(trash / name);
    std::filesystem::remove(trash.parent_path() / "info" / (name + ".trashinfo"));
    return bytes;
}

TEST(RecycleBin, TakesTheFileWithoutADialog)
{
    const auto trash = wine_trash_files();
    if (trash.empty())
        GTEST_SKIP() << "no scratch XDG_DATA_HOME, so the Recycle Bin cannot be looked into";
    Sandbox box;
    box.write("x.bkg", "old");
    const auto trashed = put_in_recycle_bin(box.path("x.bkg"));
    ASSERT_TRUE(trashed.ok()) << describe(trashed.error());
    EXPECT_EQ(trashed->how, Trashed::moved);
    EXPECT_FALSE(box.exists("x.bkg"));
    EXPECT_EQ(take_out(trash, "x.bkg"), "old");
}

// The shell takes no path of MAX_PATH characters or more: a longer one reaches it with its
// folder in the 8.3 form and the file under its own name, which Restore gives back; where even
// that is too long the file is left alone.
TEST(RecycleBin, ALongPathGoesInThroughItsShortForm)
{
    const auto trash = wine_trash_files();
    if (trash.empty())
        GTEST_SKIP() << "no scratch XDG_DATA_HOME, so the Recycle Bin cannot be looked into";
    Sandbox box;
    const struct {
        const char* title;
        std::filesystem::path folder;
        std::string name;
        bool taken;
    } cases[] = {
        {"a long folder", box.root() / std::string(150, 'd') / std::string(120, 'e'), "x.bkg",
         true},
        {"a long folder and name", box.root() / std::string(150, 'f'),
         std::string(140, 'n') + ".bk6", true},
        {"a name too long even so", box.root() / "g" / "h", std::string(250, 'm') + ".bk6", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::error_code made;
        std::filesystem::create_directories(c.folder, made);
        ASSERT_FALSE(made) << made.message();
        const auto file = c.folder / c.name;
        ASSERT_GE(file.native().size(), std::size_t(MAX_PATH));
        box.write(file.string(), "old");
        bool takes = false;
        Result<TrashEntry> trashed = Error{};
        {
            test::ShortPathsOnly short_paths;
            ASSERT_TRUE(short_paths.active() && short_paths.shell_active());
            takes = trash_takes(file.string());
            trashed = put_in_recycle_bin(file.string());
        }
        EXPECT_EQ(takes, c.taken);
        if (!c.taken) {
            ASSERT_FALSE(trashed.ok());
            EXPECT_NE(trashed.error().reason.find("too long"), std::string::npos)
                << trashed.error().reason;
            EXPECT_EQ(box.read(file.string()), "old");
            continue;
        }
        ASSERT_TRUE(trashed.ok()) << describe(trashed.error());
        EXPECT_FALSE(box.exists(file.string()));
        EXPECT_EQ(take_out(trash, c.name), "old");
    }
}

// A drive with no Recycle Bin would have the file deleted for good: it is left alone there. The
// Wine runner makes F: a network drive, as a share is on Windows.
TEST(RecycleBin, ADriveWithoutOneLeavesTheFileAlone)
{
    const char* const drives[] = {"F:\\"};
    std::string drive;
    for (const char* d : drives) {
        const UINT type = GetDriveTypeA(d);
        if (type == DRIVE_REMOVABLE || type == DRIVE_REMOTE || type == DRIVE_CDROM ||
            type == DRIVE_RAMDISK)
            drive = d;
    }
    if (drive.empty())
        GTEST_SKIP() << "no drive here is of a kind without a Recycle Bin";
    const std::string file = drive + "x.bkg";
    Sandbox box;
    box.write(file, "old");
    const auto trashed = put_in_recycle_bin(file);
    ASSERT_FALSE(trashed.ok());
    EXPECT_NE(trashed.error().reason.find("no Recycle Bin"), std::string::npos)
        << trashed.error().reason;
    EXPECT_EQ(box.read(file), "old");
    std::filesystem::remove(file);
}

// The account an elevated run has is the user's own under UAC's usual prompt, and so is its Bin.
TEST(RecycleBin, AnElevatedRunPutsTheFileInIt)
{
    const auto trash = wine_trash_files();
    if (trash.empty())
        GTEST_SKIP() << "no scratch XDG_DATA_HOME, so the Recycle Bin cannot be looked into";
    if (!runs_elevated())
        GTEST_SKIP() << "this run is not elevated";
    Sandbox box;
    box.write("x.bk6", "old");
    EXPECT_TRUE(trash_takes(box.path("x.bk6")));
    const auto trashed = put_in_trash(box.path("x.bk6"), true);
    ASSERT_TRUE(trashed.ok()) << describe(trashed.error());
    EXPECT_EQ(trashed->how, Trashed::moved);
    EXPECT_FALSE(box.exists("x.bk6"));
    EXPECT_EQ(take_out(trash, "x.bk6"), "old");
}

// Asked before anything changes, with no file touched.
TEST(RecycleBin, SaysBeforehandWhetherItTakesAFile)
{
    Sandbox box;
    box.write("x.bkg", "old");
    box.make_folder("folder");
    EXPECT_TRUE(trash_takes(box.path("x.bkg")));
    EXPECT_FALSE(trash_takes(box.path("absent")));
    EXPECT_FALSE(trash_takes(box.path("folder")));
    EXPECT_EQ(box.read("x.bkg"), "old");
    if (GetDriveTypeW(L"F:\\") == DRIVE_REMOTE) {
        box.write("F:\\y.bkg", "old");
        EXPECT_FALSE(trash_takes("F:\\y.bkg"));
        EXPECT_EQ(box.read("F:\\y.bkg"), "old");
        std::filesystem::remove("F:\\y.bkg");
    }
}

}  // namespace
}  // namespace cfq
