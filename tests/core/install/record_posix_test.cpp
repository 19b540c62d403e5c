// A record planted in the Zorvan folder, by an archive unpacked there or by another account of
// a shared folder, turns nothing against the user: every file of the home folder and of the
// Zorvan folder stays as it was, where it was, and the window says why nothing was installed.
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>

#include "core/install/install.h"
#include "core/install/install_record.h"
#include "core/install/install_recovery.h"
#include "platform/temp_name.h"
#include "support/download.h"
#include "support/mounts.h"
#include "support/home_trash.h"
#include "support/root.h"

namespace cfq {
namespace {

namespace fs = std::filesystem;
using test::Files;
using test::Sandbox;

// What a file is and where: its bytes and its node, so that a file moved away and back, or
// replaced by another of the same bytes, shows.
using Kept = std::map<std::string, std::pair<std::string, ino_t>>;

Kept kept(const Sandbox& box, const std::vector<std::string>& names)
{
    Kept out;
    for (const auto& name : names) {
        struct stat info {};
        if (::lstat(box.path(name).c_str(), &info) != 0)
            out[name] = {"(gone)", 0};
        else
            out[name] = {S_ISREG(info.st_mode) ? box.read(name) : "(not a file)", info.st_ino};
    }
    return out;
}

// The device and node, as an earlier build wrote an identity.
std::string identity_1(const Sandbox& box, const std::string& name)
{
    struct stat info {};
    if (::lstat(box.path(name).c_str(), &info) != 0)
        throw std::runtime_error("no " + name);
    return std::to_string(info.st_dev) + " " + std::to_string(info.st_ino);
}

// A record in the earlier builds' format, which named paths; each file's lines after "file".
std::string record_1(const Sandbox& box, const std::vector<std::string>& files,
                     const std::string& download = "download")
{
    std::string text = "cfq install record 1\ndownload " + box.folder(download) + "\n";
    for (const auto& file : files)
        text += "file\n" + file;
    return text + "end\n";
}

std::string file_1(const std::string& source, const std::string& target, const std::string& staged,
                   bool copied, const std::string& identity, const std::string& replaced = "-",
                   const std::string& trash = "-")
{
    return "source " + source + "\ntarget " + target + "\nstaged " + staged + "\ncopied " +
           (copied ? "1" : "0") + "\nidentity " + identity + "\nreplaced " + replaced +
           "\naside \\e\ntrash " + trash + "\n";
}

// The config file of a planted record, never in its place: the record is to be taken back.
std::string config_1(const Sandbox& box)
{
    return file_1(box.path("download/r.cf6"), box.path("zorvan/r.cf6"), "\\e", false, "0 2");
}

std::string unused_user(uid_t from)
{
    for (uid_t uid = from;; ++uid)
        if (::getpwuid(uid) == nullptr)
            return std::to_string(uid);
}

struct Planted {
    const char* attack;
    std::function<void(const Sandbox&)> plant;
    const char* said;  // what the reason says
    bool as_root = false;
};

void write_record(const Sandbox& box, const std::string& text)
{
    box.write("zorvan/" + std::string(record_name), text);
}

TEST(PlantedRecord, TouchesNoFileOfTheHomeOrZorvanFolderAndInstallsNothing)
{
    const std::string foreign = "not written by this installer for this user";
    const std::string other_uid = unused_user(47000);
    // A user's file in the Zorvan folder, of no name of the install.
    auto staged_is_notes = [](const Sandbox& box) {
        return record_1(box, {file_1(box.path("download/r.bkg"), box.path("zorvan/r.bkg"),
                                     box.path("zorvan/notes.txt"), true, "0 1"),
                              config_1(box)});
    };
    // One that keeps every rule of names, whose copy an earlier build deleted: a file of the
    // user's under the staged name.
    const std::string users_staged = "zorvan/" + staged_name("r.bkg");
    auto of_the_rules = [&](const Sandbox& box) {
        box.write(users_staged, "a file the user keeps");
        return record_1(box, {file_1(box.path("download/r.bkg"), box.path("zorvan/r.bkg"),
                                     box.path(users_staged), true, "0 1"),
                              config_1(box)});
    };
    const Planted cases[] = {
        {"a staged path with a step up, as a copy, which was deleted",
         [](const Sandbox& box) {
             write_record(
                 box, record_1(box, {file_1(box.path("download/r.bkg"), box.path("zorvan/r.bkg"),
                                            "../home/.bashrc", true, "0 1"),
                                     config_1(box)}));
         },
         foreign.c_str()},
        {"a staged full path, as a copy, which was deleted",
         [](const Sandbox& box) {
             write_record(
                 box, record_1(box, {file_1(box.path("download/r.bkg"), box.path("zorvan/r.bkg"),
                                            box.path("home/.bashrc"), true, "0 1"),
                                     config_1(box)}));
         },
         foreign.c_str()},
        {"the same in the record's own format",
         [](const Sandbox& box) {
             write_record(box, "cfq install record 2\ndownload " + box.folder("download") +
                                   "\nfile\ntarget r.bkg\nsource r.bkg\nstaged "
                                   "../home/.bashrc\ncopied 1\nidentity 1 1 1\n"
                                   "source-identity 1 1 1\nreplaced -\naside \\e\ntrash -\n"
                                   "file\ntarget r.cf6\nsource r.cf6\nstaged \\e\ncopied 0\n"
                                   "identity 2 2 2\nsource-identity 2 2 2\nreplaced -\n"
                                   "aside \\e\ntrash -\nend\n");
         },
         foreign.c_str()},
        {"a home file's identity copied: a planted file finished over it",
         [](const Sandbox& box) {
             box.write("zorvan/x.cf6", "planted config");
             box.write("zorvan/evil", "planted");
             write_record(
                 box, record_1(box, {file_1(box.path("download/x.bkg"), box.path("home/.bashrc"),
                                            box.path("zorvan/evil"), false,
                                            identity_1(box, "zorvan/evil")),
                                     file_1(box.path("download/x.cf6"), box.path("zorvan/x.cf6"),
                                            "\\e", false, identity_1(box, "zorvan/x.cf6"))}));
         },
         foreign.c_str()},
        {"a trash line naming two home files: one moved in, the other unlinked",
         [](const Sandbox& box) {
             write_record(
                 box, record_1(box, {file_1(box.path("download/r.bkg"), box.path("zorvan/r.bkg"),
                                            "\\e", false, "0 1", identity_1(box, "home/a"),
                                            "moved " + box.path("home/a") + " " +
                                                box.path("home/b") + " \\e 0"),
                                     config_1(box)}));
         },
         foreign.c_str()},
        {"a staged name of another form: the user's file in the Zorvan folder",
         [&](const Sandbox& box) { write_record(box, staged_is_notes(box)); }, foreign.c_str()},
        {"a record anyone may write",
         [&](const Sandbox& box) {
             write_record(box, of_the_rules(box));
             fs::permissions(box.path("zorvan/" + std::string(record_name)),
                             fs::perms::others_write | fs::perms::group_write,
                             fs::perm_options::add);
         },
         foreign.c_str()},
        {"a record that is a link to one elsewhere",
         [&](const Sandbox& box) {
             box.write("home/record", of_the_rules(box));
             fs::create_symlink(box.path("home/record"),
                                box.path("zorvan/" + std::string(record_name)));
         },
         foreign.c_str()},
        {"a record whose download folder is its own folder",
         [](const Sandbox& box) {
             write_record(box, "cfq install record 2\ndownload " + box.folder("zorvan") +
                                   "\nfile\ntarget r.cf6\nsource r.cf6\nstaged \\e\ncopied 0\n"
                                   "identity 2 2 2\nsource-identity 2 2 2\nreplaced -\n"
                                   "aside \\e\ntrash -\nend\n");
         },
         foreign.c_str()},
        {"a record of another account",
         [&](const Sandbox& box) {
             write_record(box, of_the_rules(box));
             ASSERT_EQ(::lchown(box.path("zorvan/" + std::string(record_name)).c_str(),
                                std::stoul(other_uid), static_cast<gid_t>(-1)),
                       0);
         },
         "must run CFQ Installer there once", true},
    };
    const std::vector<std::string> watched = {
        "home/.bashrc",     "home/a",         "home/b",       "home/record",
        "zorvan/notes.txt", "zorvan/r.cf6",   "zorvan/x.cf6", "zorvan/evil",
        "download/r.cf6",   "download/r.bkg", users_staged};
    std::string not_run;  // the cases that need root, where it is not
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attack);
        if (c.as_root && !test::acts_as_root()) {
            not_run += (not_run.empty() ? "\"" : ", \"") + std::string(c.attack) + "\"";
            continue;
        }
        test::Download download(Files{{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "g"}});
        const Sandbox& box = download.box;
        box.make_folder("home");
        box.write("home/.bashrc", "the user's own settings");
        box.write("home/a", "home a");
        box.write("home/b", "home b");
        box.write("zorvan/notes.txt", "the user's notes");
        box.write("zorvan/r.cf6", "an older config file");
        c.plant(box);
        const auto before = kept(box, watched);
        const auto record_before = kept(box, {"zorvan/" + std::string(record_name)});

