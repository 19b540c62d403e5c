// What the file-system layer tells from a file system's type on every platform.
#include <gtest/gtest.h>

#include "platform/file_system.h"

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

}  // namespace
}  // namespace cfq
