// Paths from the command line in real folders: which folder and file start-up is given, and every
// way a selection is refused.
#include "core/config/command_line.h"

#include <gtest/gtest.h>

#include "support/faulty_file_system.h"
#include "support/sandbox.h"

namespace cfq {
namespace {

using test::InFolder;
using test::Sandbox;

TEST(AbsolutePath, JoinsRelativePathsAndTidiesThem)
{
    const struct {
        const char* current;
        const char* path;
        char separator;
        const char* absolute;
    } cases[] = {
        {"/home/u", "dl", '/', "/home/u/dl"},
        {"/home/u", "dl/", '/', "/home/u/dl"},
        {"/home/u", "./dl/./x.cfq", '/', "/home/u/dl/x.cfq"},
        {"/home/u", "dl//x.cfq", '/', "/home/u/dl/x.cfq"},
        {"/home/u", "../dl", '/', "/home/u/../dl"},
        {"/home/u", ".", '/', "/home/u"},
        {"/home/u", "/tmp/x.cfq", '/', "/tmp/x.cfq"},
        {"/", "x.cfq", '/', "/x.cfq"},
        {"/home/u", "/", '/', "/"},
        {"/home/u", "a\\b.cfq", '/', "/home/u/a\\b.cfq"},
        {"C:\\Users\\u", "dl\\x.cfq", '\\', "C:\\Users\\u\\dl\\x.cfq"},
        {"C:\\Users\\u", "dl/x.cfq", '\\', "C:\\Users\\u\\dl\\x.cfq"},
        {"C:\\", "x.cfq", '\\', "C:\\x.cfq"},
        {"C:\\Users\\u", "D:\\", '\\', "D:\\"},
        {"C:\\Users\\u", "D:\\dl\\", '\\', "D:\\dl"},
        {"C:\\Users\\u", "\\\\server\\share\\x.cfq", '\\', "\\\\server\\share\\x.cfq"},
        {"C:\\Users\\u", "//server/share/x.cfq", '\\', "\\\\server\\share\\x.cfq"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(absolute_path(c.current, c.path, c.separator), c.absolute)
            << c.current << " + " << c.path;
}

// A download folder with a config file and its companions, others beside them, and a second
// folder; the sandbox is the current folder, so paths are given relative to it.
class CommandLine : public testing::Test {
  protected:
    CommandLine()
    {
        box.make_folder("download");
        box.make_folder("other");
        for (const char* name : {"a.cfq", "Sample Rally.cf6", "Sample Rally.bkg",
                                 "Sample Rally.bk6", ".hidden.cfq", "notes.txt", "x.cfq.bak"})
            box.write(std::string("download/") + name,
                      "C:\\Zorvan\\run.exe\r\nC:\\Carts\\" + std::string(name) + "\r\n");
        box.write("other/Sample Rally.bkg", "companion");
        for (const char* name : {"b.cf5", "b.bkg", "b.bk6", "c.cf5", "C.BKG"})
            box.write(std::string("other/") + name, "P\r\nC\r\n");
        // A companion of both kinds of config file beside it.
        box.make_folder("both");
        for (const char* name : {"d.cf5", "d.cf6", "d.bkg"})
            box.write(std::string("both/") + name, "P\r\nC\r\n");
    }

    std::variant<StartupSelection, StartupFailure> select(const std::vector<std::string>& paths,
                                                          FileSystem& fs = native_file_system())
    {
        InFolder in(box.root());
        return select_from_command_line(fs, paths);
    }

    static std::string native(std::string path)
    {
        for (auto& c : path)
            if (c == '/')
                c = test::separator;
        return path;
    }

    Sandbox box;
};

TEST_F(CommandLine, TakesAFolderOrAConfigFileWithItsCompanions)
{
    const struct {
        std::vector<std::string> paths;
        std::string folder;  // below the sandbox; "-" for the current folder
        std::string file_name;
    } cases[] = {
        {{}, "-", ""},
        {{"download"}, "download", ""},
        {{"download/"}, "download", ""},
        {{"./download/."}, "download", ""},
        {{box.path("download")}, "download", ""},
        {{"."}, "", ""},
        {{"download/Sample Rally.cf6"}, "download", "Sample Rally.cf6"},
        {{box.path("download/Sample Rally.cf6")}, "download", "Sample Rally.cf6"},
        {{"download/.hidden.cfq"}, "download", ".hidden.cfq"},
        {{"other/b.cf5", "other/b.bkg"}, "other", "b.cf5"},
        {{"other/C.BKG", "other/c.cf5"}, "other", "c.cf5"},
        {{"download/Sample Rally.bkg", "download/Sample Rally.cf6", "download/Sample Rally.bk6"},
         "download",
         "Sample Rally.cf6"},
        {{"download/Sample Rally.bk6", box.path("download/Sample Rally.cf6")},
         "download",
         "Sample Rally.cf6"},
        // Companions alone stand for their config file beside them.
        {{"download/Sample Rally.bkg"}, "download", "Sample Rally.cf6"},
        {{"download/Sample Rally.bk6"}, "download", "Sample Rally.cf6"},
        {{"download/Sample Rally.bkg", "download/Sample Rally.bk6"},
         "download",
         "Sample Rally.cf6"},
        {{"other/b.bkg"}, "other", "b.cf5"},
        {{"other/C.BKG"}, "other", "c.cf5"},
        {{"both/d.bkg"}, "both", "d.cf6"},
    };
    // The folders listed in either order.
    for (const bool reversed : {false, true}) {
        test::FaultyFileSystem fs(native_file_system());
        if (reversed)
            fs.reverse_listings();
        for (const auto& c : cases) {
            auto result = select(c.paths, fs);
            const std::string given = c.paths.empty() ? "" : c.paths.front();
            ASSERT_TRUE(std::holds_alternative<StartupSelection>(result))
                << given << ": " << std::get<StartupFailure>(result).description;
            const auto& selection = std::get<StartupSelection>(result);
            EXPECT_EQ(selection.folder, c.folder == "-" ? "" : box.path(native(c.folder))) << given;
            EXPECT_EQ(selection.file_name, c.file_name) << given << (reversed ? " reversed" : "");
        }
    }
}

TEST_F(CommandLine, RefusesAnythingElseNamingThePath)
{
    const struct {
        std::vector<std::string> paths;
        std::string names;  // below the sandbox
        std::string says;
    } cases[] = {
        {{"download/notes.txt"}, "download/notes.txt", "is not a config file (*.cfq"},
        {{"download/x.cfq.bak"}, "download/x.cfq.bak", "is not a config file"},
        {{"download/missing.cfq"}, "download/missing.cfq", "does not exist"},
        {{"nowhere/x.cfq"}, "nowhere/x.cfq", "does not exist"},
        {{"nowhere/"}, "nowhere", "does not exist"},
        {{"download/a.cfq", "download/Sample Rally.cf6"},
         "download/a.cfq",
         "Only one config file can be installed at a time"},
        {{"download/Sample Rally.cf6", "other/Sample Rally.bkg"},
         "other/Sample Rally.bkg",
         "is not a companion file of"},
        {{"download/Sample Rally.cf6", "download/notes.txt"},
         "download/notes.txt",
         "is not a companion file of"},
        {{"download/a.cfq", "download/Sample Rally.bkg"},
         "download/Sample Rally.bkg",
         "is not a companion file of"},
        {{"download/Sample Rally.cf6", "download"}, "download", "is a folder"},
        {{"download", "other"}, "download", "is a folder"},
        // A companion without a config file of its own beside it: other/ has no Sample
        // Rally.cf6, and a .bk6 belongs to a .cf6 alone.
        {{"other/Sample Rally.bkg"},
         "other/Sample Rally.bkg",
         "and no config file it belongs to is beside it"},
        {{"other/b.bk6"}, "other/b.bk6", "and no config file it belongs to is beside it"},
        {{"other/Sample Rally.bkg", "download/Sample Rally.bkg"},
         "other/Sample Rally.bkg",
         "None of the files given is a config file"},
        {{"download/Sample Rally.bkg", "other/Sample Rally.bkg"},
         "other/Sample Rally.bkg",
         "is not a companion file of"},
        {{"other/b.bkg", "download/notes.txt"}, "download/notes.txt", "is not a companion file of"},
        {{"download/Sample Rally.cf6", "download/Sample Rally.bkx"},
         "download/Sample Rally.bkx",
         "does not exist"},
    };
    for (const auto& c : cases) {
        auto result = select(c.paths);
        ASSERT_TRUE(std::holds_alternative<StartupFailure>(result)) << c.paths.front();
        const auto& description = std::get<StartupFailure>(result).description;
        EXPECT_NE(description.find(c.says), std::string::npos) << description;
        EXPECT_NE(description.find(box.path(native(c.names))), std::string::npos) << description;
    }
}

TEST_F(CommandLine, ReportsAFailingFileSystemCall)
{
    const struct {
        std::size_t call;
        const char* says;
    } cases[] = {
        {1, "The current folder could not be found: injected fault."},
        {3, "could not be opened: injected fault."},
    };
    for (const auto& c : cases) {
        test::FaultyFileSystem fs(native_file_system());
        fs.fail_at(c.call);
        auto result = select({"download/a.cfq"}, fs);
        ASSERT_TRUE(std::holds_alternative<StartupFailure>(result)) << c.call;
        const auto& description = std::get<StartupFailure>(result).description;
        EXPECT_NE(description.find(c.says), std::string::npos) << description;
    }
}

TEST_F(CommandLine, StartUpPreviewsTheFileNamedNotTheFirstInOrder)
{
    const auto before = box.snapshot();
    auto selection = select({"download/Sample Rally.cf6"});
    ASSERT_TRUE(std::holds_alternative<StartupSelection>(selection));
    auto result = start_up(native_file_system(), 0, std::get<StartupSelection>(selection));
    ASSERT_TRUE(std::holds_alternative<ConfigPreview>(result))
        << std::get<StartupFailure>(result).description;
    const auto& preview = std::get<ConfigPreview>(result);
    EXPECT_EQ(preview.source_folder, box.path("download"));
    EXPECT_EQ(preview.file_name, "Sample Rally.cf6");
    EXPECT_EQ(preview.cartridge_location, "C:\\Carts\\Sample Rally.cf6");

    // A folder: the first config file there, wherever the program was started.
    auto folder = select({"download"});
    ASSERT_TRUE(std::holds_alternative<StartupSelection>(folder));
    result = start_up(native_file_system(), 0, std::get<StartupSelection>(folder));
    ASSERT_TRUE(std::holds_alternative<ConfigPreview>(result))
        << std::get<StartupFailure>(result).description;
    EXPECT_EQ(std::get<ConfigPreview>(result).source_folder, box.path("download"));
    EXPECT_EQ(std::get<ConfigPreview>(result).file_name, "a.cfq");
    EXPECT_EQ(box.snapshot(), before);
}

}  // namespace
}  // namespace cfq
