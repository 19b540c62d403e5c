// The trash's own order, run on the crash model: its folders flushed once for all the files of a
// batch, and a crash after any of its calls leaving every file whole in its place or in the
// trash, with a run over the same files afterwards putting each there once and leaving no info
// file without its file. Where the trash keeps a copy (FAT), a copy a stopped run left cannot be
// told from an earlier deletion of the same bytes: it stays an entry of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/install/trash.h"
#include "support/crash_file_system.h"
#include "support/faulty_file_system.h"
#include "support/trash_check.h"

namespace cfq {
namespace {

using test::CrashFileSystem;
using test::Disk;

const char* const targets[] = {"/zorvan/r.cf6", "/zorvan/r.bkg", "/zorvan/r.bk6"};

std::string older(const std::string& path) { return "older " + path; }

struct Medium {
    const char* title;
    bool links;
    bool atomic_moves;
    // How many entries a file may have once a run after a stopped one has put it there: two
    // where it goes in as a copy, which stays whole in the trash while the file is in place.
    std::size_t most_after_a_stop() const { return !links && !atomic_moves ? 2 : 1; }
};

const Medium media[] = {
    {"with hard links", true, true},
    {"without hard links", false, true},
    {"without hard links or atomic moves, as FAT", false, false},
};

void add_folders(CrashFileSystem& fs, const Medium& medium)
{
    fs.add_folder("/zorvan");
    fs.add_folder("/trash/files");
    fs.add_folder("/trash/info");
    if (!medium.links)
        fs.without_links();
    if (!medium.atomic_moves)
        fs.without_atomic_moves();
}

std::vector<std::string> all_targets() { return {std::begin(targets), std::end(targets)}; }

TEST(Trash, FlushesEachOfItsFoldersOnceForAllTheFilesAndTheInfoFilesFirst)
{
    for (const auto& medium : media) {
        for (const bool keep_in_place : {true, false}) {
            SCOPED_TRACE(std::string(medium.title) + (keep_in_place ? ", kept in place" : ""));
            CrashFileSystem fs;
            add_folders(fs, medium);
            for (const char* target : targets)
                fs.add_file(target, older(target));
            std::vector<std::string> calls;
            fs.after_call = [&](const std::string& call) { calls.push_back(call); };
            const auto results = put_in_trash(fs, all_targets(), keep_in_place);
            ASSERT_EQ(results.size(), 3u);
            for (const auto& result : results)
                ASSERT_TRUE(result.ok()) << describe(result.error());

            const auto count = [&](const std::string& call) {
                return std::count(calls.begin(), calls.end(), call);
            };
            EXPECT_EQ(count("flush_folder /trash/info"), 1);
            EXPECT_EQ(count("flush_folder /trash/files"), 1);
            // A file that left its place leaves its folder flushed, once.
            const bool moved = !keep_in_place || (!medium.links && medium.atomic_moves);
            EXPECT_EQ(count("flush_folder /zorvan"), moved ? 1 : 0);
            const auto info_flush =
                std::find(calls.begin(), calls.end(), "flush_folder /trash/info");
            const auto first_in = std::find_if(calls.begin(), calls.end(), [](const auto& call) {
                return call.starts_with("link ") || call.starts_with("move_new /zorvan/") ||
                       call.starts_with("create_temp beside /trash/files/");
            });
            EXPECT_LT(info_flush, first_in) << "a file went in before its info file was on disk";

            const Disk disk = fs.now();
            EXPECT_EQ(test::trash_problem(disk), "");
            for (std::size_t i = 0; i < 3; ++i) {
                const std::string name = std::string(targets[i]).substr(8);
                EXPECT_EQ(results[i]->file, "/trash/files/" + name);
                EXPECT_EQ(disk.at("/trash/files/" + name), older(targets[i]));
                EXPECT_EQ(disk.at("/trash/info/" + name + ".trashinfo"),
                          "[Trash Info]\nPath=" + std::string(targets[i]) +
                              "\nDeletionDate=2000-01-01T00:00:00\n");
                // Without links but with atomic moves, a rename is the one atomic way in.
                const bool stays = keep_in_place && (medium.links || !medium.atomic_moves);
                EXPECT_EQ(disk.contains(targets[i]), stays);
                const Trashed how = !stays         ? Trashed::moved
                                    : medium.links ? Trashed::linked
                                                   : Trashed::copied;
                EXPECT_EQ(results[i]->how, how);
            }
        }
    }
}

// A file replaced again and again by files of the same bytes, as installs of one download do:
// each deletion is an entry of its own, with its own time, however like the earlier ones.
TEST(Trash, EachFileOfTheSameBytesGetsAnEntryOfItsOwnWithItsOwnTime)
{
    for (const auto& medium : media) {
        SCOPED_TRACE(medium.title);
        CrashFileSystem fs;
        add_folders(fs, medium);
        fs.add_file("/zorvan/r.bkg", "same");
        const char* const times[] = {"2001-01-01T00:00:00", "2002-02-02T00:00:00",
                                     "2003-03-03T00:00:00"};
        for (const char* time : times) {
            fs.clock = time;
            const auto entry = put_in_trash(fs, "/zorvan/r.bkg", true);
            ASSERT_TRUE(entry.ok()) << describe(entry.error());
            // What an install does next: a new file of the same bytes over it.
            auto made = fs.create_new("/zorvan/next");
            ASSERT_TRUE(made.ok());
            ASSERT_TRUE((*made)->write("same").ok());
            ASSERT_TRUE((*made)->close().ok());
            ASSERT_TRUE(fs.rename_replace("/zorvan/next", "/zorvan/r.bkg").ok());
        }
        const Disk disk = fs.now();
        EXPECT_EQ(test::trash_problem(disk, 3), "");
        const char* const entries[] = {"r.bkg", "r.2.bkg", "r.3.bkg"};
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string entry = entries[i];
            ASSERT_TRUE(disk.contains("/trash/files/" + entry)) << entry;
            EXPECT_EQ(disk.at("/trash/files/" + entry), "same");
            EXPECT_EQ(disk.at("/trash/info/" + entry + ".trashinfo"),
                      "[Trash Info]\nPath=/zorvan/r.bkg\nDeletionDate=" + std::string(times[i]) +
                          "\n");
        }
    }
}

// What is wrong with a disk a crash left while files went to the trash: each file whole in its
// place or in the trash.
std::string lost_file(const Disk& disk)
{
    for (const char* target : targets) {
        const bool kept = std::any_of(disk.begin(), disk.end(), [&](const auto& entry) {
            return (entry.first == target || entry.first.starts_with("/trash/files/")) &&
                   entry.second == older(target);
        });
        if (!kept)
            return std::string(target) + " is lost";
    }
    for (const auto& [path, bytes] : disk)
        if (!path.starts_with("/trash/") && !path.starts_with("/zorvan/r."))
            return "left behind: " + path;
    return "";
}

// Unflushed data may come back as nothing or, where the crash kept the file's allocation, as
// NUL bytes of its length: an info file of NULs with no file is an interrupted one of ours.
TEST(Trash, ACrashAfterAnyCallLosesNothingAndTheNextRunPutsEachFileThereOnce)
{
    for (const auto& medium : media) {
        for (const bool keep_in_place : {true, false}) {
            for (const bool nuls : {false, true}) {
                SCOPED_TRACE(std::string(medium.title) + (keep_in_place ? ", kept in place" : "") +
                             (nuls ? ", unflushed data read back as NULs" : ""));
                CrashFileSystem fs;
                add_folders(fs, medium);
                if (nuls)
                    fs.unflushed_data_as_nuls();
                for (const char* target : targets)
                    fs.add_file(target, older(target));
                std::string first_problem;
                std::set<Disk> tried;
                std::size_t calls = 0;
                fs.after_call = [&](const std::string& call) {
                    ++calls;
                    if (!first_problem.empty())
                        return;
                    for (const auto& state : fs.crash_states()) {
                        const std::string at = "after call " + std::to_string(calls) + " (" + call +
                                               "), losing {" + state.lost + "}: ";
                        if (auto lost = lost_file(state.disk); !lost.empty()) {
                            first_problem = at + lost;
                            return;
                        }
                        if (!tried.insert(state.disk).second)
                            continue;
                        // The next run trashes what is still in its place.
                        CrashFileSystem again;
                        add_folders(again, medium);
                        std::vector<std::string> there;
                        // A second link stays a link of the same file.
                        for (const auto& [path, bytes] : state.disk) {
                            again.add_file(path, bytes, state.identities.at(path));
                            if (!path.starts_with("/trash/"))
                                there.push_back(path);
                        }
                        for (const auto& result : put_in_trash(again, there, keep_in_place))
                            if (!result) {
                                first_problem = at + "run again: " + describe(result.error());
                                return;
                            }
                        const Disk after = again.now();
                        std::string problem =
                            test::trash_problem(after, medium.most_after_a_stop());
                        for (const char* target : targets)
                            if (problem.empty() &&
                                std::none_of(after.begin(), after.end(), [&](const auto& entry) {
                                    return entry.first.starts_with("/trash/files/") &&
                                           entry.second == older(target);
                                }))
                                problem = std::string(target) + " is not in the trash";
                        if (!problem.empty()) {
                            first_problem = at + "run again: " + problem;
                            return;
                        }
                    }
                };
                for (const auto& result : put_in_trash(fs, all_targets(), keep_in_place))
                    EXPECT_TRUE(result.ok()) << describe(result.error());
                EXPECT_EQ(first_problem, "");
                EXPECT_GT(tried.size(), 3u) << "no crash state was tried";
                // Once it has returned, no crash takes anything out of the trash again.
                fs.after_call = nullptr;
                for (const auto& state : fs.crash_states())
                    EXPECT_EQ(state.disk, fs.now()) << "losing {" << state.lost << "}";
            }
        }
    }
}

// A run killed after any call, its changes not yet on disk, and then a run over the same files
// on the same machine: once that has returned, no crash can take an older file out of the trash
// while it is left out of its place, and each is there once.
TEST(Trash, ARunAfterOneKilledAtAnyCallMakesWhatItTakesOverDurable)
{
    for (const auto& medium : media) {
        SCOPED_TRACE(medium.title);
        std::size_t kill_at = 1;
        for (;; ++kill_at) {
            SCOPED_TRACE("killed before call " + std::to_string(kill_at));
            CrashFileSystem model;
            add_folders(model, medium);
            for (const char* target : targets)
                model.add_file(target, older(target));
            // The first run stops at that call as if killed, its changes still in the cache.
            test::FaultyFileSystem killed(model);
            killed.throw_at(kill_at);
            try {
                (void)put_in_trash(killed, all_targets(), true);
            } catch (const std::bad_alloc&) {
            }
            std::vector<std::string> there;
            for (const auto& [path, bytes] : model.now())
                if (!path.starts_with("/trash/"))
                    there.push_back(path);
            for (const auto& result : put_in_trash(model, there, true))
                ASSERT_TRUE(result.ok()) << describe(result.error());
            EXPECT_EQ(test::trash_problem(model.now(), medium.most_after_a_stop()), "");
            // Once it has returned, nothing is lost whatever a crash keeps, and a file still in
            // its place (which the install will now replace) is in the trash for sure.
            const Disk now = model.now();
            for (const auto& state : model.crash_states()) {
                EXPECT_EQ(lost_file(state.disk), "") << "losing {" << state.lost << "}";
                for (const char* target : targets) {
                    const bool in_trash =
                        std::any_of(state.disk.begin(), state.disk.end(), [&](const auto& e) {
                            return e.first.starts_with("/trash/files/") &&
                                   e.second == older(target);
                        });
                    if (now.contains(target)) {
                        EXPECT_TRUE(in_trash) << target << ", losing {" << state.lost << "}";
                    }
                }
            }
            if (!killed.fault_injected())
                break;
        }
        EXPECT_GT(kill_at, 10u);
    }
}

// Each call failing in turn: a file the trash says it took is there with its info file whatever
// a crash then keeps; one it says it did not take is in its place, and nothing of its entry is
// left, not even an info file whose link could not be flushed.
TEST(Trash, AFailingCallLeavesEachFileEitherWhollyInTheTrashOrInItsPlaceOnly)
{
    for (const auto& medium : media) {
        SCOPED_TRACE(medium.title);
        std::size_t call = 1;
        for (;; ++call) {
            SCOPED_TRACE("failing call " + std::to_string(call));
            CrashFileSystem model;
            add_folders(model, medium);
            for (const char* target : targets)
                model.add_file(target, older(target));
            test::FaultyFileSystem fs(model);
            fs.fail_at(call);
            const auto results = put_in_trash(fs, all_targets(), true);
            ASSERT_EQ(results.size(), 3u);
            const Disk now = model.now();
            for (std::size_t i = 0; i < 3; ++i) {
                const std::string name = std::string(targets[i]).substr(8);
                const auto in_trash = std::count_if(now.begin(), now.end(), [&](const auto& e) {
                    return e.first.starts_with("/trash/files/") && e.second == older(targets[i]);
                });
                if (results[i]) {
                    EXPECT_EQ(in_trash, 1) << name;
                    for (const auto& state : model.crash_states()) {
                        const auto kept = state.disk.find(results[i]->file);
                        EXPECT_TRUE(kept != state.disk.end() && kept->second == older(targets[i]))
                            << name << " not in the trash, losing {" << state.lost << "}";
                    }
                } else {
                    EXPECT_EQ(in_trash, 0) << name;
                    EXPECT_EQ(now.at(targets[i]), older(targets[i])) << name;
                }
            }
            for (const auto& [path, bytes] : now)
                if (path.starts_with("/trash/info/")) {
                    EXPECT_TRUE(now.contains("/trash/files/" + path.substr(12, path.size() - 22)))
                        << path << " has no file";
                }
            if (!fs.fault_injected())
                break;
        }
        EXPECT_GT(call, 10u);
    }
}

}  // namespace
}  // namespace cfq
