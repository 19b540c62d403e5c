// The install with each of its file-system calls failing in turn: whichever call fails, every
// file is still whole, old or new, in the download folder or the destination; no temporary file
// is left; all three files are installed or none is; and the report says where each file is.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "core/install/install.h"
#include "support/faulty_file_system.h"
#include "support/download.h"
#include "support/second_file_system.h"

namespace cfq {
namespace {

using test::Files;

struct Scenario {
    const char* title;
    bool older_copies_in_destination;
    bool destination_is_source;
    bool across_file_systems;  // the download folder on a file system of its own
};

const Scenario scenarios[] = {
    {"into an empty folder", false, false, false},
    {"over older copies", true, false, false},
    {"into the download folder itself", false, true, false},
    {"into an empty folder from another file system", false, false, true},
    {"over older copies from another file system", true, false, true},
};

const char* const config_old = "A\r\nB\r\nC\r\n";
const char* const config_new = "P\r\nQ\r\nC\r\n";
const Files companions = {{"r.bkg", "companion g"}, {"r.bk6", "companion 6"}};

InstallReport install_with_fault(const test::Download& download, const Scenario& scenario,
                                 std::size_t call, bool& injected)
{
    const test::Sandbox& box = download.box;
    if (scenario.older_copies_in_destination)
        for (const char* name : {"r.cf6", "r.bkg", "r.bk6"})
            box.write(std::string("zorvan/") + name, "older");

    const auto request = download.request(
        "r.cf6",
        scenario.destination_is_source ? box.path("download") + test::separator + "." : "");

    test::FaultyFileSystem fs(native_file_system());
    fs.fail_at(call);
    auto report = install(fs, request);
    injected = fs.fault_injected();
    return report;
}

void check(const test::Sandbox& box, const Scenario& scenario, const InstallReport& report)
{
    const Files after = box.snapshot();
    for (const auto& [path, bytes] : after)
        EXPECT_TRUE(path.ends_with(".cf6") || path.ends_with(".bkg") || path.ends_with(".bk6"))
            << "left behind: " << path;

    // A question for the user (a fault made the trash seem to take no file) comes before
    // anything is written, as a refusal does.
    if (!report.destination_found || report.edits_kept_back || !report.to_delete.empty()) {
        // Nothing moved: every file is where it was, as it was.
        EXPECT_TRUE(report.files.empty());
        EXPECT_EQ(after.at("download/r.cf6"), config_old);
        for (const auto& [name, bytes] : companions)
            EXPECT_EQ(after.at("download/" + name), bytes);
        for (const char* name : {"r.cf6", "r.bkg", "r.bk6"})
            if (scenario.older_copies_in_destination && !scenario.destination_is_source)
                EXPECT_EQ(after.at(std::string("zorvan/") + name), "older");
            else
                EXPECT_FALSE(after.contains(std::string("zorvan/") + name));
        return;
    }
    // The locations were edited, so a rewrite that was not done moves nothing.
    EXPECT_TRUE(report.rewritten) << report.rewrite_problem;
    const std::string config_now = report.rewritten ? config_new : config_old;
    if (!report.rewritten) {
        EXPECT_FALSE(report.rewrite_problem.empty());
    }

    ASSERT_EQ(report.files.size(), 3u);
    // Together or not at all.
    const auto installed = std::ranges::count_if(
        report.files, [](const auto& outcome) { return outcome.state == FileState::installed; });
    EXPECT_TRUE(installed == 0 || installed == 3) << installed << " of 3 installed";
    for (const auto& outcome : report.files) {
        const std::string bytes =
            outcome.name == "r.cf6" ? config_now : companions.at(outcome.name);
        const auto source = after.find("download/" + outcome.name);
        const auto destination = after.find("zorvan/" + outcome.name);
        const bool in_source = source != after.end() && source->second == bytes;
        const bool in_destination = destination != after.end() && destination->second == bytes;
        if (destination != after.end() && !in_destination) {
            EXPECT_EQ(destination->second, "older") << outcome.name;  // never a torn file
        }
        if (source != after.end()) {
            EXPECT_TRUE(in_source) << outcome.name << " holds " << source->second;
        }

        switch (outcome.state) {
        case FileState::installed:
            EXPECT_TRUE(in_destination) << outcome.name;
            EXPECT_EQ(in_source, outcome.source_copy_left) << outcome.name;
            break;
        case FileState::in_place:
            EXPECT_TRUE(scenario.destination_is_source);
            EXPECT_TRUE(in_source) << outcome.name;
            break;
        case FileState::not_installed:
            EXPECT_TRUE(in_source) << outcome.name << ": " << outcome.reason;
            if (!scenario.destination_is_source) {
                // A file in both places was installed, whatever kept its source copy.
                EXPECT_FALSE(in_destination) << outcome.name << ": " << outcome.reason;
            }
            EXPECT_FALSE(outcome.reason.empty());
            break;
        case FileState::missing:
            ADD_FAILURE() << outcome.name << " reported missing: " << outcome.reason;
            break;
        }
    }
}

TEST(InstallFaults, EveryFailingCallLeavesEveryFileWhole)
{
    std::string not_run;  // the scenarios this machine cannot give, and why
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.title);
        std::string why_not;
        if (scenario.across_file_systems &&
            !test::second_file_system(test::Download().box.path("download"), why_not)) {
            not_run += (not_run.empty() ? "\"" : ", \"") + std::string(scenario.title) + "\" (" +
                       why_not + ")";
            continue;
        }
        std::size_t call = 1;
        for (;; ++call) {
            SCOPED_TRACE("failing call " + std::to_string(call));
            Files files = companions;
            files["r.cf6"] = config_old;
            const test::Download download;
            const auto usb = scenario.across_file_systems
                                 ? test::second_file_system(download.box.path("download"), why_not)
                                 : nullptr;
            for (const auto& [name, bytes] : files)
                download.box.write("download/" + name, bytes);
            bool injected = false;
            const auto report = install_with_fault(download, scenario, call, injected);
            check(download.box, scenario, report);
            if (!injected) {
                // The run past the last call is a whole install with nothing failing.
                EXPECT_TRUE(report.rewritten);
                for (const auto& outcome : report.files)
                    EXPECT_EQ(outcome.state, scenario.destination_is_source ? FileState::in_place
                                                                            : FileState::installed);
                EXPECT_EQ(report.unflushed, "");
                break;
            }
        }
        EXPECT_GT(call, 15u) << "the install stopped short of the rewrite and the three moves";
    }
    // The others ran; the test still counts as skipped, so that no run takes it for whole.
    if (!not_run.empty())
        GTEST_SKIP() << "not run: " << not_run;
}

}  // namespace
}  // namespace cfq
