// The command line's options: which arguments are options, which are paths, and what is printed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/config/options.h"

namespace cfq {
namespace {

using Action = Options::Action;

// The first argument that decides wins: "--help" before "-x" gives help, "-x" before "--help" is
// refused. Help and version drop paths already seen. The first "--" is itself dropped, but a later
// one is a path. Options match as whole words, so "--helpful" is refused, and so is a lone "-".
TEST(Options, OnlyHelpAndVersionAreOptionsAndAnythingAfterTwoDashesIsAPath)
{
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
        // Calling front() on an empty vector is undefined, so the case without arguments gets a
        // label of its own.
        const std::string shown = c.arguments.empty() ? "(none)" : c.arguments.front();
        EXPECT_EQ(options.action, c.action) << shown;
        EXPECT_EQ(options.paths, c.paths) << shown;
        EXPECT_EQ(options.refused, c.refused) << shown;
    }
}

// The help is wrapped by hand, so some of the expected phrases contain the line break at which
// they are split. Changing the wrapping means changing them here too. The folder's place is passed
// in by the caller and must appear unaltered.
TEST(Options, TheTextsSayWhatTheProgramDoesAndWhereItKeepsTheFolder)
{
    const std::string help = help_text("/home/u/.config/cfq-installer/zorvan-folder");
    for (const char* says : {"Usage: cfq-installer [folder | config-file [companion-file ...]]",
                             "--help", "--version", "must\nexist", "trash", "./-name", "\"--\"",
                             "given a companion file alone, the config\nfile beside it",
                             "/home/u/.config/cfq-installer/zorvan-folder"})
        EXPECT_NE(help.find(says), std::string::npos) << says;
    EXPECT_TRUE(help.ends_with('\n'));
    EXPECT_EQ(version_text("1.2.3"), "CFQ Installer 1.2.3\nCopyright (c) 2026-2027 CFQ Installer "
                                     "developers\nFree software under the MIT licence, with no "
                                     "warranty.\n");
    // The refused option is named first, then the usage follows on the next line.
    const std::string usage = usage_text("-x");
    EXPECT_TRUE(usage.starts_with("cfq-installer: unknown option -x\nUsage: ")) << usage;
    EXPECT_NE(usage.find("--help"), std::string::npos);
}

// A box wraps lines itself: there each paragraph is one line, and the lines that start with a
// space (the usage's second line, the options) stay lines of their own.
TEST(Options, TheHelpInABoxHasEachParagraphOnOneLine)
{
    const std::string boxed = paragraphs_joined(help_text("HKEY_CURRENT_USER\\Software\\X"));
    // The expected pieces span former line breaks, which have become single spaces, while blank
    // lines and the breaks before indented lines remain.
    for (const char* says :
         {"Usage: cfq-installer [folder | config-file [companion-file ...]]\n       cfq-installer "
          "--help | --version\n\nInstalls a downloaded Zorvan config file (*.cfq, *.cf5 or *.cf6) "
          "and its companion files (*.bkg, *.bk6) into the Zorvan folder. ",
          "\n\nWith no argument it takes the first config file in the current folder, in name "
          "order; ",
          " is kept in HKEY_CURRENT_USER\\Software\\X and shown at the next start.\n\n  --help ",
          " and end\n  --version "})
        EXPECT_NE(boxed.find(says), std::string::npos) << says << "\n---\n" << boxed;
    EXPECT_TRUE(boxed.ends_with(" end\n")) << boxed;
    // The break between a and b becomes a space. The blank line stays, the break after c stays
    // because the next line starts with a space, and so does the final one.
    EXPECT_EQ(paragraphs_joined("a\nb\n\nc\n  d\n"), "a b\n\nc\n  d\n");
}

}  // namespace
}  // namespace cfq
