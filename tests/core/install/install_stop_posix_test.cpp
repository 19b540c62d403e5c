// Progress and stop of a long install: the bytes told grow to the total; a stop asked for at any
// call before the first file is placed leaves every file where it was (the trash as it was too);
// a stop asked for after that is not honoured and the install finishes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <utility>
#include <vector>

#include "core/install/install.h"
#include "support/download.h"
#include "support/faulty_file_system.h"
#include "support/second_file_system.h"

namespace cfq {
namespace {

using test::Files;

const std::string config_old = "A\r\nB\r\nC\r\n";
const std::string config_new = "P\r\nQ\r\nC\r\n";

struct Scenario {
    const char* title;
    bool across_file_systems;  // the download folder on a file system of its own: copies
    std::size_t companion_bytes;
};

const Scenario scenarios[] = {
    {"within one file system", false, 3},
    {"across file systems", true, 3},
    // Several pieces each, so that a stop comes between the pieces of a copy.
    {"across file systems, companions of three pieces", true, 150 * 1024},
};

// The download of one scenario, with older copies in the Zorvan folder that go to the trash.
struct StopDownload {
    explicit StopDownload(const Scenario& scenario, std::string& why_not)
    {
        if (scenario.across_file_systems) {
            usb = test::second_file_system(download.box.path("download"), why_not);
            if (!usb)
                return;
        }
        files = {{"r.cf6", config_old},
                 {"r.bkg", std::string(scenario.companion_bytes, 'g')},
                 {"r.bk6", std::string(scenario.companion_bytes, '6')}};
        for (const auto& [name, bytes] : files) {
            download.box.write("download/" + name, bytes);
            download.box.write("zorvan/" + name, "older");
        }
        ready = true;
    }
    test::Download download;
    std::shared_ptr<void> usb;
    Files files;
    bool ready = false;
};

// The names in the home trash, which takes the Zorvan folder's older files.
std::vector<std::string> trashed()
{
    std::vector<std::string> names;
    const char* data = std::getenv("XDG_DATA_HOME");
    std::error_code error;
    if (data != nullptr)
        for (const auto& entry : std::filesystem::directory_iterator(
                 std::filesystem::path(data) / "Trash/files", error))
            names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string skip_text(const Scenario& scenario, const std::string& why_not)
{
    return std::string("skipped \"") + scenario.title + "\": " + why_not + "\n";
}

TEST(InstallProgress, TheBytesToldGrowToTheTotalOfEveryRewriteAndCopy)
{
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.title);
        std::string why_not;
        StopDownload setup(scenario, why_not);
        if (!setup.ready) {
            std::cout << skip_text(scenario, why_not);
            continue;
        }
        auto request = setup.download.request("r.cf6");
        std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
        request.progress = [&](std::uint64_t done, std::uint64_t total) {
            told.emplace_back(done, total);
        };
        const auto report = install(native_file_system(), request);
        for (const auto& file : report.files)
            ASSERT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
        // The rewrite reads the old config file; each copy, the file as it then is.
        std::uint64_t expected = config_old.size();
        if (scenario.across_file_systems)
            expected += config_new.size() + 2 * scenario.companion_bytes;
        ASSERT_FALSE(told.empty());
        for (std::size_t i = 0; i < told.size(); ++i) {
            EXPECT_LE(told[i].first, told[i].second) << i;
            if (i > 0) {
                EXPECT_GE(told[i].first, told[i - 1].first) << i;
            }
        }
        EXPECT_EQ(told.back(), std::pair(expected, expected));
        if (scenario.companion_bytes > 64 * 1024) {
            // Each companion told in its pieces, not once when it is done.
            EXPECT_GE(told.size(), 6u);
        }
    }
}

// A stop asked for once the install has made n calls of the file system (each read and write
// of a file one of them), for every n in turn up to the first that the install no longer heeds.
TEST(InstallStop, AStopBeforeTheFirstFileIsPlacedLeavesEveryFileWhereItWas)
{
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.title);
        std::size_t heeded = 0;
        for (std::size_t n = 1;; ++n) {
            SCOPED_TRACE("stop after call " + std::to_string(n));
            std::string why_not;
            StopDownload setup(scenario, why_not);
            if (!setup.ready) {
                std::cout << skip_text(scenario, why_not);
                break;
            }
            const test::Sandbox& box = setup.download.box;
            const Files before = box.snapshot();
            const auto trash_before = trashed();
            test::FaultyFileSystem fs(native_file_system());
            // The first call of the step that puts the first file into its place, once the
            // record is written: a copy's hidden mark taken off, or the look at the attributes
            // of the file it replaces.
            std::size_t placing = 0;
            bool recorded = false;
            fs.fail_if = [&](const char* operation, const std::string& path) {
                const std::string what = operation;
                recorded = recorded || path == box.folder("zorvan") + ".cfq-record";
                const bool target = setup.files.contains(path.substr(box.folder("zorvan").size()));
                if (placing == 0 && recorded && path.starts_with(box.folder("zorvan")) &&
                    (what == "unhide" || (target && (what == "read the attributes of" ||
                                                     what == "move" || what == "replace"))))
                    placing = fs.calls();
                return false;
            };
            auto request = setup.download.request("r.cf6");
            request.stop_requested = [&] { return fs.calls() >= n; };
            const auto report = install(fs, request);
            if (!report.cancelled) {
                // Past the last point that heeds a stop: the whole install, as if none came.
                // Every stop asked for before that step was heeded.
                EXPECT_EQ(n, placing);
                ASSERT_EQ(report.files.size(), 3u);
                for (const auto& file : report.files)
                    EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
                EXPECT_EQ(box.read("zorvan/r.cf6"), config_new);
                EXPECT_EQ(box.read("zorvan/r.bkg"), setup.files.at("r.bkg"));
                EXPECT_FALSE(box.exists("download/r.bkg"));
                break;
            }
            ++heeded;
            Files expected = before;
            // Edits written before the stop are kept in the download folder, as after a failure.
            if (report.rewritten)
                expected.at("download/r.cf6") = config_new;
            EXPECT_EQ(box.snapshot(), expected);
            EXPECT_EQ(trashed(), trash_before);
            EXPECT_TRUE(report.left_behind.empty());
            ASSERT_EQ(report.files.size(), 3u);
            for (const auto& file : report.files) {
                EXPECT_EQ(file.state, FileState::not_installed) << file.name;
                EXPECT_EQ(file.reason, cancelled_reason) << file.name;
            }
        }
        // The rewrite, the trash, the record and the moves before the placement each heed it.
        if (heeded > 0) {
            EXPECT_GT(heeded, 10u);
        }
    }
}

