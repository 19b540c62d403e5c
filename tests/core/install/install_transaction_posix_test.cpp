// Installs that meet: a second one started during a first, two real processes at once, and an
// install killed after any of its calls followed by one of another download of the same names.
#include <grp.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/install/install.h"
#include "core/config/startup.h"
#include "platform/temp_name.h"
#include "support/download.h"
#include "support/faulty_file_system.h"
#include "support/mounts.h"
#include "support/home_trash.h"
#include "support/root.h"
#include "support/second_file_system.h"

namespace cfq {
namespace {

using test::Files;
using test::Sandbox;

const char* const names[] = {"r.cf6", "r.bkg", "r.bk6"};

// A download folder of its own holding the three files, each saying whose it is.
void add_download(const Sandbox& box, const std::string& folder)
{
    box.make_folder(folder);
    box.write(folder + "/r.cf6", "A\r\nB\r\n" + folder + "\r\n");
    box.write(folder + "/r.bkg", folder + " g");
    box.write(folder + "/r.bk6", folder + " 6");
}

// What start-up would make of the folder, with nothing edited.
std::optional<InstallRequest> request_in(const Sandbox& box, const std::string& folder)
{
    auto started = start_up(native_file_system(), 0, {box.path(folder), ""});
    const auto* preview = std::get_if<ConfigPreview>(&started);
    if (preview == nullptr)
        return std::nullopt;
    InstallRequest r;
    r.source_folder = preview->source_folder;
    r.file_name = preview->file_name;
    r.destination = box.path("zorvan");
    r.head = preview->head;
    r.lock_wait = std::chrono::milliseconds(0);
    return r;
}

// Whose the destination's three files are: the download folder's name, or "" when they are
// not one whole set of one download.
std::string owner_of_set(const Files& files)
{
    const auto config = files.find("zorvan/r.cf6");
    if (config == files.end())
        return "";
    for (const std::string owner : {"first", "second"}) {
        const bool whole =
            config->second == "A\r\nB\r\n" + owner + "\r\n" && files.contains("zorvan/r.bkg") &&
            files.at("zorvan/r.bkg") == owner + " g" && files.contains("zorvan/r.bk6") &&
            files.at("zorvan/r.bk6") == owner + " 6";
        if (whole)
            return owner;
    }
    return "";
}

// A trash of this test's own: the scratch home's, emptied.
void empty_trash()
{
    std::filesystem::remove_all(std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Trash");
}

// Each of the download's files is whole in one of the sandbox's folders or in the trash.
void expect_none_lost(const Files& files, const std::multiset<std::string>& trash,
                      const std::string& owner)
{
    for (const std::string& bytes : {"A\r\nB\r\n" + owner + "\r\n", owner + " g", owner + " 6"}) {
        const bool kept = trash.contains(bytes) || std::ranges::any_of(files, [&](const auto& f) {
                              return f.second == bytes;
                          });
        EXPECT_TRUE(kept) << owner << "'s \"" << bytes << "\" is lost";
    }
}

TEST(InstallLock, ASecondInstallDuringAFirstIsRefusedFromTheLockOnAndRunsInFullBeforeIt)
{
    bool refused_once = false;
    for (std::size_t call = 1;; ++call) {
        SCOPED_TRACE("second install before call " + std::to_string(call));
        Sandbox box;
        empty_trash();
        box.make_folder("zorvan");
        add_download(box, "first");
        add_download(box, "second");
        const auto first = request_in(box, "first");
        const auto second = request_in(box, "second");
        ASSERT_TRUE(first && second);
        test::FaultyFileSystem fs(native_file_system());
        std::optional<InstallReport> other;
        fs.before_call = [&](std::size_t n) {
            if (n == call)
                other = install(native_file_system(), *second);
        };
        const auto report = install(fs, *first);
        if (!other)
            break;  // the first install made fewer calls
        for (const auto& file : report.files)
            EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
        const Files files = box.snapshot();
        EXPECT_EQ(owner_of_set(files), "first");
        if (other->destination_problem == DestinationProblem::busy) {
            refused_once = true;
            EXPECT_TRUE(other->files.empty());
            for (const std::string name : names)
                EXPECT_TRUE(files.contains("second/" + std::string(name))) << name;
        } else {
            // Once refused, refused for as long as the first runs.
            EXPECT_FALSE(refused_once);
            for (const auto& file : other->files)
                EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
            expect_none_lost(files, test::in_home_trash(), "second");
        }
        // Nothing of ours is left: no lock file, no record, no temporary file.
        for (const auto& [path, bytes] : files)
            EXPECT_EQ(path.find("/."), std::string::npos) << path;
    }
    EXPECT_TRUE(refused_once);
}

TEST(InstallLock, TwoProcessesAtOnceInstallOneWholeSetAndTellTheTruth)
{
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Sandbox box;
        empty_trash();
        box.make_folder("zorvan");
        add_download(box, "first");
        add_download(box, "second");
        int go[2];
        ASSERT_EQ(::pipe(go), 0);
        pid_t children[2];
        int said[2];
        for (int i = 0; i < 2; ++i) {
            int pipe_ends[2];
            ASSERT_EQ(::pipe(pipe_ends), 0);
            const auto request = request_in(box, i == 0 ? "first" : "second");
            ASSERT_TRUE(request);
            children[i] = ::fork();
            if (children[i] == 0) {
                ::close(go[1]);
                char c;
                (void)!::read(go[0], &c, 1);  // both start when the parent lets go
                const auto report = install(native_file_system(), *request);
                char outcome = 'x';
                if (report.destination_problem == DestinationProblem::busy)
                    outcome = 'b';
                else if (std::ranges::all_of(report.files, [](const auto& f) {
                             return f.state == FileState::installed;
                         }))
                    outcome = 'i';
                (void)!::write(pipe_ends[1], &outcome, 1);
                ::_exit(0);
            }
            ::close(pipe_ends[1]);
            said[i] = pipe_ends[0];
        }
        ::close(go[0]);
        ::close(go[1]);
        char outcome[2] = {'?', '?'};
        for (int i = 0; i < 2; ++i) {
            (void)!::read(said[i], &outcome[i], 1);
            ::close(said[i]);
            ::waitpid(children[i], nullptr, 0);
        }
        const Files files = box.snapshot();
        const std::string owner = owner_of_set(files);
        EXPECT_NE(owner, "") << "the destination holds no whole set";
        for (int i = 0; i < 2; ++i) {
            const std::string folder = i == 0 ? "first" : "second";
            EXPECT_TRUE(outcome[i] == 'i' || outcome[i] == 'b') << folder << ": " << outcome[i];
            for (const std::string name : names)
                EXPECT_EQ(files.contains(folder + "/" + name), outcome[i] == 'b')
                    << folder << "/" << name;
            expect_none_lost(files, test::in_home_trash(), folder);
        }
        EXPECT_TRUE(outcome[0] == 'i' || outcome[1] == 'i');
    }
}

// Runs the install of the first download into the Zorvan folder in a child process that is
// killed after call `call`, as a crash of the program would stop it; true when it was not,
// having made fewer calls.
bool install_killed_after(const InstallRequest& first, std::size_t call)
{
    const pid_t child = ::fork();
    if (child == 0) {
        test::FaultyFileSystem fs(native_file_system());
        fs.before_call = [&](std::size_t n) {
            if (n == call + 1)
                ::_exit(1);
        };
        (void)install(fs, first);
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void expect_nothing_of_ours_left(const Files& files)
{
    for (const auto& [path, bytes] : files) {
        if (!path.ends_with("/" + std::string(lock_file_name))) {
            EXPECT_EQ(path.find("/."), std::string::npos) << path;
        }
    }
}

// One download installed into two Zorvan folders at once: the install into the second runs in
// full before each call of the one into the first, and is refused while that one holds the
// download folder. Each folder ends with one whole set, the older or the downloaded, each
// report says so truly, each file is in one of the folders, each older file in its place or in
// the trash once, and nothing of ours is left. (Before, the second took the config file while
// the first had its companions staged, and installed it alone over older companions.)
TEST(InstallLock, OneDownloadInstalledIntoTwoFoldersAtOnceLosesAndMixesNothing)
{
    bool refused_once = false;
    for (std::size_t call = 1;; ++call) {
        SCOPED_TRACE("the other install before call " + std::to_string(call));
        Sandbox box;
        empty_trash();
        add_download(box, "first");
        for (const std::string zorvan : {"zorvan", "other"}) {
            box.make_folder(zorvan);
            for (const std::string name : names)
                box.write(zorvan + "/" + name, "older " + name);
        }
        auto into_zorvan = request_in(box, "first");
        ASSERT_TRUE(into_zorvan);
        auto into_other = *into_zorvan;
        into_other.destination = box.path("other");
        test::FaultyFileSystem fs(native_file_system());
        std::optional<InstallReport> other;
        fs.before_call = [&](std::size_t n) {
            if (n == call)
                other = install(native_file_system(), into_other);
        };
        const auto report = install(fs, *into_zorvan);
        if (!other)
            break;  // the install made fewer calls
        if (other->destination_problem == DestinationProblem::source_busy) {
            refused_once = true;
            EXPECT_TRUE(other->files.empty());
        }
        const Files files = box.snapshot();
        const std::multiset<std::string> trash = test::in_home_trash();
        for (const auto& [zorvan, said] : {std::pair{"zorvan", &report}, {"other", &*other}}) {
            const std::string folder = zorvan;
            std::size_t installed = 0;
            for (const std::string name : names) {
                const auto found = files.find(folder + "/" + name);
                ASSERT_NE(found, files.end()) << folder << "/" << name;
                if (found->second != "older " + name)
                    ++installed;
            }
            EXPECT_TRUE(installed == 0 || installed == std::size(names)) << folder;
            for (const auto& file : said->files)
                EXPECT_EQ(file.state == FileState::installed, installed != 0)
                    << folder << ": " << file.name << ": " << file.reason;
        }
        expect_none_lost(files, trash, "first");
        for (const std::string name : names)
            EXPECT_EQ(std::ranges::count_if(
                          files, [&](const auto& f) { return f.second == "older " + name; }) +
                          trash.count("older " + name),
                      2)
                << name;
        expect_nothing_of_ours_left(files);
    }
    EXPECT_TRUE(refused_once);
}

// Then a second download of the same names is installed into the same folder, and the first
// is started again.
TEST(InstallKilled, TheNextInstallOfAnotherDownloadNeitherLosesNorMixesFiles)
{
    for (std::size_t call = 1;; ++call) {
        SCOPED_TRACE("killed after call " + std::to_string(call));
        Sandbox box;
        empty_trash();
        box.make_folder("zorvan");
        add_download(box, "first");
        add_download(box, "second");
        const auto first = request_in(box, "first");
        ASSERT_TRUE(first);
        const bool finished = install_killed_after(*first, call);

        const auto second = request_in(box, "second");
        ASSERT_TRUE(second);
        const auto report = install(native_file_system(), *second);
        for (const auto& file : report.files)
            EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
        Files files = box.snapshot();
        EXPECT_EQ(owner_of_set(files), "second") << report.destination_reason;
        expect_none_lost(files, test::in_home_trash(), "first");

        // Started again in its folder, the first installs whole, or finds nothing left to do.
        if (const auto again = request_in(box, "first")) {
            const auto rerun = install(native_file_system(), *again);
            for (const auto& file : rerun.files)
                EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
            files = box.snapshot();
            EXPECT_EQ(owner_of_set(files), "first");
        }
        expect_none_lost(files, test::in_home_trash(), "second");
        expect_nothing_of_ours_left(files);
        if (finished)
            break;
    }
}

// Then the Zorvan folder, which holds a config file of the same name, is itself the download
// folder of an install into a third folder: its sweep leaves what the first's record names.
TEST(InstallKilled, AnInstallFromTheStoppedOnesFolderLeavesWhatItsRecordNames)
{
    for (std::size_t call = 1;; ++call) {
        SCOPED_TRACE("killed after call " + std::to_string(call));
        Sandbox box;
        empty_trash();
        box.make_folder("zorvan");
        box.make_folder("third");
        add_download(box, "first");
        box.write("zorvan/r.cf6", "A\r\nB\r\nzorvan\r\n");
        const auto first = request_in(box, "first");
        ASSERT_TRUE(first);
        const bool finished = install_killed_after(*first, call);

        if (auto from_zorvan = request_in(box, "zorvan")) {
            from_zorvan->destination = box.path("third");
            (void)install(native_file_system(), *from_zorvan);
        }
        expect_none_lost(box.snapshot(), test::in_home_trash(), "first");
        // The first, started again, finishes: all of it in the Zorvan folder.
        if (auto again = request_in(box, "first")) {
            (void)install(native_file_system(), *again);
        } else if (auto into_zorvan = request_in(box, "third")) {
            // Nothing of the first is left in its folder: an install into the Zorvan folder from
            // anywhere finishes it.
            into_zorvan->destination = box.path("zorvan");
            (void)install(native_file_system(), *into_zorvan);
        }
        const Files files = box.snapshot();
        expect_none_lost(files, test::in_home_trash(), "first");
        expect_nothing_of_ours_left(files);
        if (finished)
            break;
    }
}

// Over three older files, killed after any call and started again: each older file is in the
// trash once, with its info file, however far the trash had come.
TEST(InstallKilled, RunAgainItKeepsEachReplacedFileInTheTrashOnce)
{
    const std::filesystem::path trash =
        std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Trash";
    for (std::size_t call = 1;; ++call) {
        SCOPED_TRACE("killed after call " + std::to_string(call));
        Sandbox box;
        empty_trash();
        box.make_folder("zorvan");
        add_download(box, "first");
        for (const std::string name : names)
            box.write("zorvan/" + name, "older " + name);
        const auto first = request_in(box, "first");
        ASSERT_TRUE(first);
        const bool finished = install_killed_after(*first, call);
        // Where nothing is left in the download folder, the stopped run's record (if any) waits
        // for the next install into the Zorvan folder, and the files are in place.
        const auto again = request_in(box, "first");
        if (again) {
            const auto rerun = install(native_file_system(), *again);
            for (const auto& file : rerun.files)
                EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
        }
        EXPECT_EQ(owner_of_set(box.snapshot()), "first");
        EXPECT_EQ(test::in_home_trash(),
                  (std::multiset<std::string>{"older r.cf6", "older r.bkg", "older r.bk6"}));
        std::set<std::string> files;
        std::set<std::string> infos;
        std::error_code missing;
        for (const auto& entry : std::filesystem::directory_iterator(trash / "files", missing))
            files.insert(entry.path().filename().string());
        for (const auto& entry : std::filesystem::directory_iterator(trash / "info", missing))
            infos.insert(entry.path().stem().string());
        EXPECT_EQ(files, infos);
        if (again) {
            expect_nothing_of_ours_left(box.snapshot());
        }
        if (finished)
            break;
    }
}

// Where each link and named pipe below folder is, with its kind and, for a link, what it leads
// to.
std::map<std::string, std::string> special_entries(const std::filesystem::path& folder)
{
    std::map<std::string, std::string> found;
    std::error_code missing;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, missing)) {
        const auto status = entry.symlink_status();
        const auto name = entry.path().lexically_relative(folder).generic_string();
        if (status.type() == std::filesystem::file_type::symlink)
            found[name] = "link to " + std::filesystem::read_symlink(entry.path()).string();
        else if (status.type() == std::filesystem::file_type::fifo)
            found[name] = "fifo";
    }
    return found;
}

// A link or a named pipe under a companion's name is kept as an older file is: the trash takes
// it as it is (a second link of the link itself), or it is named in the question, and No
// installs nothing; a failed install puts it back. A folder under the name fails the install.
TEST(InstallPlan, ALinkOrNamedPipeUnderAFilesNameGoesToTheTrashOrIsAskedAbout)
{
    enum class Trash { takes, none_asked, none_agreed };
    // Where an install fails: its first move into the Zorvan folder (a companion to its staged
    // name, while the link is still in its place), or the config file's move into place (once
    // the companions have taken theirs).
    enum class Fails { never, staging, config };
    const struct {
        const char* kind;
        Trash trash;
        Fails fails;
    } cases[] = {
        {"link", Trash::takes, Fails::never},         {"fifo", Trash::takes, Fails::never},
        {"link", Trash::none_asked, Fails::never},    {"fifo", Trash::none_asked, Fails::never},
        {"link", Trash::none_agreed, Fails::never},   {"fifo", Trash::none_agreed, Fails::never},
        {"link", Trash::takes, Fails::staging},       {"fifo", Trash::takes, Fails::config},
        {"link", Trash::none_agreed, Fails::staging}, {"fifo", Trash::none_agreed, Fails::config},
        {"folder", Trash::takes, Fails::never},
    };
    for (const auto& c : cases) {
        const std::string kind = c.kind;
        SCOPED_TRACE(kind +
                     (c.trash == Trash::takes        ? ", a trash takes it"
                      : c.trash == Trash::none_asked ? ", no trash, not asked yet"
                                                     : ", no trash, agreed") +
                     (c.fails == Fails::staging  ? ", staging fails"
                      : c.fails == Fails::config ? ", the config file's move fails"
                                                 : ""));
        const test::Download download(
            Files{{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "g"}, {"r.bk6", "6"}});
        const Sandbox& box = download.box;
        empty_trash();
        box.write("elsewhere", "what the link leads to");
        const std::string there = box.path("zorvan/r.bkg");
        if (kind == "link")
            std::filesystem::create_symlink(box.path("elsewhere"), there);
        else if (kind == "fifo")
            ASSERT_EQ(::mkfifo(there.c_str(), 0644), 0);
        else
            box.make_folder("zorvan/r.bkg/inside");
        const auto special = special_entries(box.path("zorvan"));
        ASSERT_EQ(special.size(), kind == "folder" ? 0u : 1u);

        test::FaultyFileSystem fs(native_file_system());
        const std::string config_target = box.path("zorvan/r.cf6");
        const std::string destination = box.path("zorvan/");
        fs.fail_if = [&](const char* operation, const std::string& path) {
            const std::string what = operation;
            const bool staging = path.starts_with(destination) && path != config_target &&
                                 path != there && path != box.path("zorvan/r.bk6");
            return (c.trash != Trash::takes && path == there &&
                    (what == "ask the trash about" || what == "find the trash for")) ||
                   (what == "move" && ((c.fails == Fails::config && path == config_target) ||
                                       (c.fails == Fails::staging && staging)));
        };
        auto request = download.request("r.cf6");
        if (c.trash == Trash::none_agreed)
            request.may_delete = {there};
        const auto report = install(fs, request);
        const auto trash_files =
            std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files";
        const Files downloaded{{"download/r.cf6", "P\r\nQ\r\n"},
                               {"download/r.bkg", "g"},
                               {"download/r.bk6", "6"},
                               {"elsewhere", "what the link leads to"}};
        const Files installed{{"zorvan/r.cf6", "P\r\nQ\r\n"},
                              {"zorvan/r.bkg", "g"},
                              {"zorvan/r.bk6", "6"},
                              {"elsewhere", "what the link leads to"}};

        if (kind == "folder") {
            ASSERT_EQ(report.files.size(), 3u);
            for (const auto& file : report.files)
                EXPECT_EQ(file.state, FileState::not_installed) << file.name;
            // Named by its name and the folder it is in.
            EXPECT_NE(report.files[1].reason.find("\"r.bkg\" could not be put into \"" +
                                                  box.folder("zorvan") + "\""),
                      std::string::npos)
                << report.files[1].reason;
            EXPECT_TRUE(std::filesystem::is_directory(box.path("zorvan/r.bkg/inside")));
            EXPECT_EQ(box.snapshot(), downloaded);
            continue;
        }
        if (c.trash == Trash::none_asked) {
            EXPECT_EQ(report.to_delete, std::vector<std::string>{there});
            EXPECT_EQ(box.snapshot(), (Files{{"download/r.cf6", "A\r\nB\r\n"},
                                             {"download/r.bkg", "g"},
                                             {"download/r.bk6", "6"},
                                             {"elsewhere", "what the link leads to"}}));
            EXPECT_EQ(special_entries(box.path("zorvan")), special);
            continue;
        }
        ASSERT_EQ(report.files.size(), 3u);
        EXPECT_TRUE(report.to_delete.empty());
        if (c.fails != Fails::never) {
            for (const auto& file : report.files)
                EXPECT_EQ(file.state, FileState::not_installed) << file.name;
            EXPECT_TRUE(report.left_behind.empty());
            EXPECT_EQ(box.snapshot(), downloaded);
            EXPECT_EQ(special_entries(box.path("zorvan")), special) << "not put back";
            EXPECT_EQ(special_entries(trash_files), (std::map<std::string, std::string>{}));
            continue;
        }
        for (const auto& file : report.files)
            EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
        EXPECT_EQ(box.snapshot(), installed);
        EXPECT_EQ(special_entries(box.path("zorvan")), (std::map<std::string, std::string>{}));
        if (c.trash == Trash::takes) {
            EXPECT_EQ(special_entries(trash_files),
                      (std::map<std::string, std::string>{{"r.bkg", special.at("r.bkg")}}));
            EXPECT_TRUE(
                std::filesystem::exists(trash_files.parent_path() / "info" / "r.bkg.trashinfo"));
        } else {
            EXPECT_EQ(special_entries(trash_files), (std::map<std::string, std::string>{}));
        }
    }
}

// A Zorvan folder on a bind mount of the home trash's file system: the trash can only copy from
// there, so a link under a companion's name is asked about before anything is written, and an
// older regular file goes to the trash as a copy.
TEST(InstallPlan, OnABindMountALinkTheTrashCannotCopyIsAskedAboutBeforehand)
{
    const test::Download download(Files{{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "g"}, {"r.bk6", "6"}});
    const Sandbox& box = download.box;
    empty_trash();
    box.make_folder("real");
    box.write("elsewhere", "what the link leads to");
    box.write("real/r.bk6", "older r.bk6");
    std::filesystem::create_symlink(box.path("elsewhere"), box.path("real/r.bkg"));
    const auto mount = test::Mount::bind(box.path("real"), box.path("zorvan"));
    CFQ_REQUIRE_MOUNT(mount);
    const std::string there = box.path("zorvan/r.bkg");
    auto request = download.request("r.cf6");
    const auto before = box.snapshot();
    const auto asked = install(native_file_system(), request);
    EXPECT_EQ(asked.to_delete, std::vector<std::string>{there});
    EXPECT_EQ(box.snapshot(), before);
    EXPECT_TRUE(std::filesystem::is_symlink(there));

    request.may_delete = {there};
    const auto report = install(native_file_system(), request);
    for (const auto& file : report.files)
        EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
    EXPECT_EQ(box.snapshot("real"),
              (Files{{"real/r.cf6", "P\r\nQ\r\n"}, {"real/r.bkg", "g"}, {"real/r.bk6", "6"}}));
    EXPECT_EQ(test::in_home_trash(), std::multiset<std::string>{"older r.bk6"});
}

TEST(InstallPlan, ACaseVariantNoTrashTakesIsAskedAboutAndGoesOnlyWithLeave)
{
    for (const bool agreed : {false, true}) {
        SCOPED_TRACE(agreed ? "agreed" : "not asked yet");
        const test::Download download(Files{{"r.cf5", "A\r\nB\r\n"}, {"r.bkg", "g"}});
        const Sandbox& box = download.box;
        box.write("zorvan/R.BKG", "older, in capitals");
        const std::string variant = box.path("zorvan/R.BKG");
        test::FaultyFileSystem fs(native_file_system());
        fs.fail_if = [&](const char* operation, const std::string& path) {
            const std::string what = operation;
            return path == variant &&
                   (what == "ask the trash about" || what == "find the trash for");
        };
        auto request = download.request("r.cf5");
        if (agreed)
            request.may_delete = {variant};
        const auto before = box.snapshot();
        const auto report = install(fs, request);
        if (!agreed) {
            EXPECT_EQ(report.to_delete, std::vector<std::string>{variant});
            EXPECT_EQ(box.snapshot(), before);
        } else {
            EXPECT_TRUE(report.to_delete.empty());
            EXPECT_EQ(box.snapshot(),
                      (Files{{"zorvan/r.cf5", "P\r\nQ\r\n"}, {"zorvan/r.bkg", "g"}}));
        }
    }
}

TEST(InstallPlan, FoldersOfOneFileSystemThatRefuseRenamesBetweenThemGetCopies)
{
    const test::Download download(Files{{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "g"}, {"r.bk6", "6"}});
    const Sandbox& box = download.box;
    box.make_folder("real");
    const auto mount = test::Mount::bind(box.path("real"), box.path("zorvan"));
    CFQ_REQUIRE_MOUNT(mount);
    const auto report = install(native_file_system(), download.request("r.cf6"));
    ASSERT_EQ(report.files.size(), 3u);
    for (const auto& file : report.files)
        EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
    EXPECT_EQ(box.snapshot("real"),
              (Files{{"real/r.cf6", "P\r\nQ\r\n"}, {"real/r.bkg", "g"}, {"real/r.bk6", "6"}}));
    EXPECT_EQ(box.snapshot("download"), Files{});
}

// A link under the lock file's name is named as what is in the way, and a lock file on a
// read-only mount is locked, after which the folder is found to take no file: either way
// nothing is written anywhere.
TEST(InstallLock, WhatIsInTheLockFilesWayIsNamedAndAReadOnlyLockFileStillLocks)
{
    const test::Download download(Files{{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "g"}});
    const Sandbox& box = download.box;
    box.write("elsewhere", "kept");
    std::filesystem::create_symlink(box.path("elsewhere"), box.path("zorvan/.cfq-lock"));
    const Files before = box.snapshot();
    const auto linked = install(native_file_system(), download.request("r.cf6"));
    EXPECT_EQ(linked.destination_problem, DestinationProblem::lock_in_the_way);
    EXPECT_EQ(linked.destination_reason, "a symbolic link has its name");
    EXPECT_EQ(box.snapshot(), before);

    std::filesystem::remove(box.path("zorvan/.cfq-lock"));
    box.write("zorvan/.cfq-lock", "");
    box.make_folder("sealed");
    auto sealed = test::Mount::read_only(box.path("zorvan"), box.path("sealed"));
    CFQ_REQUIRE_MOUNT(sealed);
    const Files unsealed = box.snapshot();
    const auto report =
        install(native_file_system(), download.request("r.cf6", box.path("sealed")));
    EXPECT_EQ(report.destination_problem, DestinationProblem::not_writable);
    EXPECT_EQ(report.destination_reason, "Read-only file system");
    EXPECT_EQ(box.snapshot(), unsealed);
}

// In a folder every account may write (mode 1777), another account's lock file that this one
// may not even read is named as what is in the way, with whose it is: the folder itself takes
// files, so it is not called one that cannot be written.
TEST(InstallLock, AnotherAccountsLockFileThatCannotBeOpenedIsNamedAsItsOwners)
{
    if (!test::acts_as_root())
        GTEST_SKIP() << "needs root, to act as two accounts";
    const uid_t user = 47300;
    const uid_t other = 47301;
    test::Download download(Files{{"r.cf5", "A\r\nB\r\n"}});
    const Sandbox& box = download.box;
    ::chmod(box.path().c_str(), 0755);
    ::chmod(box.path("zorvan").c_str(), 01777);
    ::chown(box.path("download").c_str(), user, user);
    ::chown(box.path("download/r.cf5").c_str(), user, user);
    box.write("zorvan/.cfq-lock", "");
    ::chmod(box.path("zorvan/.cfq-lock").c_str(), 0600);
    ::chown(box.path("zorvan/.cfq-lock").c_str(), other, other);
    const Files before = box.snapshot();
    auto request = download.request("r.cf5");
    request.lock_wait = std::chrono::milliseconds(0);
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        std::string said = "could not become the account";
        if (::setgroups(0, nullptr) == 0 && ::setresgid(user, user, user) == 0 &&
            ::setresuid(user, user, user) == 0) {
            const auto report = install(native_file_system(), request);
            said = std::to_string(static_cast<int>(report.destination_problem)) + " " +
                   report.destination_reason;
        }
        (void)!::write(ends[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(ends[1]);
    std::string said;
    char buffer[1024];
    for (ssize_t got; (got = ::read(ends[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
    ::close(ends[0]);
    ::waitpid(child, nullptr, 0);
    const passwd* entry = ::getpwuid(other);
    const std::string name = entry != nullptr ? entry->pw_name : std::to_string(other);
    EXPECT_EQ(said, std::to_string(static_cast<int>(DestinationProblem::lock_in_the_way)) +
                        " a file of the account \"" + name +
                        "\" that this account may not open has its name");
    EXPECT_EQ(box.snapshot(), before);
}

// A file whose name leaves no room in the trash for its info file is one no trash takes: the
// user is asked before anything is written, and with Yes it is replaced.
TEST(InstallPlan, AnOlderFileWhoseNameIsTooLongForTheTrashIsAskedAbout)
{
    const std::string stem(255 - 10 - 4 + 1, 'x');
    const test::Download download(Files{{stem + ".cf5", "A\r\nB\r\n"}, {stem + ".bkg", "g"}});
    const Sandbox& box = download.box;
    empty_trash();
    box.write("zorvan/" + stem + ".bkg", "older");
    const Files before = box.snapshot();
    auto request = download.request(stem + ".cf5");
    const auto asked = install(native_file_system(), request);
    EXPECT_EQ(asked.to_delete, std::vector<std::string>{box.path("zorvan/" + stem + ".bkg")});
    EXPECT_TRUE(asked.files.empty());
    EXPECT_EQ(box.snapshot(), before);

    request.may_delete = asked.to_delete;
    const auto report = install(native_file_system(), request);
    ASSERT_EQ(report.files.size(), 2u);
    for (const auto& file : report.files)
        EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
    EXPECT_EQ(box.snapshot(),
              (Files{{"zorvan/" + stem + ".cf5", "P\r\nQ\r\n"}, {"zorvan/" + stem + ".bkg", "g"}}));
    EXPECT_TRUE(test::in_home_trash().empty());
}

TEST(InstallUndo, AFailedInstallLeavesNoTrashEntryForAFileStillInPlace)
{
    const test::Download download(Files{{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "g"}, {"r.bk6", "6"}});
    const Sandbox& box = download.box;
    empty_trash();
    for (const std::string name : names)
        box.write("zorvan/" + name, "older " + name);
    test::FaultyFileSystem fs(native_file_system());
    const std::string config_target = box.path("zorvan/r.cf6");
    fs.fail_if = [&](const char* operation, const std::string& path) {
        return std::string(operation) == "move" && path == config_target;
    };
    const auto report = install(fs, download.request("r.cf6"));
    for (const auto& file : report.files)
        EXPECT_EQ(file.state, FileState::not_installed) << file.name;
    EXPECT_TRUE(report.left_behind.empty());
    EXPECT_EQ(box.snapshot(), (Files{{"download/r.cf6", "P\r\nQ\r\n"},
                                     {"download/r.bkg", "g"},
                                     {"download/r.bk6", "6"},
                                     {"zorvan/r.cf6", "older r.cf6"},
                                     {"zorvan/r.bkg", "older r.bkg"},
                                     {"zorvan/r.bk6", "older r.bk6"}}));
    EXPECT_TRUE(test::in_home_trash().empty())
        << test::in_home_trash().size() << " left in the trash";
    const std::filesystem::path info =
        std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "info";
    std::error_code missing;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(info, missing),
                            std::filesystem::directory_iterator()),
              0);
}

struct SecondNames {
    const char* what;
    std::vector<std::string> linked;  // the download's files that are the installed ones
    Files downloaded;                 // the others, downloaded anew
    Files after;                      // the sandbox then
    std::multiset<std::string> trash;
};

// A crash after an install can bring the download folder's names back as second names of the
// files installed (btrfs, where a rename's removal of the old name is not yet on disk): the
// next install knows them for the files in place, drops the second names, and sends none to
// the trash as an older copy of itself nor leaves a staged name of it.
TEST(InstallPlan, ADownloadsFileThatIsTheFileInItsPlaceIsNotReplacedByItself)
{
    const SecondNames cases[] = {
        {"every file",
         {"r.cf6", "r.bkg", "r.bk6"},
         {},
         {{"zorvan/r.cf6", "P\r\nQ\r\n"}, {"zorvan/r.bkg", "g"}, {"zorvan/r.bk6", "6"}},
         // The config file's rewrite makes it a file of its own, which replaces the one in place.
         {"P\r\nQ\r\n"}},
        {"one companion, the other downloaded anew",
         {"r.cf6", "r.bkg"},
         {{"r.bk6", "new 6"}},
         {{"zorvan/r.cf6", "P\r\nQ\r\n"}, {"zorvan/r.bkg", "g"}, {"zorvan/r.bk6", "new 6"}},
         {"P\r\nQ\r\n", "6"}},
        {"one companion, beside a config file downloaded anew",
         {"r.bkg"},
         {{"r.cf6", "A\r\nB\r\n"}, {"r.bk6", "new 6"}},
         {{"zorvan/r.cf6", "P\r\nQ\r\n"}, {"zorvan/r.bkg", "g"}, {"zorvan/r.bk6", "new 6"}},
         {"P\r\nQ\r\n", "6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::Download download;
        const Sandbox& box = download.box;
        empty_trash();
        box.write("zorvan/r.cf6", "P\r\nQ\r\n");
        box.write("zorvan/r.bkg", "g");
        box.write("zorvan/r.bk6", "6");
        for (const auto& name : c.linked)
            std::filesystem::create_hard_link(box.path("zorvan/" + name),
                                              box.path("download/" + name));
        for (const auto& [name, bytes] : c.downloaded)
            box.write("download/" + name, bytes);
        const auto report = install(native_file_system(), download.request("r.cf6"));
        ASSERT_EQ(report.files.size(), 3u);
        for (const auto& file : report.files)
            EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
        EXPECT_EQ(box.snapshot(), c.after);
        EXPECT_EQ(test::in_home_trash(), c.trash);
    }
    empty_trash();
}

struct Planted {
    const char* what;
    bool aside;  // under the name r.bkg's older file takes where no trash takes it, else under
                 // the one the download's r.bkg takes while it waits in the Zorvan folder
    bool held;   // open and locked, as a running install holds its own
};

// A file planted under the very temporary name an install is to give a file in the Zorvan
// folder: one that no record names and no one holds is swept, and the install goes on; one that
// is held stays, and the install is taken back whole, with nothing lost and nothing of ours left.
TEST(InstallPlan, AFilePlantedUnderANameTheInstallIsToTakeIsSweptOrStopsIt)
{
    const Planted cases[] = {
        {"where the companion waits", false, false},
        {"where the companion waits, held", false, true},
        {"where the older companion is set aside, held", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const test::Download download(Files{{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "g"}});
        const Sandbox& box = download.box;
        empty_trash();
        box.write("zorvan/r.bkg", "older g");
        struct stat source {};
        ASSERT_EQ(::stat(box.path("download/r.bkg").c_str(), &source), 0);
        const std::string key =
            box.folder("download") + "\nr.bkg\n" + std::to_string(source.st_ino);
        const std::string name = c.aside ? former_name("r.bkg", key) : staged_name("r.bkg", key);
        const std::string planted = box.path("zorvan/" + name);
        box.write("zorvan/" + name, "planted");
        const int held = c.held ? ::open(planted.c_str(), O_RDONLY | O_CLOEXEC) : -1;
        if (c.held) {
            ASSERT_EQ(::flock(held, LOCK_EX), 0);
        }
        // Where the older file is set aside, no trash takes it and the user has agreed.
        test::FaultyFileSystem fs(native_file_system());
        fs.fail_if = [&](const char* operation, const std::string& path) {
            const std::string o = operation;
            return c.aside && path == box.path("zorvan/r.bkg") &&
                   (o == "ask the trash about" || o == "find the trash for");
        };
        auto request = download.request("r.cf6");
        if (c.aside)
            request.may_delete = {box.path("zorvan/r.bkg")};
        const auto report = install(fs, request);
        if (held >= 0)
            ::close(held);
        Files files = box.snapshot();
        if (!c.held) {
            for (const auto& file : report.files) {
                if (file.name != "r.bk6") {
                    EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
                }
            }
            EXPECT_EQ(files, (Files{{"zorvan/r.cf6", "P\r\nQ\r\n"}, {"zorvan/r.bkg", "g"}}));
            EXPECT_EQ(test::in_home_trash(), std::multiset<std::string>{"older g"});
            continue;
        }
        for (const auto& file : report.files)
            EXPECT_NE(file.state, FileState::installed) << file.name;
        EXPECT_EQ(files, (Files{{"download/r.cf6", "P\r\nQ\r\n"},
                                {"download/r.bkg", "g"},
                                {"zorvan/r.bkg", "older g"},
                                {"zorvan/" + name, "planted"}}));
        EXPECT_TRUE(test::in_home_trash().empty());
    }
    empty_trash();
}

// Another program makes a file under a companion's name in the Zorvan folder while the install
// runs, before each of its calls in turn: that file is never lost. Made before the plan it is an
// older file, for the trash; made after, it keeps its place and the install of that name fails
// and is taken back. Every downloaded file is whole somewhere either way, and what the report
// says installed is in place.
TEST(InstallMeanwhile, AFileMadeUnderAFreeTargetsNameIsNeverReplacedUnseen)
{
    const std::string theirs = "another program's r.bkg";
    std::string not_run;
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "from another file system" : "within one file system");
        std::string why_not;
        if (across && !test::second_file_system(test::Download().box.path("download"), why_not)) {
            not_run = why_not;
            continue;
        }
        bool kept_in_place = false;
        for (std::size_t call = 1;; ++call) {
            SCOPED_TRACE("made before call " + std::to_string(call));
            const test::Download download;
            const Sandbox& box = download.box;
            const auto usb =
                across ? test::second_file_system(box.path("download"), why_not) : nullptr;
            add_download(box, "download");
            empty_trash();
            const std::string target = box.path("zorvan/r.bkg");
            bool reached = false;
            bool made = false;
            test::FaultyFileSystem fs(native_file_system());
            fs.before_call = [&](std::size_t n) {
                if (n != call)
                    return;
                reached = true;
                if (!std::filesystem::exists(std::filesystem::symlink_status(target))) {
                    box.write("zorvan/r.bkg", theirs);
                    made = true;
                }
            };
            auto request = request_in(box, "download");
            ASSERT_TRUE(request);
            const auto report = install(fs, *request);
            if (!reached)
                break;
            const Files files = box.snapshot();
            const std::multiset<std::string> trash = test::in_home_trash();
            expect_none_lost(files, trash, "download");
            if (made) {
                const bool in_place =
                    files.contains("zorvan/r.bkg") && files.at("zorvan/r.bkg") == theirs;
                EXPECT_TRUE(in_place || trash.contains(theirs)) << "another program's file is lost";
                kept_in_place = kept_in_place || in_place;
                if (in_place) {
                    ASSERT_EQ(report.files.size(), 3u);
                    EXPECT_EQ(report.files[1].state, FileState::not_installed);
                    EXPECT_NE(report.files[1].reason.find("another file of that name has been put "
                                                          "there meanwhile"),
                              std::string::npos)
                        << report.files[1].reason;
                }
            }
            for (const auto& file : report.files) {
                if (file.state == FileState::installed) {
                    EXPECT_TRUE(files.contains("zorvan/" + file.name)) << file.name;
                }
            }
        }
        // Some calls came after the plan, so that the file kept its place there.
        EXPECT_TRUE(kept_in_place);
    }
    empty_trash();
    // Within one file system it ran; the test still counts as skipped, so that no run takes it
    // for whole.
    if (!not_run.empty())
        GTEST_SKIP() << "not across file systems: " << not_run;
}

}  // namespace
}  // namespace cfq
