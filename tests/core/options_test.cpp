// The command line's options: which arguments are options, which are paths, and what is printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/options.h"

namespace cfq {
namespace {

using Action = Options::Action;

// Arguments are read from left to right, and the first one that is an option or is refused settles
// the outcome: "--help -x" shows the help, while "-x --help" is refused over "-x". Paths already
// gathered are then dropped, so "x.cfq --help" expects no paths.
TEST(Options, OnlyHelpAndVersionAreOptionsAndAnythingAfterTwoDashesIsAPath)
{
    // The first "--" is swallowed and ends the options, but a second one is a path like any other:
    // "a.cf6 -- --help --" gives the three paths a.cf6, --help and --.
    const struct {
        std::vector<std::string> arguments;
        Action action;
        std::vector<std::string> paths;
        std::string refused;
    } cases[] = {
        {{}, Action::open, {}, ""},
        {{"x.cf6", "x.bkg"}, Action::open, {"x.cf6", "x.bkg"}, ""},
        {{"--help"}, Action::help, {}, ""},
        {{"x.cfq", "--help"}, Action::help, {}, ""},
        {{"--version", "--help"}, Action::version, {}, ""},
        {{"--help", "-x"}, Action::help, {}, ""},
        {{"-x", "--help"}, Action::refuse, {}, "-x"},
        {{"-h"}, Action::refuse, {}, "-h"},
        {{"-"}, Action::refuse, {}, "-"},
        {{"--helpful"}, Action::refuse, {}, "--helpful"},
        {{"-name.cfq"}, Action::refuse, {}, "-name.cfq"},
        {{"--elevated-install", "x41"}, Action::refuse, {}, "--elevated-install"},
        {{"./-name.cfq"}, Action::open, {"./-name.cfq"}, ""},
        {{"--", "-name.cfq"}, Action::open, {"-name.cfq"}, ""},
        {{"a.cf6", "--", "--help", "--"}, Action::open, {"a.cf6", "--help", "--"}, ""},
    };
    for (const auto& c : cases) {
        const auto options = read_options(c.arguments);
        // A failure names just the first argument, so the rows "--help" and "--help -x" look the
        // same in the output.
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(options.action, c.action) << shown;
        EXPECT_EQ(options.paths, c.paths) << shown;
        EXPECT_EQ(options.refused, c.refused) << shown;
    }
}

TEST(Options, TheTextsSayWhatTheProgramDoesAndWhereItKeepsTheFolder)
{
    const std::string help = help_text("/home/u/.config/cfq-installer/zorvan-folder");
    // "must\nexist" fixes where the help text breaks its line, so wrapping that paragraph anew
    // fails here even if no word changes.
    for (const char* says : {"Usage: cfq-installer [folder | config-file [companion-file ...]]",
                             "--help", "--version", "must\nexist", "trash", "./-name", "\"--\"",
                             "/home/u/.config/cfq-installer/zorvan-folder"})
        EXPECT_NE(help.find(says), std::string::npos) << says;
    EXPECT_TRUE(help.ends_with('\n'));
    EXPECT_EQ(version_text("1.2.3"), "CFQ Installer 1.2.3\n");
    // The refused option comes first and the usage follows on the very next line.
    const std::string usage = usage_text("-x");
    EXPECT_TRUE(usage.starts_with("cfq-installer: unknown option -x\nUsage: ")) << usage;
    EXPECT_NE(usage.find("--help"), std::string::npos);
}

}  // namespace
}  // namespace cfq
