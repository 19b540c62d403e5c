// The pure folder-text functions, with either separator.
#include <gtest/gtest.h>

#include "core/folder_text.h"
#include "platform/file_system.h"

namespace cfq {
namespace {

TEST(FolderText, AppendsOneSeparatorWithEitherSeparator)
{
    const struct {
        const char* text;
        char separator;
        const char* normalised;
    } cases[] = {
        {"C:\\", '\\', "C:\\"},
        {"C:\\Zorvan", '\\', "C:\\Zorvan\\"},
        {"C:\\Zorvan\\", '\\', "C:\\Zorvan\\"},
        {"", '\\', "\\"},
        {"C:/Zorvan", '\\', "C:/Zorvan\\"},
        {"/", '/', "/"},
        {"/home/u", '/', "/home/u/"},
        {"/home/u/", '/', "/home/u/"},
        {"", '/', "/"},
        {"back\\", '/', "back\\/"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalise_folder(c.text, c.separator), c.normalised) << c.text;
}

TEST(FolderText, FolderPartKeepsTheLastSeparator)
{
    EXPECT_EQ(folder_part("C:\\Zorvan\\x.cfq", '\\'), "C:\\Zorvan\\");
    EXPECT_EQ(folder_part("C:\\x.cfq", '\\'), "C:\\");
    EXPECT_EQ(folder_part("/home/u/x.cfq", '/'), "/home/u/");
    EXPECT_EQ(folder_part("/x.cfq", '/'), "/");
    EXPECT_EQ(folder_part("x.cfq", '/'), "");
    EXPECT_EQ(folder_part("a\\b", '/'), "");
}

}  // namespace
}  // namespace cfq
