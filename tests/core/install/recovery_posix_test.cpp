// An install stopped by a real stop of its process, then what the user does before the next
// run: recovery decides by the config file and the bytes, never by a guess, and no file of the
// install or of the user is lost.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/install/install.h"
#include "core/install/install_record.h"
#include "core/install/install_recovery.h"
#include "platform/temp_name.h"
#include "support/download.h"
#include "support/faulty_file_system.h"
#include "support/mounts.h"
#include "support/home_trash.h"

namespace cfq {
namespace {

namespace fs = std::filesystem;
using test::Files;
using test::Sandbox;

using StopAt = std::function<bool(const std::string& operation, const std::string& path)>;

// Installs r.cf6 with its companion in a child process that ends, as a stopped program does, at
// the first call stop_at names; true when it ended there. The calls fails names fail, and the
// user has agreed that the files of may_delete go for good.
bool install_stopped(const InstallRequest& request, const StopAt& stop_at,
                     const StopAt& fails = nullptr)
{
    const pid_t child = ::fork();
    if (child == 0) {
        test::FaultyFileSystem faulty(native_file_system());
        faulty.fail_if = [&](const char* operation, const std::string& path) {
            if (stop_at(operation, path))
                ::_exit(0);
            return fails && fails(operation, path);
        };
        (void)install(faulty, request);
        ::_exit(1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

bool install_stopped(const test::Download& download, const StopAt& stop_at,
                     const StopAt& fails = nullptr, std::vector<std::string> may_delete = {})
{
    InstallRequest request = download.request("r.cf6");
    request.may_delete = std::move(may_delete);
    return install_stopped(request, stop_at, fails);
}

StopAt at(const std::string& operation, const std::string& path)
{
    return [=](const std::string& o, const std::string& p) { return o == operation && p == path; };
}

void empty_trash() { fs::remove_all(fs::path(std::getenv("XDG_DATA_HOME")) / "Trash"); }

// The config file saved by an editor: a new file renamed over the old, or the old one rewritten.
void save(const Sandbox& box, const std::string& name, const std::string& bytes, bool in_place)
{
    if (in_place) {
        box.write(name, bytes);
        return;
    }
    box.write(name + ".saving", bytes);
    fs::rename(box.path(name + ".saving"), box.path(name));
}

// The sandbox's files but the lock file, which stays in the folder it guards.
Files files_of(const Sandbox& box)
{
    auto files = box.snapshot();
    files.erase("zorvan/.cfq-lock");
    return files;
}

struct AfterStop {
    const char* what;
    bool at_commit;  // stopped between the commit and the record's removal, else just before it
    std::function<void(const Sandbox&)> user;
    bool committed;
    const char* zorvan_config;  // what the Zorvan folder's config file holds after recovery
};

// A stop between the commit and the record's removal, or just before the commit, then the user
// saves a config file: the config file decides, and the user's file stays.
TEST(Recovery, TheConfigFileDecidesAndTheUsersSaveStays)
{
    const AfterStop cases[] = {
        {"installed file saved over by an editor's rename", true,
         [](const Sandbox& box) { save(box, "zorvan/r.cf6", "saved by the user\r\n", false); },
         true, "saved by the user\r\n"},
        {"installed file saved in place", true,
         [](const Sandbox& box) { save(box, "zorvan/r.cf6", "saved by the user\r\n", true); }, true,
         "saved by the user\r\n"},
        {"nothing done by the user after the commit", true, [](const Sandbox&) {}, true, nullptr},
        {"older file edited in place before the commit", false,
         [](const Sandbox& box) { save(box, "zorvan/r.cf6", "older, edited\r\n", true); }, false,
         "older, edited\r\n"},
        {"older file saved over by a rename before the commit", false,
         [](const Sandbox& box) { save(box, "zorvan/r.cf6", "older, edited\r\n", false); }, false,
         "older, edited\r\n"},
        {"nothing done by the user before the commit", false, [](const Sandbox&) {}, false,
         "older\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        empty_trash();
        test::Download download(Files{{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "new g"}});
        const Sandbox& box = download.box;
        box.write("zorvan/r.cf6", "older\r\n");
        box.write("zorvan/r.bkg", "older g");
        const std::string zorvan = box.folder("zorvan");
        ASSERT_TRUE(install_stopped(download, c.at_commit
                                                  ? at("remove", zorvan + std::string(record_name))
                                                  : at("move", zorvan + "r.cf6")));
        const std::string installed =
            box.read(c.at_commit ? "zorvan/r.cf6" : "download/r.cf6");  // the rewritten file
        c.user(box);
        const auto found = read_record(native_file_system(), zorvan);
        ASSERT_EQ(found.state, RecordState::found);
        EXPECT_EQ(committed(native_file_system(), found.record), c.committed);
        Problems problems;
        recover(native_file_system(), zorvan, found.record, problems);
        EXPECT_TRUE(problems.empty()) << problems.front();
        Files expected;
        if (c.committed)
            expected = {{"zorvan/r.cf6", c.zorvan_config ? c.zorvan_config : installed},
                        {"zorvan/r.bkg", "new g"}};
        else
            expected = {{"zorvan/r.cf6", c.zorvan_config},
                        {"zorvan/r.bkg", "older g"},
                        {"download/r.cf6", installed},
                        {"download/r.bkg", "new g"}};
        EXPECT_EQ(files_of(box), expected);
        // What the install replaced stays in the trash once it is committed; taken back, the
        // older companion left it. The older config file edited in place is still the entry's
        // second link.
        const auto trash = test::in_home_trash();
        EXPECT_EQ(trash.count("older g"), c.committed ? 1U : 0U);
        if (c.committed) {
            EXPECT_EQ(trash.count("older\r\n"), 1U);
        }
    }
    empty_trash();
}

std::string reasons(const Problems& problems)
{
    std::string all;
    for (const auto& problem : problems)
        all += problem + "\n";
    return all;
}

FileOutcome outcome(const InstallReport& report, const std::string& name)
{
    for (const auto& file : report.files)
        if (file.name == name)
            return file;
    FileOutcome none;
    none.name = name;
    none.reason = "not in the report";
    return none;
}

// Download and Zorvan folders on two file systems, so that the install copies: the one named
// on a tmpfs of its own, the other where the sandbox is.
struct TwoDisks {
    explicit TwoDisks(const std::string& mounted)
        : download(Files{}), mount(test::Mount::tmpfs(download.box.path(mounted), 1 << 22))
    {
    }
    test::Download download;
    test::Mount mount;
};

// A copy install stopped once its record was written, then the download's companion deleted
// by the user: the copy is the only one, and it goes back under its own name, so that the next
// install goes on instead of waiting for ever.
TEST(Recovery, ACopyWhoseSourceHasGoneGoesBackIntoTheDownloadFolder)
{
    TwoDisks disks("zorvan");
    CFQ_REQUIRE_MOUNT(disks.mount);
    const Sandbox& box = disks.download.box;
    box.write("download/r.cf6", "A\r\nB\r\n");
    box.write("download/r.bkg", "new g");
    const std::string zorvan = box.folder("zorvan");
    ASSERT_TRUE(install_stopped(disks.download, at("move", zorvan + "r.bkg")));
    ASSERT_TRUE(box.exists("zorvan/" + std::string(record_name)));
    const std::string rewritten = box.read("download/r.cf6");
    fs::remove(box.path("download/r.bkg"));
    const InstallReport report = install(native_file_system(), disks.download.request("r.cf6"));
    ASSERT_EQ(report.files.size(), 3U);  // the config file and both companions, one not there
    EXPECT_EQ(outcome(report, "r.cf6").state, FileState::installed);
    EXPECT_EQ(outcome(report, "r.bkg").state, FileState::installed)
        << outcome(report, "r.bkg").reason;
    EXPECT_TRUE(report.left_behind.empty()) << reasons(report.left_behind);
    EXPECT_EQ(files_of(box), (Files{{"zorvan/r.cf6", rewritten}, {"zorvan/r.bkg", "new g"}}));
}

// A copy install stopped before its commit, the companion then downloaded again with other
// bytes: taking back deletes neither version, and names both.
TEST(Recovery, TakingBackACopyWhoseSourceNowDiffersKeepsBoth)
{
    TwoDisks disks("zorvan");
    CFQ_REQUIRE_MOUNT(disks.mount);
    const Sandbox& box = disks.download.box;
    box.write("download/r.cf6", "A\r\nB\r\n");
    box.write("download/r.bkg", "new g");
    const std::string zorvan = box.folder("zorvan");
    ASSERT_TRUE(install_stopped(disks.download, at("move", zorvan + "r.bkg")));
    box.write("download/r.bkg", "downloaded again");
    const auto found = read_record(native_file_system(), zorvan);
    ASSERT_EQ(found.state, RecordState::found);
    const std::string staged = found.record.files.front().staged;
    ASSERT_EQ(found.record.files.front().target, zorvan + "r.bkg");
    Problems problems;
    recover(native_file_system(), zorvan, found.record, problems);
    std::ifstream in(staged, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new g");
    EXPECT_EQ(box.read("download/r.bkg"), "downloaded again");
    const std::string said = reasons(problems);
    EXPECT_NE(said.find("\"r.bkg\" in \"" + box.folder("download") + "\""), std::string::npos)
        << said;
    EXPECT_NE(said.find("\"" + zorvan + "\""), std::string::npos) << said;
    EXPECT_TRUE(box.exists("zorvan/" + std::string(record_name)));
}

// An install that fails and cannot take a copy back out of its place says so: the file is
// installed, not still in the download folder only.
TEST(Recovery, UndoSaysWhereACopyEnded)
{
    TwoDisks disks("zorvan");
    CFQ_REQUIRE_MOUNT(disks.mount);
    const Sandbox& box = disks.download.box;
    box.write("download/r.cf6", "A\r\nB\r\n");
    box.write("download/r.bkg", "new g");
    const std::string zorvan = box.folder("zorvan");
    test::FaultyFileSystem faulty(native_file_system());
    bool placing_failed = false;
    faulty.fail_if = [&](const char* operation, const std::string& path) {
        const std::string o = operation;
        if (o == "move" && path == zorvan + "r.cf6")
            return placing_failed = true;
        return placing_failed && o == "remove" && path == zorvan + "r.bkg";
    };
    const InstallReport report = install(faulty, disks.download.request("r.cf6"));
    ASSERT_TRUE(placing_failed);
    EXPECT_EQ(outcome(report, "r.cf6").state, FileState::not_installed);
    EXPECT_EQ(outcome(report, "r.bkg").state, FileState::installed)
        << outcome(report, "r.bkg").reason;
    EXPECT_EQ(box.read("zorvan/r.bkg"), "new g");
    EXPECT_EQ(box.read("download/r.bkg"), "new g");
    EXPECT_NE(reasons(report.left_behind).find("\"r.bkg\""), std::string::npos)
        << reasons(report.left_behind);
}

// A node number freed at the target is given to the user's next file, here with the size and
// time of the one installed: the identities agree, the bytes do not, and the download's file,
// the only other copy of the install's, stays.
TEST(Recovery, ANodeUsedAgainAtTheTargetIsNotTakenForTheCopy)
{
    TwoDisks disks("download");
    CFQ_REQUIRE_MOUNT(disks.mount);
    const Sandbox& box = disks.download.box;
    box.write("download/r.cf6", "A\r\nB\r\n");
    box.write("download/r.bkg", "new g");
    const std::string zorvan = box.folder("zorvan");
    ASSERT_TRUE(install_stopped(disks.download, at("remove", zorvan + std::string(record_name))));
    const std::string installed = box.read("zorvan/r.cf6");
    struct stat was {};
    ASSERT_EQ(::stat(box.path("zorvan/r.cf6").c_str(), &was), 0);
    fs::remove(box.path("zorvan/r.cf6"));
    // The file system gives the freed number again, sooner or later.
    bool reused = false;
    std::vector<std::string> others;
    for (int i = 0; i < 400 && !reused; ++i) {
        const std::string name = "zorvan/u" + std::to_string(i);
        box.write(name, std::string(installed.size(), 'u'));
        struct stat got {};
        ASSERT_EQ(::stat(box.path(name).c_str(), &got), 0);
        if (got.st_ino == was.st_ino) {
            fs::rename(box.path(name), box.path("zorvan/r.cf6"));
            reused = true;
        } else {
            others.push_back(name);
            if (i % 50 == 49)
                ::sync();
        }
    }
    for (const auto& name : others)
        fs::remove(box.path(name));
    if (!reused)
        GTEST_SKIP() << "the file system gave the node number to no new file";
    const timespec times[2] = {was.st_atim, was.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, box.path("zorvan/r.cf6").c_str(), times, 0), 0);
    const std::string users(installed.size(), 'u');
    const auto found = read_record(native_file_system(), zorvan);
    ASSERT_EQ(found.state, RecordState::found);
    Problems problems;
    recover(native_file_system(), zorvan, found.record, problems);
    EXPECT_EQ(box.read("zorvan/r.cf6"), users);
    ASSERT_TRUE(box.exists("download/r.cf6"));
    EXPECT_EQ(box.read("download/r.cf6"), installed);
    EXPECT_EQ(box.read("zorvan/r.bkg"), "new g");
    const std::string said = reasons(problems);
    EXPECT_NE(said.find("\"r.cf6\" in \"" + box.folder("download") + "\""), std::string::npos)
        << said;
    EXPECT_NE(said.find("\"" + zorvan + "\""), std::string::npos) << said;
}

// A staged companion that no longer has the identity recorded (its time changed since, as a
// remount of some file systems renumbers or a backup tool touches it) is not swept as
// nobody's: it is the only copy, and it goes back under its own name.
TEST(Recovery, AStagedFileNotAsRecordedGoesBackUnderItsOwnName)
{
    test::Download download(Files{{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "new g"}});
    const Sandbox& box = download.box;
    box.write("zorvan/r.cf6", "older\r\n");
    const std::string zorvan = box.folder("zorvan");
    ASSERT_TRUE(install_stopped(download, at("move", zorvan + "r.bkg")));
    const auto found = read_record(native_file_system(), zorvan);
    ASSERT_EQ(found.state, RecordState::found);
    ASSERT_EQ(found.record.files.front().target, zorvan + "r.bkg");
    const std::string staged = found.record.files.front().staged;
    ASSERT_FALSE(box.exists("download/r.bkg"));
    const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, staged.c_str(), times, 0), 0);
    const std::string rewritten = box.read("download/r.cf6");
    // The next install into the folder, of something else.
    box.write("download/s.cfq", "A\r\nB\r\n");
    const InstallReport report = install(native_file_system(), download.request("s.cfq"));
    EXPECT_EQ(report.destination_reason, "");
    EXPECT_TRUE(report.left_behind.empty()) << reasons(report.left_behind);
    ASSERT_FALSE(report.files.empty());
    EXPECT_EQ(report.files.front().state, FileState::installed) << report.files.front().reason;
    EXPECT_EQ(files_of(box), (Files{{"zorvan/r.cf6", "older\r\n"},
                                    {"zorvan/s.cfq", "P\r\nQ\r\n"},
                                    {"download/r.cf6", rewritten},
                                    {"download/r.bkg", "new g"}}));
}

// A stop after the commit, with a companion's rename into place lost (it is back under its staged
// name): the recovery puts it into its place, and another program puts a file under that name
// just before: that file stays, and the staged companion waits with the record.
TEST(Recovery, APlaceFoundFreeIsNotTakenFromAFilePutThereMeanwhile)
{
    test::Download download(Files{{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "new g"}});
    const Sandbox& box = download.box;
    const std::string zorvan = box.folder("zorvan");
    ASSERT_TRUE(install_stopped(download, at("move", zorvan + "r.cf6")));
    const auto found = read_record(native_file_system(), zorvan);
    ASSERT_EQ(found.state, RecordState::found);
    ASSERT_EQ(found.record.files.front().target, zorvan + "r.bkg");
    const std::string staged = found.record.files.front().staged;
    fs::rename(box.path("download/r.cf6"), box.path("zorvan/r.cf6"));
    fs::rename(box.path("zorvan/r.bkg"), staged);
    const std::string rewritten = box.read("zorvan/r.cf6");

    box.write("download/s.cfq", "A\r\nB\r\n");
    test::FaultyFileSystem faulty(native_file_system());
    bool put = false;
    faulty.fail_if = [&](const char* operation, const std::string& path) {
        if (std::string(operation) == "move" && path == zorvan + "r.bkg" && !put) {
            box.write("zorvan/r.bkg", "another program's");
            put = true;
        }
        return false;
    };
    const InstallReport report = install(faulty, download.request("s.cfq"));
    ASSERT_TRUE(put);
    EXPECT_EQ(report.destination_problem, DestinationProblem::unfinished);
    EXPECT_NE(report.destination_reason.find("\"r.bkg\" could not be put into its place"),
              std::string::npos)
        << report.destination_reason;
    EXPECT_EQ(box.read("zorvan/r.bkg"), "another program's");
    EXPECT_EQ(box.read("zorvan/" + fs::path(staged).filename().string()), "new g");
    EXPECT_EQ(box.read("zorvan/r.cf6"), rewritten);
    EXPECT_TRUE(box.exists("zorvan/" + std::string(record_name)));
}

// Where no trash takes the Zorvan folder's files: the install sets them aside.
bool no_trash_in(const std::string& folder, const std::string& operation, const std::string& path)
{
    return path.starts_with(folder) &&
           (operation == "ask the trash about" || operation == "find the trash for");
}

struct Unmatched {
    const char* what;
    bool copies;         // the Zorvan folder on a file system of its own
    bool at_commit;      // stopped once the config file was in its place, else just before
    const char* target;  // whose file under a name of ours is changed
    bool aside;          // its set-aside file, else its staged one
    const char* bytes;   // written into it; null: only its time changed
    bool stays;          // it stays, named, with the record; else it leaves that name
    Files files;         // the sandbox's files after recovery but that one and the record
};

// A file under a staged or set-aside name that the record names but cannot match (changed
// since, or touched by a backup tool) is never left for a sweep: it goes back under its own
// name, goes where that name holds the same bytes, or stays, named, with the record.
TEST(Recovery, AFileUnderANameOfOursNotAsRecordedIsNeverDeleted)
{
    const std::string rewritten = "P\r\nQ\r\n";
    const Unmatched cases[] = {
        {"set aside, before the commit",
         false,
         false,
         "r.cf6",
         true,
         nullptr,
         false,
         {{"zorvan/r.cf6", "older\r\n"},
          {"zorvan/r.bkg", "older g"},
          {"download/r.cf6", rewritten},
          {"download/r.bkg", "new g"}}},
        {"set aside and written to, before the commit",
         false,
         false,
         "r.bkg",
         true,
         "edited older g",
         false,
         {{"zorvan/r.cf6", "older\r\n"},
          {"zorvan/r.bkg", "edited older g"},
          {"download/r.cf6", rewritten},
          {"download/r.bkg", "new g"}}},
        {"set aside, after the commit",
         false,
         true,
         "r.cf6",
         true,
         nullptr,
         true,
         {{"zorvan/r.cf6", rewritten}, {"zorvan/r.bkg", "new g"}}},
        {"a copy written to, its download still there",
         true,
         false,
         "r.bkg",
         false,
         "other g",
         true,
         {{"zorvan/r.cf6", "older\r\n"},
          {"zorvan/r.bkg", "older g"},
          {"download/r.cf6", rewritten},
          {"download/r.bkg", "new g"}}},
        {"a copy of the same bytes, its download still there",
         true,
         false,
         "r.bkg",
         false,
         nullptr,
         false,
         {{"zorvan/r.cf6", "older\r\n"},
          {"zorvan/r.bkg", "older g"},
          {"download/r.cf6", rewritten},
          {"download/r.bkg", "new g"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<TwoDisks> disks;
        std::optional<test::Download> one;
        if (c.copies) {
            disks.emplace("zorvan");
            CFQ_REQUIRE_MOUNT(disks->mount);
        } else {
            one.emplace();
        }
        const test::Download& download = c.copies ? disks->download : *one;
        const Sandbox& box = download.box;
        box.write("download/r.cf6", "A\r\nB\r\n");
        box.write("download/r.bkg", "new g");
        box.write("zorvan/r.cf6", "older\r\n");
        box.write("zorvan/r.bkg", "older g");
        const std::string zorvan = box.folder("zorvan");
        const StopAt stop =
            c.at_commit ? StopAt([&](const std::string& o, const std::string& p) {
                return o == "remove" && p.starts_with(zorvan + ".cfq-");
            })
                        : StopAt([&](const std::string& o, const std::string& p) {
                              // The file's move or copy into place.
                              return (o == "move" || o == "replace") && p == zorvan + c.target;
                          });
        const StopAt fails = [&](const std::string& o, const std::string& p) {
            return !c.copies && no_trash_in(zorvan, o, p);
        };
        ASSERT_TRUE(install_stopped(download, stop, fails, {zorvan + "r.cf6", zorvan + "r.bkg"}));
        const auto found = read_record(native_file_system(), zorvan);
        ASSERT_EQ(found.state, RecordState::found);
        std::string ours;
        for (const auto& file : found.record.files)
            if (file.target == zorvan + c.target)
                ours = c.aside ? file.aside : file.staged;
        ASSERT_FALSE(ours.empty());
        ASSERT_TRUE(fs::exists(ours));
        if (c.bytes != nullptr) {
            std::ofstream(ours, std::ios::binary | std::ios::trunc) << c.bytes;
        }
        const timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, ours.c_str(), times, 0), 0);
        std::ifstream in(ours, std::ios::binary);
        const std::string held(std::istreambuf_iterator<char>(in), {});
        in.close();

        Problems problems;
        recover(native_file_system(), zorvan, found.record, problems);
        Files files = files_of(box);
        const std::string hidden = "zorvan/" + fs::path(ours).filename().string();
        const std::string record = "zorvan/" + std::string(record_name);
        if (c.stays) {
            EXPECT_EQ(files[hidden], held);
            EXPECT_TRUE(files.contains(record));
            const std::string said = reasons(problems);
            EXPECT_NE(said.find("\"" + fs::path(ours).filename().string() + "\""),
                      std::string::npos)
                << said;
            EXPECT_NE(said.find("\"" + std::string(c.target) + "\""), std::string::npos) << said;
        } else {
            EXPECT_FALSE(files.contains(hidden));
            EXPECT_FALSE(files.contains(record));
            EXPECT_TRUE(problems.empty()) << reasons(problems);
        }
        files.erase(hidden);
        files.erase(record);
        EXPECT_EQ(files, c.files);
    }
    empty_trash();
}

// The download's config file a second name of the one installed, with a new companion beside
// it, and nothing typed: where the config file cannot be rewritten (its disk full), it stays the
// very file in its place. A stop once the record is written leaves one that the next install
// can read and finish or take back, and no file is lost.
TEST(Recovery, AConfigFileThatIsTheOneInPlaceStillDecides)
{
    for (const bool after_move : {false, true}) {
        SCOPED_TRACE(after_move ? "stopped after the companion's move into place"
                                : "stopped at the companion's move into place");
        empty_trash();
        test::Download download;
        const Sandbox& box = download.box;
        box.write("zorvan/r.cf6", "A\r\nB\r\n");
        box.write("zorvan/r.bkg", "older g");
        fs::create_hard_link(box.path("zorvan/r.cf6"), box.path("download/r.cf6"));
        box.write("download/r.bkg", "new g");
        const std::string zorvan = box.folder("zorvan");
        InstallRequest request = download.request("r.cf6");
        request.program_location.reset();
        request.cartridge_location.reset();
        const std::string config = box.path("download/r.cf6");
        const StopAt full = [&](const std::string& o, const std::string& p) {
            return o == "create a file beside" && p == config;
        };
        const StopAt stop = [&, moved = false](const std::string& o, const std::string& p) mutable {
            if (o == "move" && p == zorvan + "r.bkg") {
                if (!after_move)
                    return true;
                moved = true;
                return false;
            }
            return moved;
        };
        ASSERT_TRUE(install_stopped(request, stop, full));
        const auto found = read_record(native_file_system(), zorvan);
        EXPECT_NE(found.state, RecordState::foreign);
        const InstallReport report = install(native_file_system(), request);
        EXPECT_EQ(report.destination_reason, "");
        for (const auto& file : report.files)
            if (file.name != "r.bk6") {
                EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
            }
        EXPECT_EQ(files_of(box),
                  (Files{{"zorvan/r.cf6", "A\r\nB\r\n"}, {"zorvan/r.bkg", "new g"}}));
        // The config file rewritten at last is a file of its own, which replaces the one there.
        EXPECT_EQ(test::in_home_trash(), (std::multiset<std::string>{"older g", "A\r\nB\r\n"}));
    }
    empty_trash();
}

// The config file gone from the download folder since start-up, with nothing typed, and a
// companion an earlier run staged in the Zorvan folder: that companion does not go alone. Put
// into place with a record of it alone, a stop left a record the next install refused as not
// its own.
TEST(Recovery, AStagedCompanionWaitsForItsConfigFile)
{
    empty_trash();
    test::Download download(Files{{"r.cf6", "A\r\nB\r\n"}});
    const Sandbox& box = download.box;
    const std::string staged = "zorvan/" + staged_name("r.bkg");
    box.write(staged, "staged g");
    box.write("zorvan/r.bkg", "older g");
    InstallRequest request = download.request("r.cf6");
    request.program_location.reset();
    request.cartridge_location.reset();
    fs::remove(box.path("download/r.cf6"));
    const std::string zorvan = box.folder("zorvan");
    EXPECT_FALSE(install_stopped(request, at("move", zorvan + "r.bkg")));
    EXPECT_EQ(read_record(native_file_system(), zorvan).state, RecordState::none);
    // Back in the download folder, the config file takes it along.
    box.write("download/r.cf6", "A\r\nB\r\n");
    const InstallReport report = install(native_file_system(), download.request("r.cf6"));
    EXPECT_EQ(report.destination_reason, "");
    EXPECT_EQ(outcome(report, "r.bkg").state, FileState::installed);
    EXPECT_EQ(files_of(box), (Files{{"zorvan/r.cf6", "P\r\nQ\r\n"}, {"zorvan/r.bkg", "staged g"}}));
    EXPECT_EQ(test::in_home_trash(), std::multiset<std::string>{"older g"});
    empty_trash();
}

}  // namespace
}  // namespace cfq
