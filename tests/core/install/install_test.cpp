// The install on real folders: the rewrite, the moves, and what happens under real faults.
#include "core/install/install.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/install/install_fixture.h"
#include "platform/temp_name.h"
#include "window/form.h"

namespace cfq {
namespace {

using test::Files;
using test::Install;
using test::Sandbox;

TEST_F(Install, RewritesTheEditedItemsInPlaceAndMovesTheFile)
{
    // The rewrite changes the edited items and ends each line in CR LF: "A\r\nB\nC" with only Q
    // becomes "A\r\nQ\r\nC\r\n". With no edit at all, "A\nB" still gets its line ends and counts
    // as rewritten. Both items may share one line with a comma between them; a comma within quotes
    // belongs to the item, and the byte order mark and the quotes stay.
    const struct {
        std::string before;
        std::optional<std::string> program;  // nothing: not edited, or hidden
        std::optional<std::string> cartridge;
        std::string after;
    } cases[] = {
        {"A\r\nB\r\nC\r\n", "P", "Q", "P\r\nQ\r\nC\r\n"},
        {"A\r\nB\nC", std::nullopt, "Q", "A\r\nQ\r\nC\r\n"},
        {"A\nB", std::nullopt, std::nullopt, "A\r\nB\r\n"},
        {"A,B", "P", "Q", "P,Q\r\n"},
        {"C:\\Z\\run.exe,C:\\Carts\\a.bin\r\nSpeed=3\r\n", std::nullopt, std::nullopt,
         "C:\\Z\\run.exe,C:\\Carts\\a.bin\r\nSpeed=3\r\n"},
        {"C:\\Z\\run.exe,C:\\Carts\\a.bin\r\nSpeed=3\r\n", "P", std::nullopt,
         "P,C:\\Carts\\a.bin\r\nSpeed=3\r\n"},
        {"\xEF\xBB\xBF\"C:\\My, Zorvan\\run.exe\",B\r\nSpeed=3\r\n", std::nullopt, "Q",
         "\xEF\xBB\xBF\"C:\\My, Zorvan\\run.exe\",Q\r\nSpeed=3\r\n"},
    };
    for (const auto& c : cases) {
        // The file is written before request() is called, because edits are refused when the file
        // has changed since then.
        box.write("download/x.cfq", c.before);
        auto r = request("x.cfq");
        r.program_location = c.program;
        r.cartridge_location = c.cartridge;
        const auto report = run(r);
        EXPECT_TRUE(report.rewritten) << report.rewrite_problem;
        EXPECT_EQ(box.snapshot(), (Files{{"zorvan/x.cfq", c.after}})) << c.before;
        std::filesystem::remove(box.path("zorvan/x.cfq"));
    }
}

TEST_F(Install, EditsThatCannotBeWrittenMoveNothing)
{
    // Each spoil runs after request(), so the first two stand for a change made while the program
    // was open. The third leaves the file alone and gives a program location with a quote that is
    // never closed, which would not be read back as the same text.
    const struct {
        const char* title;
        std::function<void(InstallRequest&)> spoil;
    } cases[] = {
        {"changed since start-up",
         [this](InstallRequest&) { box.write("download/x.cf5", "X\r\nB\r\n"); }},
        {"gone since start-up",
         [this](InstallRequest&) { std::filesystem::remove(box.path("download/x.cf5")); }},
        {"would read back otherwise", [](InstallRequest& r) { r.program_location = "\"C:\\a"; }},
    };
    for (const auto& c : cases) {
        box.write("download/x.cf5", "A\r\nB\r\n");
        box.write("download/x.bkg", "g");
        auto r = request("x.cf5");
        c.spoil(r);
        const auto before = box.snapshot();
        const auto report = run(r);
        EXPECT_TRUE(report.destination_found) << c.title;
        EXPECT_FALSE(report.rewritten) << c.title;
        EXPECT_TRUE(report.edits_kept_back) << c.title;
        EXPECT_FALSE(report.rewrite_problem.empty()) << c.title;
        // Empty, not a list of failures: the install ends before it deals with the files, and
        // x.bkg stays where it is.
        EXPECT_TRUE(report.files.empty()) << c.title;
        EXPECT_EQ(box.snapshot(), before) << c.title;
    }
}

TEST_F(Install, WithoutEditsAChangedFileIsMovedAsItIs)
{
    box.write("download/x.cfq", "A\r\nB\r\n");
    auto r = request("x.cfq");
    // With both edits taken back, the change made to the file below is no ground to stop, as it is
    // in the test above.
    r.program_location.reset();
    r.cartridge_location.reset();
    box.write("download/x.cfq", "X\nY\n");
    const auto report = run(r);
    EXPECT_FALSE(report.rewritten);
    EXPECT_FALSE(report.edits_kept_back);
    EXPECT_EQ(report.files.at(0).state, FileState::installed);
    // The bare LF ends are kept, which shows that the file did not go through the rewrite; that
    // would have given "X\r\nY\r\n".
    EXPECT_EQ(box.snapshot(), (Files{{"zorvan/x.cfq", "X\nY\n"}}));
}

TEST_F(Install, ADestinationThatIsNotAFullPathChangesNothing)
{
    box.write("download/x.cfq", "A\r\nB\r\n");
    box.make_folder("download/zorvan");  // what a relative name would find
    const std::string sep(1, test::separator);
    // From here on the relative texts have something to find: "zorvan" is the folder just made,
    // and the one with the step up leads to the real Zorvan folder. They have to be refused for
    // their form, not because nothing is there.
    test::InFolder here(box.root() / "download");
    const auto before = box.snapshot();
    for (const std::string& typed :
         {std::string(), std::string("zorvan"), ".." + sep + "zorvan", "." + sep,
          std::string("For example - C:\\Program Files\\Zorvan\\")}) {
        auto r = request("x.cfq");
        r.destination = typed;
        const auto report = run(r);
        EXPECT_FALSE(report.destination_full_path) << typed;
        EXPECT_FALSE(report.destination_found) << typed;
        // Given back as typed, with no separator added, unlike a destination that was accepted.
        EXPECT_EQ(report.destination, typed);
        EXPECT_TRUE(report.files.empty());
        EXPECT_EQ(box.snapshot(), before) << typed;
        EXPECT_FALSE(destination_exists(native_file_system(), typed)) << typed;
    }
}

TEST_F(Install, MovesTheCompanionsOfItsKind)
{
    // A .cf6 takes both companions, a .cf5 only the .bkg, a .cfq neither. The case of the letters
    // counts: r.CF6 is rewritten and moved itself, but the companions stay behind.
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
        // The order is checked too: the config file is reported first, then the .bkg, then the
        // .bk6.
        EXPECT_EQ(names, c.moved);
        for (const auto& name : c.moved)
            expected["zorvan/" + name] = name == c.name          ? "P\r\nQ\r\n"
                                         : name.ends_with("bkg") ? "g"
                                                                 : "6";
        EXPECT_EQ(box.snapshot(), expected) << c.name;
        std::filesystem::remove_all(box.path("download"));
        std::filesystem::remove_all(box.path("zorvan"));
        box.make_folder("download");
        box.make_folder("zorvan");
    }
}

TEST_F(Install, OneFileThatCannotBeInstalledKeepsThemAllInTheDownloadFolder)
{
    // A folder in the destination that takes a file's name: the file cannot be put there, so
    // that the failure comes after the others are staged or already in place.
    for (const std::string blocked : {"r.cf6", "r.bkg", "r.bk6"}) {
        SCOPED_TRACE(blocked);
        // Each round has a download of its own instead of the fixture's, so nothing a failed
        // install leaves can reach the next round.
        const test::Download download(
            Files{{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "g"}, {"r.bk6", "6"}});
        const Sandbox& here = download.box;
        // The files that could be installed have older copies in the way, so undoing means
        // bringing those back as well as returning the new ones.
        for (const std::string name : {"r.cf6", "r.bkg", "r.bk6"})
            if (name != blocked)
                here.write("zorvan/" + name, "older");
        here.make_folder("zorvan/" + blocked);
        const auto report = install(native_file_system(), download.request("r.cf6"));

        ASSERT_EQ(report.files.size(), 3u);
        EXPECT_EQ(report.files[0].name, "r.cf6");
        for (const auto& file : report.files) {
            EXPECT_EQ(file.state, FileState::not_installed) << file.name;
            // The one that failed says why; the others say which one held them back.
            if (file.name == blocked)
                EXPECT_NE(file.reason.find(blocked), std::string::npos) << file.reason;
            else
                EXPECT_NE(file.reason.find(blocked + ", which"), std::string::npos) << file.reason;
        }
        // The config file holds the edits though it was not installed: they are written in the
        // download folder before the files are moved, and a failed install does not take them
        // back.
        Files expected{
            {"download/r.cf6", "P\r\nQ\r\n"}, {"download/r.bkg", "g"}, {"download/r.bk6", "6"}};
        // The folder in the way is not added to what is expected, as the snapshot compared here
        // holds files only.
        for (const std::string name : {"r.cf6", "r.bkg", "r.bk6"})
            if (name != blocked)
                expected["zorvan/" + name] = "older";
        EXPECT_EQ(here.snapshot(), expected);
    }
}

TEST_F(Install, FinishesWhatAStoppedRunStagedAndRemovesWhatItLeftOver)
{
    // The staged file is planted with no record beside it, so what the install makes of it rests
    // on its name, which is made from the target's.
    const std::string staged = "zorvan/" + staged_name("r.bkg");
    // The contents differ, "staged g" and "g", to show which copy was installed: the staged one
    // only when the download folder has none.
    const struct {
        const char* title;
        bool source_left;  // the download folder still has the companion
        std::string installed;
    } cases[] = {
        {"the staged file is the only copy", false, "staged g"},
        {"the source is still there", true, "g"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const test::Download download(Files{{"r.cf6", "A\r\nB\r\n"}, {"r.bk6", "6"}});
        if (c.source_left)
            download.box.write("download/r.bkg", "g");
        download.box.write(staged, "staged g");
        const auto report = install(native_file_system(), download.request("r.cf6"));
        // Three even when the download folder has no r.bkg: the staged file then counts as the
        // companion.
        ASSERT_EQ(report.files.size(), 3u);
        for (const auto& file : report.files)
            EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
        EXPECT_EQ(download.box.snapshot(), (Files{{"zorvan/r.cf6", "P\r\nQ\r\n"},
                                                  {"zorvan/r.bkg", c.installed},
                                                  {"zorvan/r.bk6", "6"}}));
    }
}

TEST_F(Install, ANameNearTheLengthLimitIsRewrittenAndMoved)
{
    // 255 bytes is the longest name the file systems here take; temporary names cost nothing.
    const std::string base(245, 'n');  // 249 bytes with the ending
    // Each name leaves 6 bytes of the 255, so a temporary name made by adding more than that to
    // the full name would be too long for the file system.
    box.write("download/" + base + ".cf6", "A\r\nB\r\n");
    box.write("download/" + base + ".bkg", "g");
    box.write("download/" + base + ".bk6", "6");
    const auto report = run(request(base + ".cf6"));
    EXPECT_TRUE(report.rewritten) << report.rewrite_problem;
    for (const auto& file : report.files)
        EXPECT_EQ(file.state, FileState::installed) << file.reason;
    EXPECT_EQ(box.snapshot(), (Files{{"zorvan/" + base + ".cf6", "P\r\nQ\r\n"},
                                     {"zorvan/" + base + ".bkg", "g"},
                                     {"zorvan/" + base + ".bk6", "6"}}));
}

TEST_F(Install, ReturnsTheDestinationWithOneTrailingSeparator)
{
    box.write("download/x.cfq", "A\r\nB\r\n");
    // The folder is typed without its last separator here and with it in the next run; both come
    // back in the second form, neither bare nor doubled.
    EXPECT_EQ(run(request("x.cfq", box.path("zorvan"))).destination, box.folder("zorvan"));
    // Written again because the run before moved it away; this run and the last one find the older
    // x.cfq in the Zorvan folder and replace it.
    box.write("download/x.cfq", "A\r\nB\r\n");
    EXPECT_EQ(run(request("x.cfq", box.folder("zorvan"))).destination, box.folder("zorvan"));

    box.write("download/x.cfq", "A\r\nB\r\n");
    auto r = request("x.cfq");
    r.source_folder = box.folder("download");  // a source folder that already ends in "/"
    EXPECT_EQ(run(r).files.at(0).state, FileState::installed);
}

TEST_F(Install, ANonexistentDestinationChangesNothing)
{
    box.write("download/x.cf5", "A\r\nB\r\n");
    box.write("download/x.bkg", "g");
    box.write("download/not-a-folder", "");
    const auto before = box.snapshot();
    // Each is refused for a reason of its own: a path to nothing, a path to a file, and a hint
    // text that is no full path although it has one inside.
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

TEST_F(Install, TheSourceFolderByAnotherTextIsAlreadyInPlace)
{
    const std::string sep(1, test::separator);
    // Both texts lead to the download folder but differ from its own path, so comparing texts
    // would miss it and the files would be taken for ones to move onto themselves.
    for (const std::string& destination : {box.path("download") + sep + "." + sep,
                                           box.path("zorvan") + sep + ".." + sep + "download"}) {
        box.write("download/x.cf5", "A\r\nB\r\n");
        box.write("download/x.bkg", "g");
        const auto report = run(request("x.cf5", destination));
        ASSERT_EQ(report.files.size(), 2u);
        EXPECT_EQ(report.files[0].state, FileState::in_place) << destination;
        EXPECT_EQ(report.files[1].state, FileState::in_place) << destination;
        EXPECT_EQ(box.snapshot(),
                  (Files{{"download/x.cf5", "P\r\nQ\r\n"}, {"download/x.bkg", "g"}}));
    }
}

TEST_F(Install, AConfigFileGoneSinceStartupIsReportedAndItsCompanionsStay)
{
    box.write("download/x.cf5", "A\r\nB\r\n");
    box.write("download/x.bkg", "g");
    auto r = request("x.cf5");
    r.program_location.reset();  // nothing edited: the rewrite does not stop the install
    r.cartridge_location.reset();
    // Removed only now, after request(), so that the file is there at start-up and gone by the
    // time of the install.
    std::filesystem::remove(box.path("download/x.cf5"));
    const auto report = run(r);
    EXPECT_FALSE(report.rewritten);
    // The summary names the file and where it was looked for.
    EXPECT_FALSE(report.rewrite_problem.empty());
    const auto summary =
        window::install_summary(report, box.path("download"), native_file_system().separator());
    EXPECT_NE(summary.find("\"x.cf5\" is no longer in \"" + box.folder("download") + "\""),
              std::string::npos)
        << summary;
    // The two states are kept apart: missing for the file that was gone, not_installed for the
    // companion held back because of it.
    EXPECT_EQ(report.files.at(0).state, FileState::missing);
    ASSERT_EQ(report.files.size(), 2u);
    EXPECT_EQ(report.files[1].state, FileState::not_installed);
    EXPECT_NE(summary.find("\"x.bkg\" was not installed"), std::string::npos) << summary;
    // A companion never goes without its config file.
    EXPECT_EQ(box.snapshot(), (Files{{"download/x.bkg", "g"}}));
}

}  // namespace
}  // namespace cfq
