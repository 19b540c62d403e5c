// Companions whose names differ from the expected ones in letter case only, on a file system
// that tells letter cases apart.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>

#include "core/install/install_fixture.h"

namespace cfq {
namespace {

using test::Files;
using test::Install;

// Installs a config file beside companions named in mixed letter case and compares everything left
// in the sandbox with what should remain. A Case lists the files put into the download and zorvan
// folders beforehand; the parameterized test writes them, runs the install and matches one
// snapshot against after, whose names carry their folder, so a file left over, lost or misnamed
// fails it. A separate test covers a companion name that is a symbolic link.
struct Case {
    const char* title;
    std::string config;
    Files download;  // besides the config file
    Files zorvan;    // there before the install
    Files after;
};

// GoogleTest finds this through argument-dependent lookup; without it a failing case would be
// shown as the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.title; }

class CaseVariants : public test::Install, public ::testing::WithParamInterface<Case> {};

TEST_P(CaseVariants, FindsTheOneVariantAndLeavesOneFileOfEachName)
{
    const Case& c = GetParam();
    box.write("download/" + c.config, "A\r\nB\r\n");
    for (const auto& [name, bytes] : c.download)
        box.write("download/" + name, bytes);
    for (const auto& [name, bytes] : c.zorvan)
        box.write("zorvan/" + name, bytes);
    const auto report = run(request(c.config));
    EXPECT_TRUE(report.rewritten) << report.rewrite_problem;
    // The config file is expected under zorvan only, so its source must be gone too. In the first
    // case x.BKG has to arrive as x.bkg: the expected spelling, not the one found.
    EXPECT_EQ(box.snapshot(), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Install, CaseVariants,
    ::testing::Values(
        Case{"found ignoring case",
             "x.cf6",
             {{"x.BKG", "g"}, {"X.Bk6", "6"}},
             {},
             {{"zorvan/x.cf6", "P\r\nQ\r\n"}, {"zorvan/x.bkg", "g"}, {"zorvan/x.bk6", "6"}}},
        Case{"the exact name wins",
             "x.cf5",
             {{"x.bkg", "g"}, {"x.BKG", "G"}},
             {},
             {{"zorvan/x.cf5", "P\r\nQ\r\n"}, {"zorvan/x.bkg", "g"}, {"download/x.BKG", "G"}}},
        Case{"two variants, neither taken",
             "x.cf5",
             {{"x.BKG", "G"}, {"x.Bkg", "g"}},
             {},
             {{"zorvan/x.cf5", "P\r\nQ\r\n"}, {"download/x.BKG", "G"}, {"download/x.Bkg", "g"}}},
        Case{"a variant in the destination is replaced",
             "x.cf6",
             {{"x.bkg", "g"}, {"x.BK6", "6"}},
             {{"X.BKG", "old"}, {"x.Bkg", "old"}, {"x.bk6", "old"}, {"x.bkg.keep", "k"}},
             {{"zorvan/x.cf6", "P\r\nQ\r\n"},
              {"zorvan/x.bkg", "g"},
              {"zorvan/x.bk6", "6"},
              {"zorvan/x.bkg.keep", "k"}}},
        Case{"the config file's kind by exact case",
             "x.CF5",
             {{"x.bkg", "g"}},
             {{"X.cf5", "old"}},
             {{"zorvan/x.CF5", "P\r\nQ\r\n"}, {"download/x.bkg", "g"}}}),
    [](const auto& tested) {
        // GoogleTest accepts only letters, digits and underscores here and wants each name once,
        // so "the exact name wins" becomes "theexactnamewins". Titles must differ in more than
        // spaces and punctuation.
        std::string name;
        for (const char c : std::string(tested.param.title))
            if (std::isalnum(static_cast<unsigned char>(c)))
                name += c;
        return name;
    });

TEST_F(Install, AVariantThatIsALinkIsNoCompanion)
{
    box.write("download/x.cf5", "A\r\nB\r\n");
    box.write("elsewhere", "e");
    ASSERT_EQ(::symlink(box.path("elsewhere").c_str(), box.path("download/x.BKG").c_str()), 0);
    const auto report = run(request("x.cf5"));
    ASSERT_EQ(report.files.size(), 2u);
    EXPECT_EQ(report.files[1].state, FileState::missing);
    EXPECT_EQ(box.snapshot(), (Files{{"zorvan/x.cf5", "P\r\nQ\r\n"}, {"elsewhere", "e"}}));
    // The snapshot above is expected without the link, so that it stayed is checked on its own.
    EXPECT_TRUE(box.exists("download/x.BKG"));
}

}  // namespace
}  // namespace cfq