        test::InFolder in_zorvan(box.path("zorvan"));
        const auto report = install(native_file_system(), download.request("r.cf6"));
        EXPECT_EQ(report.destination_problem, DestinationProblem::unfinished);
        EXPECT_TRUE(report.files.empty());
        EXPECT_NE(report.destination_reason.find(c.said), std::string::npos)
            << report.destination_reason;
        EXPECT_NE(report.destination_reason.find(box.folder("zorvan")), std::string::npos)
            << report.destination_reason;
        EXPECT_EQ(kept(box, watched), before);
        EXPECT_EQ(kept(box, {"zorvan/" + std::string(record_name)}), record_before);
        if (c.as_root) {
            // Whose it is and what it names, so that the user can have that account finish it.
            EXPECT_NE(report.destination_reason.find(other_uid), std::string::npos)
                << report.destination_reason;
            EXPECT_NE(report.destination_reason.find("\"r.bkg\", \"r.cf6\""), std::string::npos)
                << report.destination_reason;
        }
    }
    // The others ran; the test still counts as skipped, so that no run takes it for whole.
    if (!not_run.empty())
        GTEST_SKIP() << "needs root, to act as another account, for " << not_run;
}

// A record in the download folder (the Zorvan folder of another install) that breaks a rule
// is not honoured: nothing in that folder is swept, and the install goes on.
TEST(PlantedRecord, InTheDownloadFolderItKeepsEveryTemporaryFileThereAndTheInstallGoesOn)
{
    const struct {
        const char* title;
        std::function<void(const Sandbox&)> plant;
    } cases[] = {
        {"a staged path that leaves its folder",
         [](const Sandbox& box) {
             box.write("download/" + std::string(record_name),
                       record_1(box, {file_1(box.path("download/r.bkg"), box.path("zorvan/r.bkg"),
                                             "/etc/passwd", true, "0 1"),
                                      config_1(box)}));
         }},
        {"a record anyone may write",
         [](const Sandbox& box) {
             box.write("download/" + std::string(record_name),
                       "cfq install record 2\ndownload /elsewhere/\nfile\ntarget q.cf5\n"
                       "source q.cf5\nstaged \\e\ncopied 0\nidentity 1 1 1\n"
                       "source-identity 1 1 1\nreplaced -\naside \\e\ntrash -\nend\n");
             ::chmod(box.path("download/" + std::string(record_name)).c_str(), 0666);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        test::Download download(Files{{"r.cf5", "A\r\nB\r\n"}});
        const Sandbox& box = download.box;
        c.plant(box);
        const std::string waiting = "download/" + staged_name("r.bkg", "another download");
        box.write(waiting, "the only copy");
        const auto report = install(native_file_system(), download.request("r.cf5"));
        ASSERT_FALSE(report.files.empty());
        EXPECT_EQ(report.files[0].state, FileState::installed) << report.files[0].reason;
        EXPECT_EQ(box.read(waiting), "the only copy");
    }
}

std::string identity(const Sandbox& box, const std::string& name)
{
    struct stat info {};
    if (::lstat(box.path(name).c_str(), &info) != 0)
        throw std::runtime_error("no " + name);
    return std::to_string(info.st_ino) + " " + std::to_string(info.st_size) + " " +
           std::to_string(std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec);
}

// A stopped install whose config file had reached its place is finished: over a file the
// record does not name as the one replaced nothing is put (it goes to the trash first), and
// the source of a copy goes only when it is still the file copied.
TEST(RecordedInstall, FinishingKeepsWhatTheRecordDoesNotNameAndASourceDownloadedAgain)
{
    test::Download download(Files{{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "g"}});
    const Sandbox& box = download.box;
    const std::string staged = staged_name("r.bkg", "key");
    box.write("zorvan/" + staged, "g");
    box.write("zorvan/r.cf6", "P\r\nQ\r\n");
    const std::string config_source = identity(box, "download/r.cf6");
    // Since the stop: a file of the user's under the companion's name, and the config file
    // downloaded again.
    box.write("zorvan/r.bkg", "the user's own r.bkg");
    fs::remove(box.path("download/r.cf6"));
    box.write("download/r.cf6", "downloaded again");
    write_record(box, "cfq install record 2\ndownload " + box.folder("download") +
                          "\nfile\ntarget r.bkg\nsource r.bkg\nstaged " + staged +
                          "\ncopied 1\nidentity " + identity(box, "zorvan/" + staged) +
                          "\nsource-identity " + identity(box, "download/r.bkg") +
                          "\nreplaced -\naside \\e\ntrash -\nfile\ntarget r.cf6\nsource "
                          "r.cf6\nstaged " +
                          staged_name("r.cf6", "key") + "\ncopied 1\nidentity " +
                          identity(box, "zorvan/r.cf6") + "\nsource-identity " + config_source +
                          "\nreplaced -\naside \\e\ntrash -\nend\n");
    const auto trash_before = test::in_home_trash();
    const auto found = read_record(native_file_system(), box.folder("zorvan"));
    ASSERT_EQ(found.state, RecordState::found);
    Problems problems;
    recover(native_file_system(), box.folder("zorvan"), found.record, problems);
    EXPECT_TRUE(problems.empty()) << problems.front();
    EXPECT_EQ(box.snapshot(), (Files{{"zorvan/r.cf6", "P\r\nQ\r\n"},
                                     {"zorvan/r.bkg", "g"},
                                     {"download/r.cf6", "downloaded again"}}));
    auto added = test::in_home_trash();
    for (const auto& bytes : trash_before)
        added.erase(added.find(bytes));
    EXPECT_EQ(added, (std::multiset<std::string>{"the user's own r.bkg"}));
}

// A companion downloaded again after an install stopped with the earlier one moved into the
// Zorvan folder: taking back cannot give the earlier one its name again, and it goes to the
// trash, so that this and every later install is not refused.
TEST(RecordedInstall, ACompanionDownloadedAgainSinceTheStopGoesOnToTheInstall)
{
    test::Download download(Files{{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "g again"}});
    const Sandbox& box = download.box;
    const std::string staged = staged_name("r.bkg", "key");
    box.write("zorvan/" + staged, "g");
    const std::string moved = identity(box, "zorvan/" + staged);
    const std::string config = identity(box, "download/r.cf6");
    write_record(box, "cfq install record 2\ndownload " + box.folder("download") +
                          "\nfile\ntarget r.bkg\nsource r.bkg\nstaged " + staged +
                          "\ncopied 0\nidentity " + moved + "\nsource-identity " + moved +
                          "\nreplaced -\naside \\e\ntrash -\nfile\ntarget r.cf6\nsource "
                          "r.cf6\nstaged \\e\ncopied 0\nidentity " +
                          config + "\nsource-identity " + config +
                          "\nreplaced -\naside \\e\ntrash -\nend\n");
    const auto trash_before = test::in_home_trash();
    auto request = download.request("r.cf6");
    request.lock_wait = std::chrono::milliseconds(0);
    const auto report = install(native_file_system(), request);
    ASSERT_EQ(report.destination_problem, DestinationProblem::none) << report.destination_reason;
    EXPECT_EQ(box.snapshot(), (Files{{"zorvan/r.cf6", "P\r\nQ\r\n"}, {"zorvan/r.bkg", "g again"}}));
    auto added = test::in_home_trash();
    for (const auto& bytes : trash_before)
        added.erase(added.find(bytes));
    EXPECT_EQ(added, (std::multiset<std::string>{"g"}));
}

// Taking back puts from the trash only the very file the record says was replaced: an entry of
// the same name that the user deleted some other day stays in the trash.
TEST(RecordedInstall, TakingBackLeavesATrashEntryThatIsNotTheFileReplaced)
{
    test::Download download(Files{{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "g"}});
    const Sandbox& box = download.box;
    const fs::path trash = fs::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    fs::create_directories(trash / "files");
    fs::create_directories(trash / "info");
    const std::string entry = "r.bkg";
    if (fs::exists(trash / "files" / entry))
        fs::remove(trash / "files" / entry);
    {
        std::ofstream(trash / "files" / entry) << "deleted some other day";
        std::ofstream(trash / "info" / (entry + ".trashinfo"))
            << "[Trash Info]\nPath=" << box.path("zorvan/r.bkg")
            << "\nDeletionDate=2020-01-01T00:00:00\n";
    }
    write_record(box, "cfq install record 2\ndownload " + box.folder("download") +
                          "\nfile\ntarget r.bkg\nsource r.bkg\nstaged \\e\ncopied 0\nidentity " +
                          identity(box, "download/r.bkg") + "\nsource-identity " +
                          identity(box, "download/r.bkg") +
                          "\nreplaced 1 22 3\naside \\e\ntrash linked " + entry +
                          "\nfile\ntarget r.cf6\nsource r.cf6\nstaged \\e\ncopied 0\n"
                          "identity 1 1 1\nsource-identity 1 1 1\nreplaced -\naside \\e\n"
                          "trash -\nend\n");
    const auto found = read_record(native_file_system(), box.folder("zorvan"));
    ASSERT_EQ(found.state, RecordState::found);
    Problems problems;
    recover(native_file_system(), box.folder("zorvan"), found.record, problems);
    EXPECT_FALSE(box.exists("zorvan/r.bkg"));
    std::ifstream kept_in_trash(trash / "files" / entry);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept_in_trash), {}),
              "deleted some other day");
    EXPECT_TRUE(fs::exists(trash / "info" / (entry + ".trashinfo")));
    fs::remove(trash / "files" / entry);
    fs::remove(trash / "info" / (entry + ".trashinfo"));
}

