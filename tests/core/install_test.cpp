// The install on real folders: the rewrite, the moves, and what happens under real faults.
#include "core/install.h"

#include <gtest/gtest.h>

#include "core/install_fixture.h"

namespace cfq {
namespace {

using test::Files;
using test::Install;
using test::Sandbox;

// Each row installs one config file alone. The whole-box snapshot must then hold just the
// installed copy, which also shows that the source has left the download folder and that no
// temporary file stays.
TEST_F(Install, WritesTheShownLocationsIntoLinesOneAndTwo)
{
    // A shown field replaces its entire line, even the part after a comma: "A,B" with P becomes
    // "P". A hidden field keeps its line, but cut at the comma or created empty when needed: ""
    // with Q alone gives an empty line one and Q on line two. CR, LF and CRLF each end a line, and
    // the output always uses CRLF. Values with a comma or a leading space come out quoted, and
    // non-ASCII bytes pass through unchanged.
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
        {"A\r\nB\r\n", "C:\\My, Games\\run.exe", " lead",
         "\"C:\\My, Games\\run.exe\"\r\n\" lead\"\r\n"},
        {"A\r\nB\r\n", "", "Q", "\r\nQ\r\n"},
        {"A\r\nB\r\n", "caf\xe9", "\xff\xfe", "caf\xe9\r\n\xff\xfe\r\n"},
    };
    for (const auto& c : cases) {
        box.write("download/x.cfq", c.before);
        auto r = request("x.cfq");
        r.program_location_shown = c.program.has_value();
        // No expected text contains "ignored", so a hidden field's value that reached the file
        // would fail the row.
        r.program_location = c.program.value_or("ignored");
        r.cartridge_location_shown = c.cartridge.has_value();
        r.cartridge_location = c.cartridge.value_or("ignored");
        const auto report = run(r);
        EXPECT_TRUE(report.rewritten) << report.rewrite_problem;
        EXPECT_EQ(box.snapshot(), (Files{{"zorvan/x.cfq", c.after}})) << c.before;
        // The snapshot covers both folders, so a file kept from this row would break the next
        // comparison.
        std::filesystem::remove(box.path("zorvan/x.cfq"));
    }
}

TEST_F(Install, MovesTheCompanionsOfItsKind)
{
    // .cf6 takes .bkg and .bk6 along, .cf5 takes only .bkg, and .cfq takes neither. The match is
    // case-sensitive: r.CF6 moves alone.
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

        // Starts from what must stay behind and gains one Zorvan entry per moved name, so a
        // companion moved wrongly or copied instead of moved shows up.
        Files expected = c.left;
        std::vector<std::string> names;
        for (const auto& file : report.files) {
            names.push_back(file.name);
            EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
        }
        // Order counts here: the config file is reported first, then its companions.
        EXPECT_EQ(names, c.moved);
        for (const auto& name : c.moved)
            expected["zorvan/" + name] = name == c.name          ? "P\r\nQ\r\n"
                                         : name.ends_with("bkg") ? "g"
                                                                 : "6";
        EXPECT_EQ(box.snapshot(), expected) << c.name;
        // Both folders are emptied because rows share names: the r.bk6 installed by the first row
        // would be unexpected in the second.
        std::filesystem::remove_all(box.path("download"));
        std::filesystem::remove_all(box.path("zorvan"));
        box.make_folder("download");
        box.make_folder("zorvan");
    }
}

TEST_F(Install, ReturnsTheDestinationWithOneTrailingSeparator)
{
    box.write("download/x.cfq", "A\r\nB\r\n");
    EXPECT_EQ(run(request("x.cfq", box.path("zorvan"))).destination, box.folder("zorvan"));
    // The first run moved the file away, so it has to be written again.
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
    // One snapshot serves all three destinations, since none of the runs may change anything.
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
    // The positive case, without which a check that always answered false would pass.
    EXPECT_TRUE(destination_exists(native_file_system(), box.path("zorvan")));
}

TEST_F(Install, TheSourceFolderByAnotherTextIsAlreadyInPlace)
{
    const std::string sep(1, test::separator);
    // Two spellings of the download folder, "download/./" and "zorvan/../download", so comparing
    // the path texts would not find them equal.
    for (const std::string& destination : {box.path("download") + sep + "." + sep,
                                           box.path("zorvan") + sep + ".." + sep + "download"}) {
        // Restores the unedited text on each pass, so the P and Q expected below must come from
        // this run's rewrite.
        box.write("download/x.cf5", "A\r\nB\r\n");
        box.write("download/x.bkg", "g");
        const auto report = run(request("x.cf5", destination));
        // Stops the test here if the count is wrong, before the entries are indexed.
        ASSERT_EQ(report.files.size(), 2u);
        EXPECT_EQ(report.files[0].state, FileState::in_place) << destination;
        EXPECT_EQ(report.files[1].state, FileState::in_place) << destination;
        EXPECT_EQ(box.snapshot(),
                  (Files{{"download/x.cf5", "P\r\nQ\r\n"}, {"download/x.bkg", "g"}}));
    }
    // The relative destination used next names the download folder only while that is the working
    // directory.
    test::InFolder here(box.root() / "download");
    box.write("download/x.cfq", "A\r\nB\r\n");
    EXPECT_EQ(run(request("x.cfq", "." + sep)).files.at(0).state, FileState::in_place);
    EXPECT_EQ(box.read("download/x.cfq"), "P\r\nQ\r\n");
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
    // The companion is still installed although its config file is missing, and no x.cf5 appears
    // in either folder.
    EXPECT_EQ(box.snapshot(), (Files{{"zorvan/x.bkg", "g"}}));
}

}  // namespace
}  // namespace cfq
