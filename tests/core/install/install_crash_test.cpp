// The install stopped by a power cut after any of its file-system calls: whatever the crash keeps
// of what was not yet flushed, every file is whole, old or new, in the download folder or the
// destination, and anything else left is a temporary file of ours; starting the program again in
// the download folder finishes the install. Once it returns, a crash keeps all of it. Within one
// file system the files are renamed, across two they are copied. A file replaced in the destination
// is in the destination or, restorable, in the trash: linked there before the rename over it,
// moved there where there are no links, or copied there where a rename between folders is not
// atomic either (FAT), where the install copies its files too. The trash is the program's own
// code over the model.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <tuple>
#include <set>
#include <variant>

#include "core/install/install.h"
#include "core/install/install_record.h"
#include "core/install/install_recovery.h"
#include "core/config/startup.h"
#include "support/crash_file_system.h"
#include "support/faulty_file_system.h"
#include "support/trash_check.h"

namespace cfq {
namespace {

using test::CrashFileSystem;
using test::Disk;

struct Scenario {
    const char* title;
    const char* config;
    bool older_copies_in_destination;
    bool destination_is_source;
    bool across_file_systems;  // the files are copied, not renamed
    bool links = true;         // false: the trash moves a file, as on FAT
    bool trash = true;         // false: no trash takes a file, which is replaced as it is
    bool torn_moves = false;   // a rename between folders is two steps, as on FAT: files are copied
};

const Scenario scenarios[] = {
    {"into an empty folder", "A\r\nB\r\nC\r\n", false, false, false},
    {"over older copies", "A\r\nB\r\nC\r\n", true, false, false},
    {"into the download folder itself", "A\r\nB\r\nC\r\n", false, true, false},
    {"both items on line 1", "A,B\r\nSpeed=3\r\n", false, false, false},
    {"into an empty folder on another disk", "A\r\nB\r\nC\r\n", false, false, true},
    {"over older copies on another disk", "A\r\nB\r\nC\r\n", true, false, true},
    {"over older copies without links", "A\r\nB\r\nC\r\n", true, false, false, false},
    {"over older copies on another disk without links", "A\r\nB\r\nC\r\n", true, false, true,
     false},
    {"over older copies without a trash", "A\r\nB\r\nC\r\n", true, false, false, true, false},
    {"over older copies on another disk without a trash", "A\r\nB\r\nC\r\n", true, false, true,
     true, false},
    {"into an empty folder on FAT", "A\r\nB\r\nC\r\n", false, false, false, false, true, true},
    {"over older copies on FAT", "A\r\nB\r\nC\r\n", true, false, false, false, true, true},
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.title; }

const char* const names[] = {"r.cf6", "r.bkg", "r.bk6"};

std::string older(const std::string& name) { return "older " + name; }

// What the crash and the run after it may see besides: unflushed data read back as NULs of its
// length rather than nothing, and the disks numbered otherwise (as after a remount).
struct Variant {
    bool nuls = false;
    std::uint64_t renumbered = 0;  // added to each disk's number when run again
    bool exclusive_create = true;  // false: no file is made only where none is
};

void add_folders(CrashFileSystem& fs, const Scenario& scenario, std::uint64_t renumbered = 0)
{
    fs.add_folder("/download", (scenario.across_file_systems ? 2 : 1) + renumbered);
    fs.add_folder("/zorvan", 1 + renumbered);
    if (scenario.trash) {
        fs.add_folder("/trash/files", 1 + renumbered);
        fs.add_folder("/trash/info", 1 + renumbered);
    }
    if (!scenario.links)
        fs.without_links();
    if (scenario.torn_moves)
        fs.without_atomic_moves();
}

void set_up(CrashFileSystem& fs, const Scenario& scenario)
{
    add_folders(fs, scenario);
    fs.add_file("/download/r.cf6", scenario.config);
    fs.add_file("/download/r.bkg", "companion g");
    fs.add_file("/download/r.bk6", "companion 6");
    if (scenario.older_copies_in_destination)
        for (const std::string name : names)
            fs.add_file("/zorvan/" + name, older(name));
}

// Where no trash takes them, the user has agreed that the older copies go for good.
std::vector<std::string> agreed(const Scenario& scenario)
{
    std::vector<std::string> paths;
    if (!scenario.trash)
        for (const std::string name : names)
            paths.push_back("/zorvan/" + name);
    return paths;
}

// The request start-up and the window would make, the user having typed P and Q.
InstallRequest request_for(CrashFileSystem& fs, const Scenario& scenario)
{
    InstallRequest request;
    request.source_folder = "/download";
    request.file_name = "r.cf6";
    request.destination = scenario.destination_is_source ? "/download/." : "/zorvan";
    auto read = read_items(fs, "/download/r.cf6", 0);
    if (auto* items = std::get_if<ConfigItems>(&read))
        request.head = items->head;
    request.program_location = "P";
    request.cartridge_location = "Q";
    request.may_delete = agreed(scenario);
    return request;
}

InstallReport install(CrashFileSystem& fs, const InstallRequest& request)
{
    return cfq::install(fs, request);
}

std::string place(const Scenario& scenario)
{
    return scenario.destination_is_source ? "/download/" : "/zorvan/";
}

// The record of the destination, as an install reads it there.
std::optional<Record> zorvan_record(const std::string& text)
{
    return parse_record(text, "/zorvan/", '/', [](const std::string&) { return "/trash"; });
}

// The files in the destination that its record names, where it has one.
std::vector<std::string> named_by_record(const Disk& disk)
{
    std::vector<std::string> named;
    const auto found = disk.find("/zorvan/" + std::string(record_name));
    if (found == disk.end())
        return named;
    const auto record = zorvan_record(found->second);
    if (!record)
        return {"/zorvan/" + std::string(record_name)};  // not whole: shown as left behind
    for (const auto& file : record->files)
        for (const auto* path : {&file.staged, &file.aside})
            if (!path->empty())
                named.push_back(*path);
    return named;
}

// What is wrong with a disk, or "" when nothing is.
std::string problem_with(const Disk& disk, const Scenario& scenario, const Disk& before,
                         const Disk& after)
{
    Disk rest = disk;
    // Whatever the trash holds can be restored: it has its info file, which came first.
    // A copy into the trash waits under a temporary name of ours, which the next run removes.
    for (const auto& [path, bytes] : disk)
        if (path.starts_with("/trash/files/") &&
            !disk.contains("/trash/info/" + path.substr(13) + ".trashinfo") &&
            std::none_of(std::begin(names), std::end(names),
                         [&](const char* name) { return is_temp_name_for(path.substr(13), name); }))
            return path + " is in the trash without its info file";
    for (const std::string name : names) {
        if (!scenario.older_copies_in_destination || !scenario.trash)
            continue;
        // The older copy in the destination, or the one the trash keeps.
        const bool kept = std::any_of(disk.begin(), disk.end(), [&](const auto& entry) {
            return (entry.first == "/zorvan/" + name || entry.first.starts_with("/trash/files/")) &&
                   entry.second == older(name);
        });
        if (!kept)
            return "the older " + name + " is lost";
    }
    std::erase_if(rest, [](const auto& entry) { return entry.first.starts_with("/trash/"); });
    // Without a record, a copy in its place whose source is still in the download folder is an
    // install done: the config file is in its place too. Else the next run would take that copy
    // for an older file.
    const auto holds = [&](const std::string& path, const std::string& bytes) {
        const auto found = disk.find(path);
        return found != disk.end() && found->second == bytes;
    };
    if (!scenario.destination_is_source && !disk.contains("/zorvan/" + std::string(record_name)) &&
        !holds("/zorvan/r.cf6", after.at("/zorvan/r.cf6")))
        for (const std::string name : names)
            if (holds("/zorvan/" + name, after.at("/zorvan/" + name)) &&
                disk.contains("/download/" + name))
                return "/zorvan/" + name +
                       " is in its place and in the download folder, while the config file is "
                       "not and no record says so";
    for (const std::string name : names) {
        const std::string& old_bytes = before.at("/download/" + name);
        const std::string& new_bytes = after.at(place(scenario) + name);
        bool whole = false;
        // A file that waits in the destination under a name of ours is there for the next run
        // to finish or take back, as the record says; what no record names is of no use.
        std::vector<std::string> paths{"/download/" + name, "/zorvan/" + name};
        for (const auto& path : named_by_record(disk))
            if (is_temp_name_for(path.substr(path.rfind('/') + 1), name))
                paths.push_back(path);
        for (const std::string& path : paths) {
            const std::string folder = path.substr(0, path.rfind('/') + 1);
            const auto found = rest.find(path);
            if (found == rest.end())
                continue;
            if (found->second == old_bytes || found->second == new_bytes)
                whole = true;
            else if (!(scenario.older_copies_in_destination && folder == "/zorvan/" &&
                       found->second == older(name)))
                return found->first + " holds \"" + found->second + "\", neither old nor new";
            rest.erase(found);
        }
        if (!whole)
            return name + " is lost";
    }
    for (const auto& [path, bytes] : rest) {
        const std::string name = path.substr(path.rfind('/') + 1);
        if (is_temp_name_for(name, record_name))
            continue;
        if (name == record_name && !zorvan_record(bytes))
            return path + " is not a whole record";
        if (name == record_name)
            continue;
        if (std::none_of(std::begin(names), std::end(names),
                         [&](const char* target) { return is_temp_name_for(name, target); }))
            return "left behind: " + path;
    }
    return "";
}

Disk outside_trash(Disk disk)
{
    std::erase_if(disk, [](const auto& entry) { return entry.first.starts_with("/trash/"); });
    return disk;
}

// Whether a file of the install has left the download folder on a disk.
bool any_left(const Disk& disk)
{
    return std::any_of(std::begin(names), std::end(names), [&](const char* name) {
        return !disk.contains("/download/" + std::string(name));
    });
}

// Starts the program again in the download folder of a disk that a crash left, as the user
// would, and presses Install on what start-up shows; what is wrong with the disk then, or ""
// when every file is installed, once, with nothing else left outside the trash. Start-up must
// show the edited locations once any file has left the download folder, and the config file
// then installed is the one start-up showed. stops: how many runs a crash stopped before;
// renamed: the stopped install renamed its files, so the trash took no file it put in place.
std::string unfinished_after_running_again(const CrashFileSystem::CrashState& state,
                                           const Scenario& scenario, const Disk& before,
                                           const Disk& after, std::size_t stops = 1,
                                           const Variant& variant = {}, bool renamed = false)
{
    CrashFileSystem fs;
    add_folders(fs, scenario, variant.renumbered);
    if (!variant.exclusive_create)
        fs.without_exclusive_create();
    for (const auto& [path, bytes] : state.disk)
        fs.add_file(path, bytes, state.identities.at(path));
    Disk expected = after;
    const std::string record_path = "/zorvan/" + std::string(record_name);
    const auto started = start_up(fs, 0, {"/download", ""});
    if (const auto* preview = std::get_if<ConfigPreview>(&started)) {
        const bool edited = preview->program_location == "P" && preview->cartridge_location == "Q";
        if (!edited && any_left(state.disk))
            return "start-up shows the old locations, though a file has left the download folder";
        if (!edited)
            expected[place(scenario) + "r.cf6"] = state.disk.at("/download/r.cf6");
        InstallRequest request;
        request.source_folder = preview->source_folder;
        request.file_name = preview->file_name;
        request.destination = scenario.destination_is_source ? "/download/." : "/zorvan";
        request.head = preview->head;
        request.may_delete = agreed(scenario);
        (void)install(fs, request);
    }
    Disk now = fs.now();
    if (auto problem = problem_with(now, scenario, before, expected); !problem.empty())
        return problem;
    // Where the trash keeps a copy of a file still in place (FAT), the copy a run stopped before
    // its record left cannot be told from an earlier deletion of the same bytes: it stays.
    const std::size_t most = !scenario.links && scenario.torn_moves ? 1 + stops : 1;
    // A crash once copies are in place and the record is gone leaves the install done with the
    // download's copies still there: a run again installs them anew, and the trash takes the
    // files of the same bytes that they replace, an entry for each such run.
    const std::size_t most_new = scenario.across_file_systems ? stops : 1;
    if (auto problem = test::trash_problem(now, std::max(most, most_new)); !problem.empty())
        return problem;
    // Where files were renamed, the trash takes only older files: one holding the config file
    // this install put into place took a second name of it for a file it replaced.
    if (renamed)
        for (const auto& [path, bytes] : now)
            if (path.starts_with("/trash/files/") &&
                bytes == expected.at(place(scenario) + "r.cf6"))
                return path + " holds the config file installed";
    // A record whose config file is in its place is done: the next install into the folder
    // removes it, with the files it set aside where no trash takes them.
    if (now.contains(record_path)) {
        const auto record = zorvan_record(now.at(record_path));
        if (record && committed(fs, *record)) {
            for (const auto& path : named_by_record(now))
                now.erase(path);
            now.erase(record_path);
        }
    }
    // Where no trash takes them, the files replaced are set aside until nothing can be taken
    // back; a stop once the record has gone leaves them to the sweep of the next install of
    // these files.
    if (!scenario.trash)
        std::erase_if(now, [](const auto& entry) {
            const std::string name = entry.first.substr(entry.first.rfind('/') + 1);
            return std::any_of(std::begin(names), std::end(names), [&](const char* target) {
                return is_temp_name_for(name, target) && entry.second == older(target);
            });
        });
    // The trash keeps each replaced file once: the next run takes back an entry the record names
    // for a file still in place, and the second link of the very file that a run stopped before
    // its record left, before the file gets an entry of its own.
    for (const std::string name : names) {
        const auto entries = std::count_if(now.begin(), now.end(), [&](const auto& entry) {
            return entry.first.starts_with("/trash/files/") && entry.second == older(name);
        });
        if (static_cast<std::size_t>(entries) > most)
            return "the trash keeps the older " + name + " " + std::to_string(entries) + " times";
    }
    if (outside_trash(now) == outside_trash(expected))
        return "";
    std::string files;
    for (const auto& [path, bytes] : outside_trash(now))
        files += " " + path + " (" + bytes + ")";
    return "not finished:" + files;
}

class InstallCrash : public ::testing::TestWithParam<Scenario> {};

// The install on the model, its disk before and after, and the calls it makes.
struct Clean {
    Disk before;
    Disk after;
    std::size_t calls = 0;
};

Clean run_clean(const Scenario& scenario)
{
    Clean clean;
    CrashFileSystem fs;
    set_up(fs, scenario);
    clean.before = fs.now();
    fs.after_call = [&](const std::string&) { ++clean.calls; };
    const auto report = install(fs, request_for(fs, scenario));
    EXPECT_TRUE(report.rewritten) << report.rewrite_problem;
    for (const auto& outcome : report.files)
        EXPECT_EQ(outcome.state,
                  scenario.destination_is_source ? FileState::in_place : FileState::installed)
            << outcome.name << ": " << outcome.reason;
    clean.after = fs.now();
    EXPECT_NE(clean.after.at(place(scenario) + "r.cf6"), scenario.config);
    return clean;
}

void expect_whole_after_any_crash(const Scenario& scenario, const Variant& variant)
{
    const Clean clean = run_clean(scenario);
    const Disk& before = clean.before;
    const Disk& after = clean.after;
    CrashFileSystem fs;
    set_up(fs, scenario);
    if (variant.nuls)
        fs.unflushed_data_as_nuls();
    if (!variant.exclusive_create)
        fs.without_exclusive_create();
    const InstallRequest request = request_for(fs, scenario);
    std::size_t calls = 0;
    std::string first_problem;
    std::string first_unfinished;
    std::set<Disk> run_again;  // the disks a second run has been tried on
    bool copied = false;       // a file was written into the destination rather than renamed there
    std::size_t recorded = 0;  // records written: once, saying from the start what is copied
    bool replaced_record = false;  // written beside its name and renamed to it
    fs.after_call = [&](const std::string& call) {
        ++calls;
        const bool record = call.ends_with("/zorvan/" + std::string(record_name));
        copied = copied || (call.starts_with("create_temp beside /zorvan/") && !record);
        recorded += call.starts_with("rename_replace ") && record ? 1 : 0;
        replaced_record =
            replaced_record || call == "create_temp beside /zorvan/" + std::string(record_name);
        if (!first_problem.empty() || !first_unfinished.empty())
            return;
        for (const auto& state : fs.crash_states()) {
            const std::string at = "after call " + std::to_string(calls) + " (" + call +
                                   "), losing {" + state.lost + "}: ";
            const std::string problem = problem_with(state.disk, scenario, before, after);
            if (!problem.empty()) {
                first_problem = at + problem;
                return;
            }
            if (!run_again.insert(state.disk).second)
                continue;
            const std::string unfinished = unfinished_after_running_again(
                state, scenario, before, after, 1, variant,
                !scenario.across_file_systems && !scenario.torn_moves);
            if (!unfinished.empty()) {
                first_unfinished = at + "run again, " + unfinished;
                return;
            }
        }
    };
    (void)install(fs, request);
    EXPECT_EQ(first_problem, "");
    EXPECT_EQ(first_unfinished, "");
    EXPECT_GT(run_again.size(), 1u) << "no disk was run again";
    EXPECT_EQ(copied, scenario.across_file_systems || scenario.torn_moves);
    EXPECT_EQ(recorded, scenario.destination_is_source ? 0u : 1u);
    EXPECT_EQ(replaced_record, !variant.exclusive_create);
    EXPECT_EQ(fs.now(), after) << "the install ran differently the second time";

    // Once the install has said it is done, no crash can undo any of it.
    fs.after_call = nullptr;
    for (const auto& state : fs.crash_states())
        EXPECT_EQ(state.disk, after) << "after the install, losing {" << state.lost << "}";
}

TEST_P(InstallCrash, EveryFileIsWholeAfterACrashAtAnyCallAndARunAgainFinishesTheInstall)
{
    expect_whole_after_any_crash(GetParam(), {});
}

// A crash may keep a file's allocation and not its data, which then reads as NULs, and a disk
// may come back with another number: neither makes the run again lose or leave a file.
TEST_P(InstallCrash, TheSameWithUnflushedDataReadAsNULsAndTheDisksNumberedOtherwise)
{
    expect_whole_after_any_crash(GetParam(), {true, 40});
}

// Where no file can be made only where none is, the record is written beside its name and
// renamed to it. The trash, which needs that for its info files, takes nothing there: the
// scenarios run are those that replace nothing or have no trash, with no trash, so that a run
// again over copies already in place replaces them as the user agreed.
class InstallCrashWithoutExclusiveCreate : public ::testing::TestWithParam<Scenario> {};

TEST_P(InstallCrashWithoutExclusiveCreate, TheSameWithTheRecordWrittenBesideItsName)
{
    expect_whole_after_any_crash(GetParam(), {false, 0, false});
}

// An install that fails at any call but a flush is taken back, and a crash while it is: every
// file is whole and the run again finishes the install.
TEST_P(InstallCrash, ACrashWhileAFailedInstallIsTakenBackLeavesWhatARunAgainFinishes)
{
    const Scenario& scenario = GetParam();
    const Clean clean = run_clean(scenario);
    std::set<Disk> run_again;
    std::string first_problem;
    for (std::size_t failing = 1; failing <= clean.calls && first_problem.empty(); ++failing) {
        CrashFileSystem model;
        set_up(model, scenario);
        test::FaultyFileSystem fs(model);
        const InstallRequest request = request_for(model, scenario);
        // A flush that fails is told and, where the file is already whole, gone on from; any
        // other call failing takes the install back.
        std::size_t counted = 0;
        fs.fail_if = [&](const char* operation, const std::string&) {
            return ++counted == failing && !std::string(operation).starts_with("flush");
        };
        model.after_call = [&](const std::string& call) {
            if (!fs.fault_injected() || !first_problem.empty())
                return;
            for (const auto& state : model.crash_states()) {
                const std::string at = "the call " + std::to_string(failing) +
                                       " failing, then after " + call + ", losing {" + state.lost +
                                       "}: ";
                if (auto problem = problem_with(state.disk, scenario, clean.before, clean.after);
                    !problem.empty()) {
                    first_problem = at + problem;
                    return;
                }
                if (!run_again.insert(state.disk).second)
                    continue;
                if (auto unfinished =
                        unfinished_after_running_again(state, scenario, clean.before, clean.after);
                    !unfinished.empty()) {
                    first_problem = at + "run again, " + unfinished;
                    return;
                }
            }
        };
        (void)cfq::install(fs, request);
    }
    EXPECT_EQ(first_problem, "");
    EXPECT_GT(run_again.size(), 1u) << "no disk was run again";
}

// The user's files of a disk outside the trash (whose keeping problem_with checks): nothing of
// ours that the next run removes or takes back (the record, temporary files).
Disk visible(Disk disk)
{
    std::erase_if(disk, [](const auto& entry) {
        const std::string name = entry.first.substr(entry.first.rfind('/') + 1);
        return entry.first.starts_with("/trash/") || name == record_name ||
               is_temp_name_for(name, record_name) ||
               std::any_of(std::begin(names), std::end(names),
                           [&](const char* target) { return is_temp_name_for(name, target); });
    });
    return disk;
}

// A folder's flush that fails at any point: once the install returns, every file is whole, and
// unless the report says that what was moved may not survive a power cut, a crash keeps all the
// install says it did. A later flush that succeeds does not make up for the failed one (a file
// system may report it done without writing what the first lost): the failure is still told.
TEST_P(InstallCrash, AFolderFlushThatFailsIsToldWhereACrashCouldUndoWhatTheInstallDid)
{
    const Scenario& scenario = GetParam();
    const Clean clean = run_clean(scenario);
    std::size_t flushes = 0;
    {
        CrashFileSystem fs;
        set_up(fs, scenario);
        fs.after_call = [&](const std::string& call) {
            flushes += call.starts_with("flush_folder ") ? 1 : 0;
        };
        (void)install(fs, request_for(fs, scenario));
    }
    ASSERT_GT(flushes, 0u);
    std::string first_problem;
    std::size_t told = 0;
    for (std::size_t failing = 1; failing <= flushes && first_problem.empty(); ++failing) {
        CrashFileSystem model;
        set_up(model, scenario);
        test::FaultyFileSystem fs(model);
        std::size_t counted = 0;
        fs.fail_if = [&](const char* operation, const std::string&) {
            return std::string(operation) == "flush the folder" && ++counted == failing;
        };
        const auto report = cfq::install(fs, request_for(model, scenario));
        told += report.unflushed.empty() ? 0 : 1;
        const Disk now = model.now();
        for (const auto& state : model.crash_states()) {
            const std::string at = "the folder flush " + std::to_string(failing) +
                                   " failing, then losing {" + state.lost + "}: ";
            if (auto problem = problem_with(state.disk, scenario, clean.before, clean.after);
                !problem.empty()) {
                first_problem = at + problem;
                break;
            }
            if (report.unflushed.empty() && visible(state.disk) != visible(now)) {
                first_problem = at + "a crash undoes part of the install, and the report "
                                     "does not say that it may";
                break;
            }
        }
    }
    EXPECT_EQ(first_problem, "");
    EXPECT_GT(told, 0u) << "no failing flush was told";
}

// Runs the program again on a disk a crash left, as unfinished_after_running_again does but with
// the locations typed again, and gives every disk a crash during that run could leave.
std::vector<CrashFileSystem::CrashState>
crashes_running_again(const CrashFileSystem::CrashState& state, const Scenario& scenario)
{
    CrashFileSystem fs;
    add_folders(fs, scenario);
    for (const auto& [path, bytes] : state.disk)
        fs.add_file(path, bytes, state.identities.at(path));
    std::vector<CrashFileSystem::CrashState> crashes;
    fs.after_call = [&](const std::string&) {
        for (auto& crash : fs.crash_states())
            crashes.push_back(std::move(crash));
    };
    const auto started = start_up(fs, 0, {"/download", ""});
    if (const auto* preview = std::get_if<ConfigPreview>(&started)) {
        InstallRequest request;
        request.source_folder = preview->source_folder;
        request.file_name = preview->file_name;
        request.destination = "/zorvan";
        request.head = preview->head;
        // The user types the same locations again.
        request.program_location = "P";
        request.cartridge_location = "Q";
        request.may_delete = agreed(scenario);
        (void)install(fs, request);
    }
    return crashes;
}

// A second crash, while the run after the first finishes or takes back what that one left and
// installs: the run after both still finishes the install, keeping each older file once and
// leaving nothing of ours behind (a rewritten copy of the config file in the download folder
// included).
class InstallCrashTwice : public ::testing::TestWithParam<Scenario> {};

TEST_P(InstallCrashTwice, ARunAfterACrashInTheRunAfterACrashFinishesTheInstall)
{
    {
        const Scenario& scenario = GetParam();
        Disk before;
        Disk after;
        {
            CrashFileSystem fs;
            set_up(fs, scenario);
            before = fs.now();
            (void)install(fs, request_for(fs, scenario));
            after = fs.now();
        }
        CrashFileSystem fs;
        set_up(fs, scenario);
        std::set<Disk> first_seen;
        std::vector<CrashFileSystem::CrashState> first;
        fs.after_call = [&](const std::string&) {
            for (auto& crash : fs.crash_states())
                if (first_seen.insert(crash.disk).second)
                    first.push_back(std::move(crash));
        };
        (void)install(fs, request_for(fs, scenario));
        std::set<Disk> second_seen;
        std::string problem;
        for (const auto& once : first) {
            for (const auto& twice : crashes_running_again(once, scenario)) {
                if (!second_seen.insert(twice.disk).second)
                    continue;
                problem = unfinished_after_running_again(twice, scenario, before, after, 2);
                if (!problem.empty()) {
                    problem = "first losing {" + once.lost + "}, then losing {" + twice.lost +
                              "}: " + problem;
                    break;
                }
            }
            if (!problem.empty())
                break;
        }
        EXPECT_EQ(problem, "");
        EXPECT_GT(second_seen.size(), first_seen.size()) << "no second crash was tried";
    }
}

// The shell's Recycle Bin over the model, as on Windows: it takes the file itself, moved into a
// folder of its own on the file's disk, and gives back no path, only the entry it tells first.
// The Bin's folder is the shell's, which the install cannot flush: its moves (in and, by its
// Restore, out) are taken to be on disk, both names, once the shell returns.
class BinOverTheModel final : public test::ForwardingFileSystem {
  public:
    explicit BinOverTheModel(CrashFileSystem& model) : ForwardingFileSystem(model) {}