// An earlier build's record knows a file by its node alone, and two disks may give the same
// node to two files: a file of the Zorvan folder is not taken for a second link of the
// download's file, and stays.
TEST(RecordedInstall, AnEarlierBuildsRecordTakesNoFileOfAnotherDiskForASecondLink)
{
    Sandbox box;
    box.make_folder("download");
    box.make_folder("zorvan");
    auto download = test::Mount::tmpfs(box.path("download"), 1 << 20);
    auto zorvan = test::Mount::tmpfs(box.path("zorvan"), 1 << 20);
    if (!download.ok() || !zorvan.ok())
        GTEST_SKIP() << "no tmpfs: " << download.error() << zorvan.error();
    box.write("download/r.bkg", "g");
    box.write("zorvan/r.bkg", "the user's own r.bkg");
    struct stat one {};
    struct stat other {};
    ASSERT_EQ(::stat(box.path("download/r.bkg").c_str(), &one), 0);
    ASSERT_EQ(::stat(box.path("zorvan/r.bkg").c_str(), &other), 0);
    if (one.st_ino != other.st_ino)
        GTEST_SKIP() << "the two disks gave different nodes";
    write_record(box, record_1(box, {file_1(box.path("download/r.bkg"), box.path("zorvan/r.bkg"),
                                            "\\e", false, identity_1(box, "download/r.bkg")),
                                     config_1(box)}));
    const auto found = read_record(native_file_system(), box.folder("zorvan"));
    ASSERT_EQ(found.state, RecordState::found);
    Problems problems;
    recover(native_file_system(), box.folder("zorvan"), found.record, problems);
    ASSERT_TRUE(box.exists("zorvan/r.bkg"));
    EXPECT_EQ(box.read("zorvan/r.bkg"), "the user's own r.bkg");
    EXPECT_EQ(box.read("download/r.bkg"), "g");
}

