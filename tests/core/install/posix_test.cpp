// What only a POSIX system can show of the core: symbolic links, named pipes, permission bits,
// and real full and read-only file systems.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "core/config/config_file.h"
#include "core/config/rewrite.h"
#include "core/install/install_fixture.h"
#include "core/config/startup.h"
#include "support/faulty_file_system.h"
#include "support/mounts.h"
#include "support/sandbox.h"
#include "support/startup.h"

namespace cfq {
namespace {

using test::failure_in;
using test::Files;
using test::InFolder;
using test::Install;
using test::Sandbox;

// The sandbox is compared as a whole, so the check covers the new bytes and also fails on any
// extra file left beside x.cfq.
TEST(Rewrite, KeepsPermissionsAndLeavesNoTemporaryFile)
{
    Sandbox box;
    box.write("x.cfq", "old\r\nB\r\n");
    ::chmod(box.path("x.cfq").c_str(), 0640);
    // The empty last argument leaves the second line alone: lines "old" and "B" become "new" and
    // "B".
    ASSERT_TRUE(rewrite_config(native_file_system(), box.path("x.cfq"),
                               test::head_of(box.path("x.cfq")), "new", {})
                    .ok());
    struct stat info {};
    ASSERT_EQ(::stat(box.path("x.cfq").c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits together with set-user-ID,
    // set-group-ID and sticky, so a special bit gained on the way fails too.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(box.snapshot(), (std::map<std::string, std::string>{{"x.cfq", "new\r\nB\r\n"}}));
}

// A rewrite has to fail in two ways, for want of space and on a read-only mount, and both times
// the old bytes must still be there in full.
TEST(Rewrite, AFailedWriteLeavesTheOldFileWhole)
{
    Sandbox box;
    // The old file is 102,408 bytes. On a tmpfs of 131,072 bytes it fits once, but no second copy
    // of it fits beside it, so writing the new file runs out of space.
    const std::string old = "old\r\nB\r\n" + std::string(100 * 1024, 'o');
    box.make_folder("full");
    auto full = test::Mount::tmpfs(box.path("full"), 128 * 1024);
    CFQ_REQUIRE_MOUNT(full);
    // Written only after the mount: put there earlier, the file would lie hidden under the tmpfs.
    box.write("full/x.cfq", old);
    EXPECT_FALSE(rewrite_config(native_file_system(), box.path("full/x.cfq"),
                                test::head_of(box.path("full/x.cfq")), "new", {})
                     .ok());
    // The old file must be the only one in the folder, so a partly written temporary file left
    // behind fails here as well.
    EXPECT_EQ(box.snapshot("full"), (std::map<std::string, std::string>{{"full/x.cfq", old}}));

    box.make_folder("data");
    box.make_folder("locked");
    box.write("data/x.cfq", old);
    // "locked" shows the contents of "data" read-only. The file had to be written through "data"
    // beforehand, and it is read back through "data" below.
    auto locked = test::Mount::read_only(box.path("data"), box.path("locked"));
    CFQ_REQUIRE_MOUNT(locked);
    EXPECT_FALSE(rewrite_config(native_file_system(), box.path("locked/x.cfq"),
                                test::head_of(box.path("locked/x.cfq")), "new", {})
                     .ok());
    EXPECT_EQ(box.read("data/x.cfq"), old);
}

// The peak of resident memory of the whole process, which Linux gives in kilobytes. It does not
// fall when memory is freed, so the difference between two calls also shows memory that was used
// and released in between.
long peak_kilobytes()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST(Rewrite, MemoryDoesNotGrowWithTheFile)
{
    Sandbox box;
    // Taken before the input files are made, so the 1 MB block used to write one of them counts
    // towards the 8 MB allowed below.
    const long before = peak_kilobytes();
    // A single line of 200 MB (sparse: it costs no disk to read), then 32 MB of bare line ends,
    // which each become two bytes.
    box.write("line.cfq", "A\r\nB\r\n");
    // The six bytes just written stay at the start and the rest reads as zero bytes, so the third
    // line is 209,715,194 bytes long and has no line end.
    std::filesystem::resize_file(box.path("line.cfq"), std::uintmax_t{200} << 20);
    {
        // The enclosing block closes the stream, and so flushes it, before the rewrite reads the
        // file.
        std::ofstream ends(box.path("ends.cfq"), std::ios::binary);
        ends << "A\nB\n";
        const std::string block(1 << 20, '\n');
        for (int i = 0; i < 32; ++i)
            ends << block;
    }
    for (const char* name : {"line.cfq", "ends.cfq"}) {
        const auto head = test::head_of(box.path(name));
        ASSERT_TRUE(rewrite_config(native_file_system(), box.path(name), head, "P", {}).ok());
    }
    // A table of lines would take gigabytes here.
    EXPECT_LT(peak_kilobytes() - before, 8 * 1024);
    // The long line had no line end and is given one, hence the two bytes more. "P" is as long as
    // "A", so the head keeps its size.
    EXPECT_EQ(std::filesystem::file_size(box.path("line.cfq")), (std::uintmax_t{200} << 20) + 2);
    // The head "A\nB\n" grows from 4 to 6 bytes as "P\r\nB\r\n", and each of the 33,554,432 bare
    // line ends becomes two bytes: 67,108,870 in all.
    EXPECT_EQ(std::filesystem::file_size(box.path("ends.cfq")), 6 + (std::uintmax_t{32} << 21));
    std::ifstream line(box.path("line.cfq"), std::ios::binary);
    std::string start(8, '\0');
    line.read(start.data(), 8);
    // The length is passed because the literal contains zero bytes, at which the string would
    // otherwise end. The last two are the start of the long line.
    EXPECT_EQ(start, std::string("P\r\nB\r\n\0\0", 8));
}

TEST(Startup, FoldersAndLinksNamedLikeConfigFilesAreNotConfigFiles)
{
    Sandbox box;
    box.make_folder("folder.cfq");
    // The link leads to a file with the contents of a proper config file, so link.cfq can be
    // turned down only for being a link.
    box.write("target.txt", "A\r\nB\r\n");
    ASSERT_EQ(::symlink("target.txt", box.path("link.cfq").c_str()), 0);
    // Opening a named pipe for reading normally waits for a writer. Start-up code that opened it
    // to look inside would hang here instead of failing.
    ASSERT_EQ(::mkfifo(box.path("pipe.cfq").c_str(), 0600), 0);
    EXPECT_NE(failure_in(box).find("No config file"), std::string::npos);

    box.write("zz.cfq", "A\r\nB\r\n");
    // start_up is given no folder, so the sandbox has to be the current one while it runs.
    InFolder here(box.root());
    const auto result = start_up(native_file_system(), 0);
    ASSERT_TRUE(std::holds_alternative<ConfigPreview>(result));
    EXPECT_EQ(std::get<ConfigPreview>(result).file_name, "zz.cfq");
}

// The report has an entry for each file of the set, in the order r.cf6, r.bkg, r.bk6. A companion
// that is a link counts as missing, and the one after it is still installed.
TEST_F(Install, MissingAndLinkedCompanionsArePassedOver)
{
    box.write("download/r.cf6", "A\r\nB\r\n");
    box.write("download/r.bk6", "6");
    box.write("elsewhere", "g");
    // The link's target is relative to the folder that holds the link, so from download/ it leads
    // to the sandbox's own "elsewhere".
    ASSERT_EQ(::symlink("../elsewhere", box.path("download/r.bkg").c_str()), 0);
    const auto report = run(request("r.cf6"));
    ASSERT_EQ(report.files.size(), 3u);
    EXPECT_EQ(report.files[0].state, FileState::installed);
    EXPECT_EQ(report.files[1].state, FileState::missing);
    EXPECT_EQ(report.files[2].state, FileState::installed);
    EXPECT_EQ(box.snapshot(),
              (Files{{"zorvan/r.cf6", "P\r\nQ\r\n"}, {"zorvan/r.bk6", "6"}, {"elsewhere", "g"}}));
    // The snapshot above does not list the link, so that it is still there has to be asked
    // separately.
    EXPECT_TRUE(box.exists("download/r.bkg"));
}

// The destination's path differs from the source folder's but leads to the same folder. The config
// file is still rewritten where it is, and neither file is moved or lost.
TEST_F(Install, TheSourceFolderThroughALinkIsAlreadyInPlace)
{
    ASSERT_EQ(::symlink("download", box.path("alias").c_str()), 0);
    box.write("download/x.cf5", "A\r\nB\r\n");
    box.write("download/x.bkg", "g");
    const auto report = run(request("x.cf5", box.path("alias")));
    ASSERT_EQ(report.files.size(), 2u);
    EXPECT_EQ(report.files[0].state, FileState::in_place);
    EXPECT_EQ(report.files[1].state, FileState::in_place);
    EXPECT_EQ(box.snapshot(), (Files{{"download/x.cf5", "P\r\nQ\r\n"}, {"download/x.bkg", "g"}}));
}

TEST_F(Install, ReplacesAnOlderCopyAndKeepsItsPermissions)
{
    box.write("download/x.cfq", "A\r\nB\r\n");
    box.write("zorvan/x.cfq", "older\r\n");
    ::chmod(box.path("zorvan/x.cfq").c_str(), 0604);
    EXPECT_EQ(run(request("x.cfq")).files.at(0).state, FileState::installed);
    EXPECT_EQ(box.snapshot(), (Files{{"zorvan/x.cfq", "P\r\nQ\r\n"}}));
    struct stat info {};
    ASSERT_EQ(::stat(box.path("zorvan/x.cfq").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0604u);
}

// Within one file system each file is renamed: the installed file is the very file that was in
// the download folder. Onto a tmpfs it is copied and its source removed. Either way it takes the
// permissions of the file it replaces, else keeps its own.
TEST_F(Install, RenamesWithinAFileSystemAndCopiesAcrossWithThePermissionsKept)
{
    for (const bool across : {false, true}) {
        SCOPED_TRACE(across ? "across file systems" : "within one file system");
        const std::string zorvan = across ? "usb" : "zorvan";
        box.make_folder(zorvan);
        // Declared outside the if, so that the mount lasts until the end of this round, past all
        // the checks below.
        std::optional<test::Mount> usb;
        if (across) {
            usb.emplace(test::Mount::tmpfs(box.path(zorvan), 1024 * 1024));
            CFQ_REQUIRE_MOUNT(*usb);
        }
        box.write("download/r.cf6", "A\r\nB\r\n");
        box.write("download/r.bkg", "g");
        box.write("download/r.bk6", "6");
        // Only r.bk6 has an older copy. It must take that copy's 0604 in place of its own 0600,
        // while r.bkg, which replaces nothing, keeps its 0640.
        box.write(zorvan + "/r.bk6", "older");
        ::chmod(box.path("download/r.bkg").c_str(), 0640);
        ::chmod(box.path("download/r.bk6").c_str(), 0600);
        ::chmod(box.path(zorvan + "/r.bk6").c_str(), 0604);
        // Recorded now, since the source is no longer under this name after the install.
        struct stat before {};
        ASSERT_EQ(::stat(box.path("download/r.bkg").c_str(), &before), 0);

        const auto report = run(request("r.cf6", box.path(zorvan)));
        ASSERT_EQ(report.files.size(), 3u);
        for (const auto& file : report.files) {
            EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
            EXPECT_FALSE(file.source_copy_left) << file.name;
        }
        EXPECT_EQ(report.unflushed, "");
        EXPECT_EQ(box.snapshot("download"), Files{});
        // The file replaced is in the trash: the home trash within one file system, the
        // tmpfs's own across.
        auto files = box.snapshot(zorvan);
        // For user 1000 the folder is usb/.Trash-1000. Its info file gives the path relative to
        // the top of the volume, hence plain r.bk6.
        const std::string trash =
            across ? zorvan + "/.Trash-" + std::to_string(::getuid()) : std::string();
        if (across) {
            EXPECT_EQ(files[trash + "/files/r.bk6"], "older");
            EXPECT_TRUE(
                files[trash + "/info/r.bk6.trashinfo"].starts_with("[Trash Info]\nPath=r.bk6\n"));
            // With the trash entry taken out, the exact comparison below shows that nothing else
            // was left on the volume.
            files.erase(trash + "/files/r.bk6");
            files.erase(trash + "/info/r.bk6.trashinfo");
        } else {
            const char* data = std::getenv("XDG_DATA_HOME");
            ASSERT_NE(data, nullptr);
            EXPECT_EQ(box.read(std::string(data) + "/Trash/files/r.bk6"), "older");
            // This trash lies outside the destination folder and other tests use it too, so the
            // entry is removed to leave the name r.bk6 free.
            std::filesystem::remove(std::string(data) + "/Trash/files/r.bk6");
            std::filesystem::remove(std::string(data) + "/Trash/info/r.bk6.trashinfo");
        }
        EXPECT_EQ(files, (Files{{zorvan + "/r.cf6", "P\r\nQ\r\n"},
                                {zorvan + "/r.bkg", "g"},
                                {zorvan + "/r.bk6", "6"}}));
        struct stat g {
        }, six{};
        ASSERT_EQ(::stat(box.path(zorvan + "/r.bkg").c_str(), &g), 0);
        ASSERT_EQ(::stat(box.path(zorvan + "/r.bk6").c_str(), &six), 0);
        EXPECT_EQ(g.st_mode & 07777, 0640u);
        EXPECT_EQ(six.st_mode & 07777, 0604u);
        // A rename keeps the node and a copy gets a new one. The device is compared as well,
        // because node numbers are unique only within one file system.
        EXPECT_EQ(g.st_ino == before.st_ino && g.st_dev == before.st_dev, !across)
            << "renamed, not copied, within one file system";
    }
}

// An install taken back leaves no trash folder of its own making with nothing in it: on a volume
// that had no trash, none is left; what was there before stays, as does a trash folder that
// holds anything, and a link put in the place of one, and what it leads to.
TEST_F(Install, ATakenBackInstallRemovesTheEmptyTrashFoldersItMadeAndNoOther)
{
    namespace fs = std::filesystem;
    const std::string trash = "zorvan/.Trash-" + std::to_string(::getuid());
    const auto is_folder = [&](const std::string& name) {
        // The status of the entry itself, without following it: a link to a folder is not a folder
        // here, which the case with the link depends on.
        return fs::is_directory(fs::symlink_status(box.path(name)));
    };
    // Each case changes who made a folder or what it holds. The folders are judged one by one:
    // with a file put into "files", that folder and the trash around it stay, but the empty "info"
    // goes. An "info" that someone else made stays although it is empty.
    const struct {
        const char* title;
        std::vector<std::string> there;  // the folders there before
        bool filled;                     // a file put into the trash's files while it runs
        bool linked;                     // the trash folder replaced by a link while it runs
        bool remade;                     // its info folder by another one while it runs
        std::vector<std::string> stay;   // the folders there after
        std::vector<std::string> gone;
    } cases[] = {
        {"no trash before", {}, false, false, false, {}, {trash}},
        {"an empty trash before",
         {trash, trash + "/files", trash + "/info"},
         false,
         false,
         false,
         {trash, trash + "/files", trash + "/info"},
         {}},
        {"a trash folder alone before", {trash}, false, false, false, {trash}, {trash + "/files"}},
        {"a file put into its files meanwhile",
         {},
         true,
         false,
         false,
         {trash, trash + "/files"},
         {trash + "/info"}},
        {"its info folder made again by another meanwhile",
         {},
         false,
         false,
         true,
         {trash, trash + "/info"},
         {trash + "/files"}},
        {"the trash folder a link meanwhile",
         {},
         false,
         true,
         false,
         {"zorvan/elsewhere/files", "zorvan/elsewhere/info"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        box.make_folder("zorvan");
        // A new tmpfs for each case, so no trash folder of the case before is there.
        auto volume = test::Mount::tmpfs(box.path("zorvan"), 1024 * 1024);
        CFQ_REQUIRE_MOUNT(volume);
        // Only one level is made at a time, so the table lists a parent before its children.
        for (const auto& folder : c.there)
            fs::create_directory(box.path(folder));
        box.write("download/r.cf6", "A\r\nB\r\n");
        box.write("download/r.bkg", "g");
        box.write("download/r.bk6", "6");
        // This older file is what has to go to the trash, and so what makes the install create the
        // trash folders.
        box.write("zorvan/r.bk6", "older");
        // The first file to be placed: nothing has replaced the older one yet.
        const std::string first = box.path("zorvan/r.bkg");
        test::FaultyFileSystem faulty(native_file_system());
        bool failed = false;
        // Runs inside the install, at the moment the first file is to be placed: it plays the
        // other program and then makes that step fail, so that the install is taken back.
        faulty.fail_if = [&](const char* operation, const std::string& path) {
            const std::string what = operation;
            // Fails once only, so that later steps on the same path, such as those of taking back,
            // go through. The file may be placed by either operation, so both are matched.
            if (failed || path != first || (what != "replace" && what != "move"))
                return false;
            failed = true;
            EXPECT_TRUE(is_folder(trash + "/info")) << "the trash was not made";
            if (c.filled)
                box.write(trash + "/files/another program's", "kept");
            if (c.remade) {
                // Renamed, not deleted: the old folder keeps its node in use, so the new one is
                // certain to have a different node.
                fs::rename(box.path(trash + "/info"), box.path("zorvan/old info"));
                fs::create_directory(box.path(trash + "/info"));
            }
            if (c.linked) {
                fs::rename(box.path(trash), box.path("zorvan/moved"));
                // Empty folders with the names the trash uses. Cleaning up through the link would
                // remove these, and the case expects them to stay.
                fs::create_directories(box.path("zorvan/elsewhere/files"));
                fs::create_directories(box.path("zorvan/elsewhere/info"));
                fs::create_directory_symlink("elsewhere", box.path(trash));
            }
            return true;
        };
        const auto report = install(faulty, request("r.cf6"));
        // Had the failure not happened, the install would not have been taken back and the checks
        // below would mean nothing.
        ASSERT_TRUE(failed);
        for (const auto& file : report.files)
            EXPECT_EQ(file.state, FileState::not_installed) << file.name;
        // The older file is back under its name, out of the trash.
        EXPECT_EQ(box.read("zorvan/r.bk6"), "older");
        for (const auto& folder : c.stay)
            EXPECT_TRUE(is_folder(folder)) << folder;
        // Asked without following links, so that even a link leading nowhere would count as still
        // there.
        for (const auto& folder : c.gone)
            EXPECT_FALSE(fs::exists(fs::symlink_status(box.path(folder)))) << folder;
        if (c.filled) {
            EXPECT_EQ(box.read(trash + "/files/another program's"), "kept");
        }
        if (c.linked) {
            EXPECT_TRUE(fs::is_symlink(fs::symlink_status(box.path(trash))));
        }
    }
}

TEST_F(Install, ADestinationThatCannotTakeTheFilesKeepsThemInTheDownloadFolder)
{
    // Each file is over 200 KB and the tmpfs holds 128 KB, so not even one of them fits.
    box.write("download/x.cf5", "A\r\nB\r\n" + std::string(200 * 1024, 'x'));
    box.write("download/x.bkg", std::string(200 * 1024, 'g'));
    box.make_folder("full");
    auto full = test::Mount::tmpfs(box.path("full"), 128 * 1024);
    CFQ_REQUIRE_MOUNT(full);
    box.make_folder("empty");
    box.make_folder("locked");
    auto locked = test::Mount::read_only(box.path("empty"), box.path("locked"));
    CFQ_REQUIRE_MOUNT(locked);

    const Files before = box.snapshot();
    // The line of x's had no line end in the source, and the rewrite adds one.
    const std::string rewritten = "P\r\nQ\r\n" + std::string(200 * 1024, 'x') + "\r\n";

    // A folder that takes no new file at all is found out before anything is written.
    const auto refused = run(request("x.cf5", box.path("locked")));
    EXPECT_FALSE(refused.destination_found);
    EXPECT_EQ(refused.destination_problem, DestinationProblem::not_writable);
    EXPECT_FALSE(refused.destination_reason.empty());
    EXPECT_TRUE(refused.files.empty());
    // The config file still has its old first lines: the refusal comes before the rewrite in the
    // download folder.
    EXPECT_EQ(box.snapshot(), before);

    // One that fills up on the way takes nothing either.
    const auto report = run(request("x.cf5", box.path("full")));
    EXPECT_TRUE(report.destination_found);
    ASSERT_EQ(report.files.size(), 2u);
    for (const auto& file : report.files) {
        EXPECT_EQ(file.state, FileState::not_installed) << file.name;
        EXPECT_FALSE(file.reason.empty());
    }
    // Here the rewrite had already been done, so the config file keeps its new locations in the
    // download folder, and nothing is left on the full volume.
    EXPECT_EQ(box.snapshot(), (Files{{"download/x.cf5", rewritten},
                                     {"download/x.bkg", std::string(200 * 1024, 'g')}}));
}

TEST_F(Install, AFolderThatCannotBeLookedAtIsNotCalledMissing)
{
    box.write("download/x.cfq", "A\r\nB\r\n");
    const Files before = box.snapshot();
    // The last name, of 5000 characters, is longer than the system accepts, so looking it up fails
    // with an error other than "does not exist". It must be reported as unreachable, not missing.
    const struct {
        std::string destination;
        DestinationProblem problem;
    } cases[] = {
        {box.path("no such folder"), DestinationProblem::missing},
        {box.path("download/x.cfq"), DestinationProblem::not_a_folder},
        {box.path() + "/" + std::string(5000, 'a'), DestinationProblem::unreachable},
    };
    for (const auto& c : cases) {
        const auto report = run(request("x.cfq", c.destination));
        EXPECT_FALSE(report.destination_found);
        EXPECT_EQ(report.destination_problem, c.problem) << c.destination.substr(0, 80);
        EXPECT_TRUE(report.files.empty());
        EXPECT_EQ(box.snapshot(), before);
    }
}

TEST_F(Install, AReadOnlyDownloadFolderKeepsEditsBackButInstallsCopiesOfUneditedFiles)
{
    box.make_folder("files");
    box.write("files/x.cfq", "A\r\nB\r\n");
    // The download folder now shows "files" read-only. The config file was written through "files"
    // first, as nothing can be written through "download" any more.
    auto locked = test::Mount::read_only(box.path("files"), box.path("download"));
    CFQ_REQUIRE_MOUNT(locked);

    // Edited locations cannot be written there, so nothing is installed with the old ones.
    auto report = run(request("x.cfq"));
    EXPECT_FALSE(report.rewritten);
    EXPECT_TRUE(report.edits_kept_back);
    EXPECT_FALSE(report.rewrite_problem.empty());
    EXPECT_TRUE(report.files.empty());
    EXPECT_FALSE(box.exists("zorvan/x.cfq"));

    auto unedited = request("x.cfq");
    // With neither location set there is nothing to write into the config file, so the read-only
    // folder no longer stands in the way.
    unedited.program_location.reset();
    unedited.cartridge_location.reset();
    report = run(unedited);
    EXPECT_FALSE(report.rewritten);
    EXPECT_FALSE(report.edits_kept_back);
    const auto& file = report.files.at(0);
    EXPECT_EQ(file.state, FileState::installed);
    // The source cannot be removed from a read-only folder, so the file is copied and the report
    // says that the source is still there.
    EXPECT_TRUE(file.source_copy_left);
    EXPECT_EQ(box.read("zorvan/x.cfq"), "A\r\nB\r\n");
    EXPECT_EQ(box.read("files/x.cfq"), "A\r\nB\r\n");
}

TEST_F(Install, AHomeFolderDestinationStartsWithTilde)
{
    box.write("download/x.cfq", "A\r\nB\r\n");
    const char* home = std::getenv("HOME");
    // Copied into a string, because the pointer from getenv may no longer hold the old value once
    // setenv has changed it.
    const std::string saved = home != nullptr ? home : "";
    ::setenv("HOME", box.path().c_str(), 1);
    auto r = request("x.cfq");
    r.destination = "~/zorvan";
    const auto report = run(r);
    if (home != nullptr)
        ::setenv("HOME", saved.c_str(), 1);
    else
        ::unsetenv("HOME");
    // The report gives the full path, with "~" replaced by the value HOME had during the run.
    EXPECT_EQ(report.destination, box.folder("zorvan"));
    EXPECT_EQ(report.files.at(0).state, FileState::installed);
    EXPECT_EQ(box.snapshot(), (Files{{"zorvan/x.cfq", "P\r\nQ\r\n"}}));
}

}  // namespace
}  // namespace cfq
