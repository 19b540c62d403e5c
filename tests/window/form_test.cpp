// What the window tells the user after an install that left something undone.
#include "window/form.h"

#include <gtest/gtest.h>

#include "window/carry_over.h"

namespace cfq::window {
namespace {

FileOutcome outcome(const char* name, FileState state, const char* reason = "", bool left = false)
{
    return FileOutcome{name, state, reason, left};
}

InstallReport report(bool rewritten, std::vector<FileOutcome> files)
{
    InstallReport r;
    r.destination = "/z/";
    r.destination_found = true;
    r.rewritten = rewritten;
    r.rewrite_problem = rewritten ? "" : "could not open /d/r.cf6: denied";
    r.files = std::move(files);
    return r;
}

TEST(InstallSummary, SaysNothingWhenAllArrived)
{
    EXPECT_EQ(install_summary(report(true, {outcome("r.cf6", FileState::installed),
                                            outcome("r.bkg", FileState::missing, "absent"),
                                            outcome("r.bk6", FileState::installed)}),
                              "/d", '/'),
              "");
    EXPECT_EQ(install_summary(report(true, {outcome("r.cfq", FileState::in_place)}), "/d", '/'),
              "");
}

TEST(InstallSummary, NamesEachFileLeftBehindAndWhereItIs)
{
    const struct {
        InstallReport report;
        std::vector<std::string> says;
    } cases[] = {
        {report(true, {outcome("r.cf5", FileState::not_installed, "disk full"),
                       outcome("r.bkg", FileState::installed)}),
         {"Not everything could be installed into /z/.",
          "r.cf5 was not installed and is still in /d/ (disk full)."}},
        {report(false, {outcome("r.cfq", FileState::installed)}),
         {"r.cfq was installed with its old locations", "could not open /d/r.cf6: denied"}},
        {report(true, {outcome("r.cf6", FileState::installed),
                       outcome("r.bkg", FileState::installed, "busy", true),
                       outcome("r.bk6", FileState::not_installed, "read-only")}),
         {"its copy in /d/ could not be removed (busy)",
          "r.bk6 was not installed and is still in /d/ (read-only)."}},
        {report(false, {outcome("r.cfq", FileState::missing, "gone")}),
         {"Nothing could be installed into /z/.",
          "r.cfq is no longer in /d/, so it was not installed (gone)."}},
        {report(true, {outcome("r.cf5", FileState::not_installed, "disk full"),
                       outcome("r.bkg", FileState::not_installed, "disk full")}),
         {"Nothing could be installed into /z/.", "r.bkg was not installed"}},
        {[] {
             auto r = report(true, {outcome("r.cfq", FileState::installed)});
             r.unflushed = "could not flush the folder /z/: I/O error";
             return r;
         }(),
         {"may not survive a power cut", "(could not flush the folder /z/: I/O error)"}},
    };
    for (const auto& c : cases) {
        const auto summary = install_summary(c.report, "/d", '/');
        for (const auto& part : c.says)
            EXPECT_NE(summary.find(part), std::string::npos) << summary << "\nlacks: " << part;
    }
}

TEST(CarryOver, EveryTextComesBackAsItWasWhateverItHolds)
{
    const CarryOver cases[] = {
        {"C:\\Users\\Ann\\Downloads", "rally.cf6", "C:\\Program Files\\Zorvan\\",
         "C:\\Zorvan\\zorvan.exe", "C:\\Carts\\"},
        {"\\\\server\\share\\dl\\", "a \"b\" c.cfq", "\"C:\\Zorvan\\\"", "\\\"", ""},
        {"/home/ann/Downloads", "caf\xc3\xa9.cfq", " lead and trail ", "\t\x01\xff", "--flag"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        const auto arguments = carry_over_arguments(c);
        ASSERT_EQ(arguments.front(), carry_over_flag);
        for (const auto& argument : arguments)
            EXPECT_EQ(argument.find_first_of(" \t\"\\"), std::string::npos) << argument;
        const auto back = read_carry_over(arguments);
        ASSERT_TRUE(back.has_value()) << c.file_name;
        EXPECT_EQ(*back, c);
    }
}

TEST(CarryOver, OnlyTheProgramsOwnFormIsRead)
{
    const auto good = carry_over_arguments({"C:\\d", "x.cfq", "C:\\z", "p", "c"});
    std::vector<std::vector<std::string>> bad = {
        {},
        {"C:\\Users\\Ann\\Downloads\\rally.cf6"},  // a path, as "Open with" passes
        {good.begin(), good.end() - 1},
    };
    for (const char* broken : {"x4", "y41", "x4g", "41", ""}) {
        auto arguments = good;
        arguments[3] = broken;
        bad.push_back(arguments);
    }
    auto renamed = good;
    renamed[0] = "--install";
    bad.push_back(renamed);
    auto longer = good;
    longer.push_back("x");
    bad.push_back(longer);
    for (const auto& arguments : bad)
        EXPECT_FALSE(read_carry_over(arguments).has_value())
            << (arguments.empty() ? "" : arguments.back());
}

}  // namespace
}  // namespace cfq::window