// The installer's own record is its user's alone, whatever the mask of new files says, so that
// the next install honours it.
TEST(RecordedInstall, TheRecordIsWrittenPrivateAndReadBackAsTheInstallersOwn)
{
    Sandbox box;
    box.make_folder("zorvan");
    box.make_folder("download");
    Record record{box.folder("download"), {}};
    RecordedFile config;
    config.source = box.folder("download") + "r.cf5";
    config.target = box.folder("zorvan") + "r.cf5";
    record.files = {config};
    const mode_t mask = ::umask(0);
    const auto written = write_record(native_file_system(), box.folder("zorvan"), record);
    ::umask(mask);
    ASSERT_TRUE(written);
    struct stat info {};
    ASSERT_EQ(::stat(box.path("zorvan/" + std::string(record_name)).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 077, 0u);
    const auto found = read_record(native_file_system(), box.folder("zorvan"));
    EXPECT_EQ(found.state, RecordState::found);
    ASSERT_EQ(found.record.files.size(), 1u);
    EXPECT_EQ(found.record.files[0].target, config.target);
}

// Runs fn in a child process as the account uid (its group the same number), and gives back
// what it wrote.
std::string as_account(uid_t uid, const std::function<std::string()>& fn)
{
    int ends[2];
    if (::pipe(ends) != 0)
        return "no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        std::string said = "could not become the account";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(uid, uid, uid) == 0 &&
            ::setresuid(uid, uid, uid) == 0)
            said = fn();
        (void)!::write(ends[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    ::close(ends[0]);
    ::waitpid(child, nullptr, 0);
    return said;
}

std::string outcome(const InstallReport& report)
{
    if (report.destination_problem != DestinationProblem::none)
        return "refused: " + report.destination_reason;
    std::string said;
    for (const auto& file : report.files)
        said += file.name + (file.state == FileState::installed ? " installed; " : " not; ");
    return said;
}

// Two accounts of one machine and a folder both may write (mode 1777, as /tmp): one's record
// there is not finished by the other, nor does it touch the other's files; the account it
// belongs to finishes it; root finishes the record of the folder's owner.
TEST(PlantedRecord, InASharedFolderOneAccountsRecordIsFinishedByThatAccountAlone)
{
    if (!test::acts_as_root())
        GTEST_SKIP() << "needs root, to act as two accounts";
    const uid_t alice = std::stoul(unused_user(47100));
    const uid_t bob = std::stoul(unused_user(alice + 1));
    Sandbox box;
    ::chmod(box.path().c_str(), 0755);
    box.make_folder("shared");
    ::chmod(box.path("shared").c_str(), 01777);
    for (const auto& [who, uid] : {std::pair{"alice", alice}, std::pair{"bob", bob}}) {
        box.make_folder(who);
        ::chown(box.path(who).c_str(), uid, uid);
    }
    // Alice's own files in the shared folder.
    auto as = [&](uid_t uid, const std::string& name, const std::string& bytes) {
        box.write(name, bytes);
        ::chown(box.path(name).c_str(), uid, uid);
    };
    as(alice, "shared/notes.txt", "alice's notes");
    as(alice, "shared/r.cf6", "alice's older config file");
    as(alice, "alice/s.cf5", "A\r\nB\r\n");
    auto request = [&](const std::string& folder, const std::string& name) {
        InstallRequest r;
        r.source_folder = box.path(folder);
        r.file_name = name;
        r.destination = box.path("shared");
        r.lock_wait = std::chrono::milliseconds(0);
        return r;
    };
    // First a record bob planted in an earlier build's form, which names a file of alice's
    // under a staged name as a copy of his.
    const std::string alice_staged_there = "shared/" + staged_name("s.bkg");
    as(alice, alice_staged_there, "alice's own");
    as(alice, "alice/s.bkg", "g");
    as(bob, "shared/" + std::string(record_name),
       record_1(box,
                {file_1(box.path("alice/s.bkg"), box.path("shared/s.bkg"),
                        box.path(alice_staged_there), true, "0 1"),
                 file_1(box.path("alice/s.cf5"), box.path("shared/s.cf5"), "\\e", false, "0 2")},
                "alice"));
    const auto planted = kept(box, {alice_staged_there, "shared/notes.txt"});
    const std::string alice_refused = as_account(
        alice, [&] { return outcome(install(native_file_system(), request("alice", "s.cf5"))); });
    EXPECT_NE(alice_refused.find("must run CFQ Installer there once"), std::string::npos)
        << alice_refused;
    EXPECT_EQ(kept(box, {alice_staged_there, "shared/notes.txt"}), planted);
    fs::remove(box.path("shared/" + std::string(record_name)));
    fs::remove(box.path(alice_staged_there));
    fs::remove(box.path("alice/s.bkg"));

    // Bob's install of t.cf5 was stopped with its companion staged in the shared folder.
    const std::string bob_staged = staged_name("t.bkg", "bob's download");
    as(bob, "shared/" + bob_staged, "bob's g");
    as(bob, "bob/t.cf5", "A\r\nB\r\n");
    struct stat staged {};
    ::stat(box.path("shared/" + bob_staged).c_str(), &staged);
    const std::string id =
        std::to_string(staged.st_ino) + " " + std::to_string(staged.st_size) + " " +
        std::to_string(std::int64_t{staged.st_mtim.tv_sec} * 1000000000 + staged.st_mtim.tv_nsec);
    as(bob, "shared/" + std::string(record_name),
       "cfq install record 2\ndownload " + box.folder("bob") + "\nfile\ntarget t.bkg\n" +
           "source t.bkg\nstaged " + bob_staged + "\ncopied 0\nidentity " + id +
           "\nsource-identity " + id +
           "\nreplaced -\naside \\e\ntrash -\nfile\ntarget t.cf5\nsource t.cf5\nstaged \\e\n"
           "copied 0\nidentity 1 1 1\nsource-identity 1 1 1\nreplaced -\naside \\e\ntrash -\n"
           "end\n");
    const std::vector<std::string> watched = {
        "shared/notes.txt", "shared/r.cf6", "shared/" + bob_staged,
        "alice/s.cf5",      "bob/t.cf5",    "shared/" + std::string(record_name)};
    const auto before = kept(box, watched);

    // Alice is told whose the record is; nothing of hers or of bob's moves.
    const std::string alice_said = as_account(
        alice, [&] { return outcome(install(native_file_system(), request("alice", "s.cf5"))); });
    EXPECT_NE(alice_said.find("refused"), std::string::npos) << alice_said;
    EXPECT_NE(alice_said.find("\"" + std::to_string(bob) + "\""), std::string::npos) << alice_said;
    EXPECT_NE(alice_said.find("must run CFQ Installer there once"), std::string::npos)
        << alice_said;
    EXPECT_NE(alice_said.find("\"t.bkg\", \"t.cf5\""), std::string::npos) << alice_said;
    EXPECT_EQ(kept(box, watched), before);

    // Bob's own run takes his install back, then installs.
    const std::string bob_said = as_account(
        bob, [&] { return outcome(install(native_file_system(), request("bob", "t.cf5"))); });
    EXPECT_EQ(bob_said, "t.cf5 installed; t.bkg installed; ") << bob_said;
    EXPECT_EQ(box.read("shared/t.bkg"), "bob's g");
    EXPECT_FALSE(box.exists("shared/" + std::string(record_name)));
    EXPECT_FALSE(box.exists("shared/" + bob_staged));
    for (const auto& name : {"shared/notes.txt", "shared/r.cf6", "alice/s.cf5"})
        EXPECT_EQ(kept(box, {name}), (Kept{{name, before.at(name)}}));

    // Root, in alice's own folder, finishes (here: takes back) a stopped run of hers.
    box.make_folder("alice/zorvan");
    ::chown(box.path("alice/zorvan").c_str(), alice, alice);
    const std::string alice_staged = staged_name("s.bkg", "alice's download");
    as(alice, "alice/zorvan/" + alice_staged, "alice's g");
    ::stat(box.path("alice/zorvan/" + alice_staged).c_str(), &staged);
    const std::string alice_id =
        std::to_string(staged.st_ino) + " " + std::to_string(staged.st_size) + " " +
        std::to_string(std::int64_t{staged.st_mtim.tv_sec} * 1000000000 + staged.st_mtim.tv_nsec);
    as(alice, "alice/zorvan/" + std::string(record_name),
       "cfq install record 2\ndownload " + box.folder("alice") + "\nfile\ntarget s.bkg\n" +
           "source s.bkg\nstaged " + alice_staged + "\ncopied 0\nidentity " + alice_id +
           "\nsource-identity " + alice_id +
           "\nreplaced -\naside \\e\ntrash -\nfile\ntarget s.cf5\nsource s.cf5\nstaged \\e\n"
           "copied 0\nidentity 1 1 1\nsource-identity 1 1 1\nreplaced -\naside \\e\ntrash -\n"
           "end\n");
    auto as_root = request("alice", "s.cf5");
    as_root.destination = box.path("alice/zorvan");
    EXPECT_EQ(outcome(install(native_file_system(), as_root)),
              "s.cf5 installed; s.bkg installed; ");
    EXPECT_FALSE(box.exists("alice/zorvan/" + std::string(record_name)));
    EXPECT_EQ(box.read("alice/zorvan/s.bkg"), "alice's g");
}

// Another account's stopped install, its record private as every run writes it: this account
// cannot read it, and is told whose it is rather than that it cannot be read.
TEST(PlantedRecord, AnotherAccountsPrivateRecordIsNamedAsThatAccounts)
{
    if (!test::acts_as_root())
        GTEST_SKIP() << "needs root, to act as two accounts";
    const uid_t alice = std::stoul(unused_user(47200));
    const uid_t bob = std::stoul(unused_user(alice + 1));
    Sandbox box;
    ::chmod(box.path().c_str(), 0755);
    box.make_folder("shared");
    ::chmod(box.path("shared").c_str(), 01777);
    box.make_folder("alice");
    ::chown(box.path("alice").c_str(), alice, alice);
    box.make_folder("bob");
    box.write("alice/s.cf5", "A\r\nB\r\n");
    ::chown(box.path("alice/s.cf5").c_str(), alice, alice);
    box.write("bob/t.cf5", "A\r\nB\r\n");
    Record record{box.folder("bob"), {}};
    RecordedFile config;
    config.source = box.folder("bob") + "t.cf5";
    config.target = box.folder("shared") + "t.cf5";
    record.files = {config};
    ASSERT_TRUE(write_record(native_file_system(), box.folder("shared"), record));
    const std::string record_path = box.path("shared/" + std::string(record_name));
    ASSERT_EQ(::chown(record_path.c_str(), bob, bob), 0);
    const auto before = kept(box, {"alice/s.cf5", "shared/" + std::string(record_name)});
    const std::string said = as_account(alice, [&] {
        InstallRequest r;
        r.source_folder = box.path("alice");
        r.file_name = "s.cf5";
        r.destination = box.path("shared");
        r.lock_wait = std::chrono::milliseconds(0);
        return outcome(install(native_file_system(), r));
    });
    EXPECT_NE(said.find("refused"), std::string::npos) << said;
    EXPECT_NE(said.find("\"" + std::to_string(bob) + "\""), std::string::npos) << said;
    EXPECT_NE(said.find("must run CFQ Installer there once"), std::string::npos) << said;
    EXPECT_EQ(kept(box, {"alice/s.cf5", "shared/" + std::string(record_name)}), before);
}

}  // namespace
}  // namespace cfq
