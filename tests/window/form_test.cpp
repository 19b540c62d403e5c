// What the window tells the user after an install that left something undone.
#include "window/form.h"

#include <gtest/gtest.h>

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
         {"r.cfq is no longer in /d/, so it was not installed (gone)."}},
    };
    for (const auto& c : cases) {
        const auto summary = install_summary(c.report, "/d", '/');
        for (const auto& part : c.says)
            EXPECT_NE(summary.find(part), std::string::npos) << summary << "\nlacks: " << part;
    }
}

}  // namespace
}  // namespace cfq::window
