// The Recycle Bin. Under Wine it is the freedesktop trash in XDG_DATA_HOME, which the Wine runner
// points at a scratch folder; there the test looks for the file in it.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/recycle_bin_win32.h"
#include "support/sandbox.h"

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
    Sandbox look;  // reads the trash through the same helpers
    EXPECT_EQ(look.read((trash / "x.bkg").string()), "old");
    std::filesystem::remove(trash / "x.bkg");
}

TEST(RecycleBin, APathTooLongForItIsLeftAlone)
{
    Sandbox box;
    const auto folder = box.root() / std::string(150, 'd') / std::string(120, 'e');
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made)
        GTEST_SKIP() << "a folder of so long a path cannot be made here: " << made.message();
    const auto file = folder / "x.bkg";
    box.write(file.string(), "old");
    const auto trashed = put_in_recycle_bin(file.string());
    ASSERT_FALSE(trashed.ok());
    EXPECT_NE(trashed.error().reason.find("too long"), std::string::npos) << trashed.error().reason;
    EXPECT_EQ(box.read(file.string()), "old");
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

TEST(RecycleBin, AnElevatedRunLeavesTheFileAlone)
{
    if (!runs_elevated())
        GTEST_SKIP() << "this run is not elevated";
    Sandbox box;
    box.write("x.bkg", "old");
    const auto trashed = put_in_trash(box.path("x.bkg"), true);
    ASSERT_FALSE(trashed.ok());
    EXPECT_NE(trashed.error().reason.find("administrator"), std::string::npos)
        << trashed.error().reason;
    EXPECT_EQ(box.read("x.bkg"), "old");
}

}  // namespace
}  // namespace cfq
