// Paths from the command line that only a POSIX system can make: links, named pipes, and names
// that are not UTF-8.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/config/command_line.h"
#include "support/sandbox.h"

namespace cfq {
namespace {

using test::InFolder;
using test::Sandbox;

std::variant<StartupSelection, StartupFailure> select_in(const Sandbox& box,
                                                         const std::vector<std::string>& paths)
{
    InFolder in(box.root());
    return select_from_command_line(native_file_system(), paths);
}

TEST(CommandLinePosix, TakesNamesAsBytesAndFolderLinksAsFolders)
{
    Sandbox box;
    box.make_folder("dl");
    const std::string latin1 = "Rall\xe9.cfq";  // not valid UTF-8
    box.write("dl/" + latin1, "P\r\nC\r\n");
    ASSERT_EQ(::symlink("dl", box.path("link").c_str()), 0);

    auto file = select_in(box, {"dl/" + latin1});
    ASSERT_TRUE(std::holds_alternative<StartupSelection>(file))
        << std::get<StartupFailure>(file).description;
    EXPECT_EQ(std::get<StartupSelection>(file).file_name, latin1);
    auto preview = start_up(native_file_system(), 0, std::get<StartupSelection>(file));
    ASSERT_TRUE(std::holds_alternative<ConfigPreview>(preview));
    EXPECT_EQ(std::get<ConfigPreview>(preview).cartridge_location, "C");

    auto folder = select_in(box, {"link"});
    ASSERT_TRUE(std::holds_alternative<StartupSelection>(folder));
    EXPECT_EQ(std::get<StartupSelection>(folder).folder, box.path("link"));
}

TEST(CommandLinePosix, RefusesWhatIsNotARegularFile)
{
    Sandbox box;
    box.write("real.cfq", "P\r\nC\r\n");
    ASSERT_EQ(::symlink("real.cfq", box.path("link.cfq").c_str()), 0);
    ASSERT_EQ(::symlink("gone.cfq", box.path("dangling.cfq").c_str()), 0);
    ASSERT_EQ(::mkfifo(box.path("pipe.cfq").c_str(), 0600), 0);
    for (const char* name : {"link.cfq", "dangling.cfq", "pipe.cfq"}) {
        auto result = select_in(box, {name});
        ASSERT_TRUE(std::holds_alternative<StartupFailure>(result)) << name;
        EXPECT_EQ(std::get<StartupFailure>(result).description,
                  box.path(name) + " is not a config file (*.cfq, *.cf5, *.cf6): it is not a "
                                   "regular file.");
    }
}

}  // namespace
}  // namespace cfq