TEST(InstallStop, AStopAfterTheFirstFileIsPlacedIsNotHeededAndTheInstallFinishes)
{
    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.title);
        std::string why_not;
        StopDownload setup(scenario, why_not);
        if (!setup.ready) {
            std::cout << skip_text(scenario, why_not);
            continue;
        }
        const test::Sandbox& box = setup.download.box;
        const std::string first = box.path("zorvan/r.bkg");
        test::FaultyFileSystem fs(native_file_system());
        bool stop = false;
        std::size_t asked_after = 0;
        // Asked for as soon as the first companion is in its place.
        fs.before_call = [&](std::size_t) {
            if (!stop && box.exists("zorvan/r.bkg") && box.read("zorvan/r.bkg") != "older")
                stop = true;
        };
        auto request = setup.download.request("r.cf6");
        request.stop_requested = [&] {
            asked_after += stop ? 1 : 0;
            return stop;
        };
        const auto report = install(fs, request);
        EXPECT_TRUE(stop);
        EXPECT_EQ(asked_after, 0u);
        EXPECT_FALSE(report.cancelled);
        for (const auto& file : report.files)
            EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
        EXPECT_EQ(box.snapshot("zorvan"), (Files{{"zorvan/r.cf6", config_new},
                                                 {"zorvan/r.bkg", setup.files.at("r.bkg")},
                                                 {"zorvan/r.bk6", setup.files.at("r.bk6")}}));
    }
}

TEST(InstallStop, AStopWhileWaitingForAnotherInstallEndsTheWaitWithNothingDone)
{
    test::Download download(Files{{"r.cfq", config_old}});
    auto held =
        native_file_system().lock_file(download.box.folder("zorvan") + std::string(lock_file_name));
    ASSERT_TRUE(held && *held);
    const Files before = download.box.snapshot();
    auto request = download.request("r.cfq");
    request.lock_wait = std::chrono::minutes(10);
    int asked = 0;
    request.stop_requested = [&] { return ++asked == 2; };
    const auto report = install(native_file_system(), request);
    EXPECT_TRUE(report.cancelled);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(report.files.empty());
    EXPECT_EQ(download.box.snapshot(), before);
}

}  // namespace
}  // namespace cfq