    Result<TrashFolder> trash_folder(const std::string&) override { return TrashFolder{}; }
    Result<TrashEntry> shell_trash_entry(const std::string& path) override
    {
        TrashEntry entry{Trashed::moved, {}, {}};
        entry.original = path;
        entry.sent_at = static_cast<std::int64_t>(next_item());
        return entry;
    }
    // While the shell works: what a crash leaves in the midst of it is not the install's.
    bool inside = false;

    Result<TrashEntry> shell_trash(const std::string& path) override
    {
        const Inside busy(inside);
        auto entry = shell_trash_entry(path);
        const std::string item = std::to_string(entry->sent_at) + " " + name_of(path);
        if (auto moved = real_.move_new(path, "/bin/" + item); !moved)
            return moved.error();
        if (auto flushed = on_disk(path); !flushed)
            return flushed.error();
        return entry;
    }
    // Restore: the newest item of the file's name sent since the entry's moment, back in place.
    Status restore_from_shell_trash(const TrashEntry& entry, const std::string& target) override
    {
        const Inside busy(inside);
        std::uint64_t newest = 0;
        if (auto items = real_.list_folder("/bin"))
            for (const auto& item : *items) {
                const auto sent = std::stoull(item.name);
                if (item.name.substr(item.name.find(' ') + 1) == name_of(target) &&
                    sent >= static_cast<std::uint64_t>(entry.sent_at) && sent > newest)
                    newest = sent;
            }
        if (newest == 0)
            return Error{"take back from the trash", target, "the Bin has no item of it",
                         ErrorKind::not_found};
        if (auto moved =
                real_.move_new("/bin/" + std::to_string(newest) + " " + name_of(target), target);
            !moved)
            return moved;
        return on_disk(target);
    }
    bool trash_takes(const std::string& path) override { return real_.file_identity(path).ok(); }

