// The pure folder-text functions, with either separator.
#include <gtest/gtest.h>

#include <optional>

#include "core/config/folder_text.h"
#include "platform/file_system.h"

namespace cfq {
namespace {

// Each test feeds literal text to one of three functions and compares the result, so no folder
// needs to exist and both separators are tested on any platform. The separator passed in, not the
// host, decides which rules apply. Adding an ending separator and cutting a path back to its
// folder treat the other slash as an ordinary character, while the check of a typed destination
// also accepts "c:/Zorvan" under the backslash rules.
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
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed input tells which
    // row failed.
    for (const auto& c : cases)
        EXPECT_EQ(normalise_folder(c.text, c.separator), c.normalised) << c.text;
}

TEST(FolderText, FolderPartKeepsTheLastSeparator)
{
    EXPECT_EQ(folder_part("C:\\Zorvan\\x.cfq", '\\'), "C:\\Zorvan\\");
    EXPECT_EQ(folder_part("C:\\x.cfq", '\\'), "C:\\");
    EXPECT_EQ(folder_part("/home/u/x.cfq", '/'), "/home/u/");
    EXPECT_EQ(folder_part("/x.cfq", '/'), "/");
    // With no separator there is no folder part, so the result is empty rather than "." or the
    // name itself.
    EXPECT_EQ(folder_part("x.cfq", '/'), "");
    EXPECT_EQ(folder_part("a\\b", '/'), "");
}

TEST(FolderText, ADestinationMustBeAFullPath)
{
    // An accepted folder comes back without an ending separator being added: "C:\\Zorvan" stays as
    // typed, and "C:" passes although "C:Zorvan" does not.
    const struct {
        const char* typed;
        char separator;
        std::optional<std::string> folder;  // nothing: not a full path
    } cases[] = {
        {"C:\\Zorvan", '\\', "C:\\Zorvan"},
        {"c:/Zorvan", '\\', "c:/Zorvan"},
        {"\\\\server\\share\\Zorvan", '\\', "\\\\server\\share\\Zorvan"},
        // A path copied from Explorer comes in double quotes.
        {"\"C:\\Program Files\\Zorvan\"", '\\', "C:\\Program Files\\Zorvan"},
        {"\"C:\\Zorvan\\\"", '\\', "C:\\Zorvan\\"},
        {"\"\"", '\\', std::nullopt},
        {"\"C:\\Zorvan", '\\', std::nullopt},
        {"", '\\', std::nullopt},
        {"Zorvan", '\\', std::nullopt},
        {"..\\x", '\\', std::nullopt},
        {"C:Zorvan", '\\', std::nullopt},
        {"C:", '\\', "C:"},
        {"\\Zorvan", '\\', std::nullopt},  // the root of whichever drive is current
        {"~/Zorvan", '\\', std::nullopt},
        {"For example - C:\\Program Files\\Zorvan\\", '\\', std::nullopt},
        {"/home/u/Zorvan", '/', "/home/u/Zorvan"},
        {"/", '/', "/"},
        {"~/Zorvan", '/', "/home/u/Zorvan"},
        {"~/", '/', "/home/u/"},
        {"~", '/', "/home/u/"},
        {"~", '\\', std::nullopt},
        {"~~", '/', std::nullopt},
        {"~other/Zorvan", '/', std::nullopt},
        {"\"/home/u/Zorvan\"", '/', std::nullopt},  // quotes are part of a POSIX name
        {"", '/', std::nullopt},
        {"Zorvan", '/', std::nullopt},
        {"../x", '/', std::nullopt},
        {"./", '/', std::nullopt},
    };
    // The home folder is also passed for the backslash rows, so their "~" is refused because of
    // the separator, not for lack of a home.
    for (const auto& c : cases)
        EXPECT_EQ(full_destination(c.typed, c.separator, "/home/u"), c.folder) << c.typed;
    // A home that already ends in a separator must not give "/home/u//Zorvan".
    EXPECT_EQ(full_destination("~/Zorvan", '/', "/home/u/"), "/home/u/Zorvan");
    EXPECT_EQ(full_destination("~/Zorvan", '/', ""), std::nullopt);  // no home known
}

}  // namespace
}  // namespace cfq
