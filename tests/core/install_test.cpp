// The install on real folders: the rewrite, the moves, and what happens under real faults.
#include "core/install.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/mounts.h"
#include "support/sandbox.h"

namespace cfq {
namespace {

using Files = std::map<std::string, std::string>;
using test::Sandbox;

// A download folder and a Zorvan folder side by side.
class Install : public ::testing::Test {
protected:
    Install()
    {
        box.make_folder("download");
        box.make_folder("zorvan");
    }

    InstallRequest request(const std::string& name, std::string destination = "")
    {
        InstallRequest r;
        r.source_folder = box.path("download");
        r.file_name = name;
        r.destination = destination.empty() ? box.path("zorvan") : std::move(destination);
        r.program_location = "P";
        r.program_location_shown = true;
        r.cartridge_location = "Q";
        r.cartridge_location_shown = true;
        return r;
    }

    InstallReport run(const InstallRequest& r)
    {
        LineTable table;
        return install(native_file_system(), r, table);
    }

    Sandbox box;
};

TEST_F(Install, WritesTheShownLocationsIntoLinesOneAndTwo)
{
    const struct {
        std::string before;
        std::optional<std::string> program;  // nullopt: field hidden
        std::optional<std::string> cartridge;
        std::string after;
    } cases[] = {
        {"A\r\nB\r\nC\r\n", "P", "Q", "P\r\nQ\r\nC\r\n"},
        {"A\r\nB\nC", std::nullopt, "Q", "A\r\nQ\r\nC\r\n"},
        {"A\r\nB\rC", "P", std::nullopt, "P\r\nB\r\nC\r\n"},
        {"A\nB", std::nullopt, std::nullopt, "A\r\nB\r\n"},
        {"A,B\r\n", "P", "Q", "P\r\nQ\r\n"},
        {"A,B", "P", std::nullopt, "P\r\n"},
        {"", "P", std::nullopt, "P\r\n"},
        {"", std::nullopt, "Q", "\r\nQ\r\n"},
        {"A\r\nB\r\n", "C:\\My, Games\\run.exe", " lead", "\"C:\\My, Games\\run.exe\"\r\n\" lead\"\r\n"},
        {"A\r\nB\r\n", "", "Q", "\r\nQ\r\n"},
        {"A\r\nB\r\n", "caf\xe9", "\xff\xfe", "caf\xe9\r\n\xff\xfe\r\n"},
    };
    for (const auto& c : cases) {
        box.write("download/x.cfq", c.before);
        auto r = request("x.cfq");
        r.program_location_shown = c.program.has_value();
        r.program_location = c.program.value_or("ignored");
        r.cartridge_location_shown = c.cartridge.has_value();
        r.cartridge_location = c.cartridge.value_or("ignored");
        const auto report = run(r);
        EXPECT_TRUE(report.rewritten) << report.rewrite_problem;
        EXPECT_EQ(box.snapshot(), (Files{{"zorvan/x.cfq", c.after}})) << c.before;
        std::filesystem::remove(box.path("zorvan/x.cfq"));
    }
}

TEST_F(Install, MovesTheCompanionsOfItsKind)
{
    const struct {
        const char* name;
        Files left;  // in the download folder afterwards, besides nothing else
        std::vector<std::string> moved;
    } cases[] = {
        {"r.cf6", {}, {"r.cf6", "r.bkg", "r.bk6"}},
        {"r.cf5", {{"download/r.bk6", "6"}}, {"r.cf5", "r.bkg"}},
        {"r.cfq", {{"download/r.bkg", "g"}, {"download/r.bk6", "6"}}, {"r.cfq"}},
        {"r.CF6", {{"download/r.bkg", "g"}, {"download/r.bk6", "6"}}, {"r.CF6"}},
    };
    for (const auto& c : cases) {
        box.write(std::string("download/") + c.name, "A\r\nB\r\n");
        box.write("download/r.bkg", "g");
        box.write("download/r.bk6", "6");
        const auto report = run(request(c.name));

        Files expected = c.left;
        std::vector<std::string> names;
        for (const auto& file : report.files) {
            names.push_back(file.name);
            EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
        }
        EXPECT_EQ(names, c.moved);
        for (const auto& name : c.moved)
            expected["zorvan/" + name] = name == c.name ? "P\r\nQ\r\n"
                                         : name.ends_with("bkg") ? "g"
                                                                 : "6";
        EXPECT_EQ(box.snapshot(), expected) << c.name;
        std::filesystem::remove_all(box.path("download"));
        std::filesystem::remove_all(box.path("zorvan"));
        box.make_folder("download");
        box.make_folder("zorvan");
    }
}

TEST_F(Install, MissingAndLinkedCompanionsArePassedOver)
{
    box.write("download/r.cf6", "A\r\nB\r\n");
    box.write("download/r.bk6", "6");
    box.write("elsewhere", "g");
    ASSERT_EQ(::symlink("../elsewhere", box.path("download/r.bkg").c_str()), 0);
    const auto report = run(request("r.cf6"));
    ASSERT_EQ(report.files.size(), 3u);
    EXPECT_EQ(report.files[0].state, FileState::installed);
    EXPECT_EQ(report.files[1].state, FileState::missing);
    EXPECT_EQ(report.files[2].state, FileState::installed);
    EXPECT_EQ(box.snapshot(), (Files{{"zorvan/r.cf6", "P\r\nQ\r\n"},
                                     {"zorvan/r.bk6", "6"},
                                     {"elsewhere", "g"}}));
    EXPECT_TRUE(box.exists("download/r.bkg"));
}

TEST_F(Install, ReturnsTheDestinationWithOneTrailingSeparator)
{
    box.write("download/x.cfq", "A\r\nB\r\n");
    EXPECT_EQ(run(request("x.cfq", box.path("zorvan"))).destination, box.folder("zorvan"));
    box.write("download/x.cfq", "A\r\nB\r\n");
    EXPECT_EQ(run(request("x.cfq", box.folder("zorvan"))).destination, box.folder("zorvan"));

    auto r = request("x.cfq");
    r.source_folder = box.folder("download");  // a source folder that already ends in "/"
    box.write("download/x.cfq", "A\r\nB\r\n");
    EXPECT_EQ(run(r).files.at(0).state, FileState::installed);
}

TEST_F(Install, ANonexistentDestinationChangesNothing)
{
    box.write("download/x.cf5", "A\r\nB\r\n");
    box.write("download/x.bkg", "g");
    box.write("download/not-a-folder", "");
    const auto before = box.snapshot();
    for (const std::string& destination :
         {box.path("absent"), box.path("download/not-a-folder"),
          std::string("For example - C:\\Program Files\\Zorvan\\")}) {
        EXPECT_FALSE(destination_exists(native_file_system(), destination));
        const auto report = run(request("x.cf5", destination));
        EXPECT_FALSE(report.destination_found);
        EXPECT_TRUE(report.files.empty());
        EXPECT_EQ(box.snapshot(), before);
    }
    EXPECT_TRUE(destination_exists(native_file_system(), box.path("zorvan")));
}

TEST_F(Install, TheSourceFolderUnderAnotherNameIsAlreadyInPlace)
{
    ASSERT_EQ(::symlink("download", box.path("alias").c_str()), 0);
    for (const std::string& destination :
         {box.path("download") + "/./", box.path("alias"), box.path("zorvan") + "/../download"}) {
        box.write("download/x.cf5", "A\r\nB\r\n");
        box.write("download/x.bkg", "g");
        const auto report = run(request("x.cf5", destination));
        ASSERT_EQ(report.files.size(), 2u);
        EXPECT_EQ(report.files[0].state, FileState::in_place) << destination;
        EXPECT_EQ(report.files[1].state, FileState::in_place) << destination;
        EXPECT_EQ(box.snapshot(), (Files{{"download/x.cf5", "P\r\nQ\r\n"}, {"download/x.bkg", "g"}}));
    }
    {
        test::InFolder here(box.root() / "download");
        box.write("download/x.cfq", "A\r\nB\r\n");
        EXPECT_EQ(run(request("x.cfq", "./")).files.at(0).state, FileState::in_place);
        EXPECT_EQ(box.read("download/x.cfq"), "P\r\nQ\r\n");
    }
}

TEST_F(Install, AConfigFileGoneSinceStartupIsReportedAndNothingIsCreated)
{
    box.write("download/x.cf5", "A\r\nB\r\n");
    box.write("download/x.bkg", "g");
    std::filesystem::remove(box.path("download/x.cf5"));
    const auto report = run(request("x.cf5"));
    EXPECT_FALSE(report.rewritten);
    EXPECT_NE(report.rewrite_problem.find("x.cf5"), std::string::npos);
    EXPECT_EQ(report.files.at(0).state, FileState::missing);
    EXPECT_EQ(box.snapshot(), (Files{{"zorvan/x.bkg", "g"}}));
}

TEST_F(Install, ReplacesAnOlderCopyAndKeepsItsPermissions)
{
    box.write("download/x.cfq", "A\r\nB\r\n");
    box.write("zorvan/x.cfq", "older\r\n");
    ::chmod(box.path("zorvan/x.cfq").c_str(), 0604);
    EXPECT_EQ(run(request("x.cfq")).files.at(0).state, FileState::installed);
    EXPECT_EQ(box.snapshot(), (Files{{"zorvan/x.cfq", "P\r\nQ\r\n"}}));
    struct stat info {};
    ASSERT_EQ(::stat(box.path("zorvan/x.cfq").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
}

TEST_F(Install, ADestinationThatCannotTakeTheFilesKeepsThemInTheDownloadFolder)
{
    box.write("download/x.cf5", "A\r\nB\r\n" + std::string(200 * 1024, 'x'));
    box.write("download/x.bkg", std::string(200 * 1024, 'g'));
    box.make_folder("full");
    auto full = test::Mount::tmpfs(box.path("full"), 128 * 1024);
    CFQ_REQUIRE_MOUNT(full);
    box.make_folder("empty");
    box.make_folder("locked");
    auto locked = test::Mount::read_only(box.path("empty"), box.path("locked"));
    CFQ_REQUIRE_MOUNT(locked);

    const std::string rewritten = "P\r\nQ\r\n" + std::string(200 * 1024, 'x') + "\r\n";
    for (const char* destination : {"full", "locked"}) {
        const auto report = run(request("x.cf5", box.path(destination)));
        EXPECT_TRUE(report.destination_found);
        ASSERT_EQ(report.files.size(), 2u);
        for (const auto& file : report.files) {
            EXPECT_EQ(file.state, FileState::not_installed) << destination << " " << file.name;
            EXPECT_FALSE(file.reason.empty());
        }
        EXPECT_EQ(box.snapshot(), (Files{{"download/x.cf5", rewritten},
                                         {"download/x.bkg", std::string(200 * 1024, 'g')}}));
    }
}

TEST_F(Install, AReadOnlyDownloadFolderStillInstallsCopies)
{
    box.make_folder("files");
    box.write("files/x.cfq", "A\r\nB\r\n");
    auto locked = test::Mount::read_only(box.path("files"), box.path("download"));
    CFQ_REQUIRE_MOUNT(locked);
    const auto report = run(request("x.cfq"));
    EXPECT_FALSE(report.rewritten);
    EXPECT_FALSE(report.rewrite_problem.empty());
    const auto& file = report.files.at(0);
    EXPECT_EQ(file.state, FileState::installed);
    EXPECT_TRUE(file.source_copy_left);
    EXPECT_EQ(box.read("zorvan/x.cfq"), "A\r\nB\r\n");
    EXPECT_EQ(box.read("files/x.cfq"), "A\r\nB\r\n");
}

}  // namespace
}  // namespace cfq