  private:
    struct Inside {
        bool& flag;
        explicit Inside(bool& f) : flag(f) { flag = true; }
        ~Inside() { flag = false; }
    };
    static std::string name_of(const std::string& path) { return path.substr(path.rfind('/') + 1); }
    // The shell's move, both its names, as on disk once the shell returns.
    Status on_disk(const std::string& path)
    {
        auto flushed = real_.flush_folder("/bin");
        return flushed ? real_.flush_folder(path.substr(0, path.rfind('/'))) : flushed;
    }
    // Items are named "N name": N counts up, the Bin's clock, so that an item's N is its moment.
    std::uint64_t next_item()
    {
        std::uint64_t next = 1;
        if (auto items = real_.list_folder("/bin"))
            for (const auto& item : *items)
                next = std::max<std::uint64_t>(next, std::stoull(item.name) + 1);
        return next;
    }
};

void add_folders_with_the_bin(CrashFileSystem& model, bool across)
{
    model.add_folder("/download", across ? 2 : 1);
    model.add_folder("/zorvan", 1);
    model.add_folder("/bin", 1);
}

// Starts the program again in the download folder of a disk a crash left, with the Bin, and
// presses Install: "" when every file is installed, each older file is in the Bin once (besides
// copies of new bytes a run again put there) and nothing else is left; else what is wrong.
std::string unfinished_with_the_bin(const CrashFileSystem::CrashState& state, bool across,
                                    const Disk& after)
{
    CrashFileSystem model;
    add_folders_with_the_bin(model, across);
    for (const auto& [path, bytes] : state.disk)
        model.add_file(path, bytes, state.identities.at(path));
    BinOverTheModel fs(model);
    const auto started = start_up(fs, 0, {"/download", ""});
    const auto* preview = std::get_if<ConfigPreview>(&started);
    const bool edited = preview == nullptr ||
                        (preview->program_location == "P" && preview->cartridge_location == "Q");
    if (!edited && any_left(state.disk))
        return "start-up shows the old locations, though a file has left the download folder";
    if (preview != nullptr) {
        InstallRequest request;
        request.source_folder = preview->source_folder;
        request.file_name = preview->file_name;
        request.destination = "/zorvan";
        request.head = preview->head;
        (void)install(fs, request);
    } else if (const auto found = state.disk.find("/zorvan/" + std::string(record_name));
               found != state.disk.end()) {
        // Nothing left to install from there: the next install into the folder finishes it.
        const auto record = parse_record(found->second, "/zorvan/", '/',
                                         [](const std::string&) { return std::string(); });
        if (!record)
            return "the record is not whole";
        Problems problems;
        recover(fs, "/zorvan/", *record, problems);
        if (!problems.empty())
            return "the next install says: " + problems.front();
    }
    Disk now = model.now();
    for (const std::string name : names) {
        const std::string path = "/zorvan/" + name;
        const std::string& installed =
            edited || name != "r.cf6" ? after.at(path) : state.disk.at("/download/r.cf6");
        if (!now.contains(path) || now.at(path) != installed)
            return path + " is not the file installed";
        now.erase(path);
        std::size_t older_ones = 0;
        for (auto entry = now.begin(); entry != now.end();) {
            if (!entry->first.starts_with("/bin/") || !entry->first.ends_with(" " + name)) {
                ++entry;
                continue;
            }
            if (entry->second == older(name))
                ++older_ones;
            else if (entry->second != installed && entry->second != after.at(path))
                return entry->first + " holds \"" + entry->second + "\"";
            entry = now.erase(entry);
        }
        if (older_ones != 1)
            return "the Bin holds the older " + name + " " + std::to_string(older_ones) + " times";
    }
    std::string left;
    for (const auto& [path, bytes] : now)
        left += " " + path;
    return left.empty() ? "" : "left behind:" + left;
}

// Where the Bin takes the Zorvan folder's older files, none leaves its place before the copies
// are made and the record that names its entry in the Bin is on disk: a crash at any call
// finds each older file in its place, or the record naming it as the Bin's, or the install
// done with the older file in the Bin.
TEST(InstallCrashWithTheBin, NoOlderFileLeavesItsPlaceBeforeTheRecordSaysItGoesToTheBin)
{
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "copied from another disk" : "moved within one disk");
        const auto set_up_with_the_bin = [&](CrashFileSystem& model) {
            add_folders_with_the_bin(model, across);
            model.add_file("/download/r.cf6", "A\r\nB\r\nC\r\n");
            model.add_file("/download/r.bkg", "companion g");
            model.add_file("/download/r.bk6", "companion 6");
            for (const std::string name : names)
                model.add_file("/zorvan/" + name, older(name));
        };
        Disk after;
        {
            CrashFileSystem clean;
            set_up_with_the_bin(clean);
            BinOverTheModel fs(clean);
            (void)install(fs, request_for(clean, scenarios[1]));
            after = clean.now();
        }
        CrashFileSystem model;
        set_up_with_the_bin(model);
        BinOverTheModel fs(model);
        std::string first_problem;
        std::set<Disk> run_again;
        std::size_t calls = 0;
        std::size_t left_with_record = 0;  // crash states with an older file only in the Bin
        model.after_call = [&](const std::string& call) {
            ++calls;
            if (!first_problem.empty() || fs.inside)
                return;
            for (const auto& state : model.crash_states()) {
                const auto found = state.disk.find("/zorvan/" + std::string(record_name));
                const auto record =
                    found == state.disk.end()
                        ? std::nullopt
                        : parse_record(found->second, "/zorvan/", '/',
                                       [](const std::string&) { return std::string(); });
                for (const std::string name : names) {
                    const std::string path = "/zorvan/" + name;
                    const auto there = state.disk.find(path);
                    if (there != state.disk.end() && there->second == older(name))
                        continue;
                    const std::string at = "after call " + std::to_string(calls) + " (" + call +
                                           "), losing {" + state.lost + "}: ";
                    if (std::none_of(state.disk.begin(), state.disk.end(), [&](const auto& e) {
                            return e.first.starts_with("/bin/") && e.second == older(name);
                        })) {
                        first_problem = at + "the older " + name + " is lost";
                        return;
                    }
                    const bool named =
                        record && std::any_of(record->files.begin(), record->files.end(),
                                              [&](const RecordedFile& file) {
                                                  return file.target == path && file.trashed &&
                                                         file.trash.file.empty() &&
                                                         file.trash.original == path;
                                              });
                    const bool done = !record && there != state.disk.end() &&
                                      there->second != older(name) &&
                                      state.disk.at("/zorvan/r.cf6") != older("r.cf6");
                    if (!named && !done) {
                        first_problem = at + "the older " + name +
                                        " has left its place, and no record on disk says where";
                        return;
                    }
                    left_with_record += named ? 1 : 0;
                }
                if (!run_again.insert(state.disk).second)
                    continue;
                if (auto unfinished = unfinished_with_the_bin(state, across, after);
                    !unfinished.empty()) {
                    first_problem = "after call " + std::to_string(calls) + " (" + call +
                                    "), losing {" + state.lost + "}: run again, " + unfinished;
                    return;
                }
            }
        };
        InstallRequest request = request_for(model, scenarios[1]);
        const auto report = install(fs, request);
        model.after_call = nullptr;
        EXPECT_EQ(first_problem, "");
        EXPECT_GT(left_with_record, 0u) << "no crash found an older file in the Bin";
        EXPECT_GT(run_again.size(), 1u) << "no disk was run again";
        for (const auto& outcome : report.files)
            EXPECT_EQ(outcome.state, FileState::installed)
                << outcome.name << ": " << outcome.reason;
        const Disk now = model.now();
        EXPECT_FALSE(now.contains("/zorvan/" + std::string(record_name)));
        for (const std::string name : names)
            EXPECT_TRUE(std::any_of(now.begin(), now.end(), [&](const auto& e) {
                return e.first.starts_with("/bin/") && e.second == older(name);
            })) << name;
    }
}

