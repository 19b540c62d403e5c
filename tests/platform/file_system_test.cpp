// What the file-system layer tells from a file system's type on every platform.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "platform/file_system.h"
#include "support/sandbox.h"

namespace cfq {
namespace {

TEST(FileSystemType, FatAndExFatAreTheOnesWithoutAtomicMovesBetweenFolders)
{
    const struct {
        const char* type;
        bool torn;
    } cases[] = {
        {"vfat", true},     {"msdos", true},  {"exfat", true},   {"fusefat", true},
        {"FAT", true},      {"FAT32", true},  {"exFAT", true},   {"NTFS", false},
        {"ext4", false},    {"tmpfs", false}, {"btrfs", false},  {"ntfs3", false},
        {"fuseblk", false}, {"", false},      {"fat32x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(without_atomic_moves(c.type), c.torn) << c.type;
}

// What a record of an install knows a file by: the same file after a rename, another after a
// write or a new time, whichever device number the volume has today.
TEST(FileIdentity, IsTheFileItselfThroughARenameAndAnotherOnceItsBytesOrTimeChange)
{
    test::Sandbox box;
    FileSystem& fs = native_file_system();
    box.write("a", "1234");
    const auto first = fs.file_identity(box.path("a"));
    ASSERT_TRUE(first.ok());
    EXPECT_EQ(first->size, 4u);
    ASSERT_TRUE(fs.move_new(box.path("a"), box.path("b")));
    EXPECT_EQ(*fs.file_identity(box.path("b")), *first);

    box.write("b", "12345");
    const auto longer = fs.file_identity(box.path("b"));
    ASSERT_TRUE(longer.ok());
    EXPECT_EQ(longer->node, first->node);
    EXPECT_NE(*longer, *first);

    const auto when = std::filesystem::last_write_time(box.path("b"));
    std::filesystem::last_write_time(box.path("b"), when - std::chrono::hours(1));
    const auto older = fs.file_identity(box.path("b"));
    ASSERT_TRUE(older.ok());
    EXPECT_EQ(older->size, longer->size);
    EXPECT_NE(older->modified, longer->modified);

    box.write("c", "12345");
    EXPECT_NE(*fs.file_identity(box.path("c")), *older);
}

}  // namespace
}  // namespace cfq