// What the user or another program did between a crash of a copy install and the run again:
// the download's companion deleted, so that its copy waiting in the destination is the only one
// and recovery copies it back; and that copy no longer the file the record names (as after a
// restore from a backup, which gives every file a new identity).
struct Meddling {
    const char* title;
    bool unrecorded;  // the copy under its staged name is not the one recorded
};

void PrintTo(const Meddling& meddling, std::ostream* out) { *out << meddling.title; }

const Meddling meddlings[] = {
    {"then the download's companion deleted", false},
    {"then the download's companion deleted and its copy not the one recorded", true},
};

// The state after the meddling, or nothing where the state has no copy of the companion that a
// record names besides the download's.
std::optional<CrashFileSystem::CrashState> meddled(CrashFileSystem::CrashState state,
                                                   const Meddling& meddling)
{
    const std::string record_path = "/zorvan/" + std::string(record_name);
    if (!state.disk.contains(record_path) || !state.disk.contains("/download/r.bkg"))
        return std::nullopt;
    const auto record = zorvan_record(state.disk.at(record_path));
    if (!record)
        return std::nullopt;
    for (const auto& file : record->files) {
        if (file.target != "/zorvan/r.bkg" || !file.copied)
            continue;
        const bool staged = state.disk.contains(file.staged);
        if (!staged && !(state.disk.contains(file.target) &&
                         state.identities.at(file.target) == file.identity.node))
            return std::nullopt;
        // Once the install is committed, a file the record does not know stays where it is
        // when its target is taken (an older copy there): nothing is finished then.
        const auto& config = record->files.back();
        const auto placed = state.identities.find(config.target);
        const bool committed =
            placed != state.identities.end() && placed->second == config.identity.node;
        if (meddling.unrecorded && (!staged || committed))
            return std::nullopt;
        state.disk.erase("/download/r.bkg");
        state.identities.erase("/download/r.bkg");
        if (meddling.unrecorded)
            state.identities[file.staged] = 1000000;
        return state;
    }
    return std::nullopt;
}

// A copy install stopped once its record is written, then the meddling, then a crash at any call
// of the run again, while its recovery copies the companion back into the download folder: the
// run after both finishes the install.
class InstallCrashCopiedBack : public ::testing::TestWithParam<std::tuple<Scenario, Meddling>> {};

TEST_P(InstallCrashCopiedBack, ACrashWhileRecoveryCopiesTheOnlyCopyBackLosesNothing)
{
    const auto& [scenario, meddling] = GetParam();
    const Clean clean = run_clean(scenario);
    CrashFileSystem fs;
    set_up(fs, scenario);
    std::set<Disk> first_seen;
    std::vector<CrashFileSystem::CrashState> first;
    fs.after_call = [&](const std::string&) {
        for (auto& crash : fs.crash_states())
            if (auto changed = meddled(crash, meddling);
                changed && first_seen.insert(changed->disk).second)
                first.push_back(std::move(*changed));
    };
    (void)install(fs, request_for(fs, scenario));
    ASSERT_FALSE(first.empty()) << "no crash left a copy to meddle with";
    std::set<Disk> second_seen;
    std::size_t copied_back = 0;  // second runs that put a copy back into the download folder
    std::string problem;
    for (const auto& once : first) {
        CrashFileSystem run;
        add_folders(run, scenario);
        for (const auto& [path, bytes] : once.disk)
            run.add_file(path, bytes, once.identities.at(path));
        bool copying = false;
        run.after_call = [&](const std::string& call) {
            copying = copying || call.starts_with("create_temp beside /download/r.bkg");
        };
        Problems problems;
        recover(run, "/zorvan/",
                *zorvan_record(once.disk.at("/zorvan/" + std::string(record_name))), problems);
        copied_back += copying ? 1 : 0;
        for (const auto& twice : crashes_running_again(once, scenario)) {
            if (!second_seen.insert(twice.disk).second)
                continue;
            problem = unfinished_after_running_again(twice, scenario, clean.before, clean.after, 2);
            if (!problem.empty()) {
                problem = "first losing {" + once.lost + "}, then losing {" + twice.lost +
                          "}: " + problem;
                break;
            }
        }
        if (!problem.empty())
            break;
    }
    EXPECT_EQ(problem, "");
    EXPECT_GT(copied_back, 0u) << "no recovery copied the companion back";
}

std::string scenario_name(const ::testing::TestParamInfo<Scenario>& info)
{
    std::string name;
    for (const char* c = info.param.title; *c != '\0'; ++c)
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9'))
            name.push_back(*c);
        else if (*c == ' ')
            name.push_back('_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, InstallCrash, ::testing::ValuesIn(scenarios), scenario_name);
// Every scenario but the one into the download folder, which moves nothing.
std::vector<Scenario> crashed_twice()
{
    std::vector<Scenario> chosen;
    for (const Scenario& scenario : scenarios)
        if (!scenario.destination_is_source)
            chosen.push_back(scenario);
    return chosen;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, InstallCrashTwice, ::testing::ValuesIn(crashed_twice()),
                         scenario_name);

std::vector<Scenario> trashing_nothing()
{
    std::vector<Scenario> chosen;
    for (const Scenario& scenario : scenarios)
        if (!scenario.destination_is_source &&
            (!scenario.older_copies_in_destination || !scenario.trash)) {
            chosen.push_back(scenario);
            chosen.back().trash = false;
        }
    return chosen;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, InstallCrashWithoutExclusiveCreate,
                         ::testing::ValuesIn(trashing_nothing()), scenario_name);

// The scenarios that copy their files into the destination.
std::vector<Scenario> copying()
{
    std::vector<Scenario> chosen;
    for (const Scenario& scenario : scenarios)
        if (scenario.across_file_systems || scenario.torn_moves)
            chosen.push_back(scenario);
    return chosen;
}

std::string copied_back_name(const ::testing::TestParamInfo<std::tuple<Scenario, Meddling>>& info)
{
    const std::string title =
        std::string(std::get<0>(info.param).title) + " " + std::get<1>(info.param).title;
    std::string name;
    for (const char c : title)
        if (std::isalnum(static_cast<unsigned char>(c)))
            name.push_back(c);
        else if (c == ' ')
            name.push_back('_');
    return name;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, InstallCrashCopiedBack,
                         ::testing::Combine(::testing::ValuesIn(copying()),
                                            ::testing::ValuesIn(meddlings)),
                         copied_back_name);

}  // namespace
}  // namespace cfq
