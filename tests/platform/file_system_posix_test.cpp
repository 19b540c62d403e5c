// The file-system layer on POSIX systems, and UTF-8 as the code page.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

#include "platform/file_system.h"
#include "core/replace_file.h"
#include "support/fat_folder.h"
#include "support/listing.h"
#include "support/mounts.h"
#include "support/root.h"
#include "support/sandbox.h"

namespace cfq {
namespace {

using test::Sandbox;

// Runs the native file-system layer against real files in a Sandbox on a POSIX system. The tests
// set up files, links, a pipe and mounts with direct calls, have the layer list, open, move or
// replace them, and then check error kinds, contents and permissions from outside the layer.
// mode_of serves the permission checks: it keeps the low twelve mode bits, so its result compares
// directly with the value given to chmod, and a failed stat is recorded as a failure and yields 0.
// Tests on a mounted folder check the mount before they put files into it.
mode_t mode_of(const std::string& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

TEST(PosixFileSystem, CurrentFolderEndsInASeparatorOnlyAtTheRoot)
{
    Sandbox box;
    {
        // The inner block ends this InFolder before the next one is made for the root.
        test::InFolder here(box.root());
        EXPECT_EQ(*native_file_system().current_folder(), box.path());
    }
    test::InFolder root("/");
    EXPECT_EQ(*native_file_system().current_folder(), "/");
}

TEST(PosixFileSystem, ListingMarksHiddenAndSpecialEntries)
{
    Sandbox box;
    box.write("plain.cfq", "");
    box.write(".dot.cfq", "");
    box.make_folder("dir.cfq");
    ASSERT_EQ(::symlink("plain.cfq", box.path("link.cfq").c_str()), 0);
    // The first flag is true for regular files and the second for names with a leading dot. The
    // link points at a regular file and still gets false, so the entry itself is judged and not
    // its target.
    EXPECT_EQ(test::listing_of(box.path()), (test::Listing{
                                                {"plain.cfq", {true, false}},
                                                {".dot.cfq", {true, true}},
                                                {"dir.cfq", {false, false}},
                                                {"link.cfq", {false, false}},
                                            }));
    EXPECT_FALSE(native_file_system().list_folder(box.path("absent")).ok());
}

TEST(PosixFileSystem, OpensOnlyRegularFilesAndNeverFollowsALink)
{
    Sandbox box;
    box.write("plain", "x");
    box.make_folder("dir");
    ASSERT_EQ(::symlink("plain", box.path("link").c_str()), 0);
    // A plain read-only open of a FIFO waits for a writer, and none comes here, so a blocking open
    // would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(box.path("pipe").c_str(), 0600), 0);  // opening must not block
    auto& fs = native_file_system();
    EXPECT_TRUE(fs.open_read(box.path("plain")).ok());
    for (const char* name : {"dir", "link", "pipe"}) {
        auto opened = fs.open_read(box.path(name));
        ASSERT_FALSE(opened.ok()) << name;
        EXPECT_EQ(opened.error().kind, ErrorKind::not_regular) << name;
    }
    auto absent = fs.open_read(box.path("absent"));
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().kind, ErrorKind::not_found);
    EXPECT_NE(describe(absent.error()).find(box.path("absent")), std::string::npos);
}

TEST(PosixFileSystem, ReplaceTakesTheTargetsOrTheModelsPermissions)
{
    Sandbox box;
    auto& fs = native_file_system();
    auto fill = [](File& f) { return f.write("new"); };
    box.write("target", "old");
    ::chmod(box.path("target").c_str(), 0604);
    box.write("model", "");
    ::chmod(box.path("model").c_str(), 0640);

    // The target exists, so its own 0604 must win over the model's 0640. The next call has no
    // target to go by, and there the new file takes 0640 from the model.
    ASSERT_TRUE(replace_file(fs, box.path("target"), box.path("model"), fill).ok());
    EXPECT_EQ(mode_of(box.path("target")), 0604u);
    ASSERT_TRUE(replace_file(fs, box.path("fresh"), box.path("model"), fill).ok());
    EXPECT_EQ(mode_of(box.path("fresh")), 0640u);
    EXPECT_EQ(box.read("fresh"), "new");

    auto failing = [](File&) -> Status { return Error{"write", "", "no", ErrorKind::failed}; };
    EXPECT_FALSE(replace_file(fs, box.path("target"), box.path("model"), failing).ok());
    // The target still holds "new" from the first replacement, and the exact match also rules out
    // a temporary file left behind by the failed one.
    EXPECT_EQ(box.snapshot(), (std::map<std::string, std::string>{
                                  {"target", "new"}, {"model", ""}, {"fresh", "new"}}));
}

TEST(PosixFileSystem, MoveRenamesOnlyRegularFilesWithinOneFileSystem)
{
    Sandbox box;
    auto& fs = native_file_system();
    box.make_folder("usb");
    // The tmpfs sits inside the sandbox, so paths under usb belong to another file system than
    // their neighbours.
    auto usb = test::Mount::tmpfs(box.path("usb"), 64 * 1024);
    CFQ_REQUIRE_MOUNT(usb);
    box.write("file", "f");
    ::chmod(box.path("file").c_str(), 0640);
    box.write("usb/file", "older");
    ::chmod(box.path("usb/file").c_str(), 0604);
    ASSERT_EQ(::symlink("file", box.path("link").c_str()), 0);
    box.make_folder("folder");

    // Refused, each leaves everything as it was: the file keeps its own permissions.
    EXPECT_EQ(fs.move_replace(box.path("file"), box.path("usb/file")).error().kind,
              ErrorKind::cross_device);
    // A move that gave the file the target's 0604 before the rename failed would show here.
    EXPECT_EQ(mode_of(box.path("file")), 0640u);
    EXPECT_EQ(fs.move_replace(box.path("link"), box.path("moved")).error().kind,
              ErrorKind::not_regular);
    EXPECT_EQ(fs.move_replace(box.path("folder"), box.path("moved")).error().kind,
              ErrorKind::not_regular);
    EXPECT_EQ(fs.move_replace(box.path("none"), box.path("moved")).error().kind,
              ErrorKind::not_found);
    EXPECT_TRUE(box.exists("link"));
    EXPECT_FALSE(box.exists("moved"));

    // No usb/kept exists yet, so the moved file keeps its own 0604.
    ASSERT_TRUE(fs.move_replace(box.path("usb/file"), box.path("usb/kept")).ok());
    EXPECT_EQ(mode_of(box.path("usb/kept")), 0604u);
    // Puts a target with other permissions back in place: the next move brings a file of 0604 onto
    // one of 0600, and 0600 must remain.
    box.write("usb/file", "older");
    ::chmod(box.path("usb/file").c_str(), 0600);
    ASSERT_TRUE(fs.move_replace(box.path("usb/kept"), box.path("usb/file")).ok());
    EXPECT_EQ(mode_of(box.path("usb/file")), 0600u);
    EXPECT_EQ(box.read("usb/file"), "older");
}

// FAT writes a rename between two folders as two steps that a power cut can split: such a move
// is refused as across file systems, so that the program copies instead. Within one folder, and
// on a file system with a journal, it is a rename. The same whether the folders are held, as an
// install holds them, or named by their paths alone.
TEST(PosixFileSystem, OnFatAMoveBetweenFoldersIsRefusedAsAcrossFileSystems)
{
    Sandbox box;
    auto& fs = native_file_system();
    box.make_folder("stick");
    test::FatFolder fat(box.path("stick.img"), box.path("stick"), 4096);
    CFQ_REQUIRE_FAT(fat);
    for (const char* folder : {"stick/a", "stick/b", "a", "b"})
        box.make_folder(folder);
    const struct {
        const char* from;
        const char* to;
        bool refused;
    } cases[] = {
        {"stick/a/x", "stick/b/x", true},
        {"stick/a/x", "stick/a/y", false},
        {"a/x", "b/x", false},
    };
    for (const auto& c : cases)
        for (const bool held : {false, true})
            for (const bool replacing : {true, false}) {
                SCOPED_TRACE(std::string(c.from) + " -> " + c.to + (held ? ", held" : "") +
                             (replacing ? ", replacing" : ""));
                std::vector<HeldFolder> holds;
                if (held)
                    for (const char* path : {c.from, c.to}) {
                        auto hold = fs.hold_folder(box.path(folder_part(path, '/')));
                        ASSERT_TRUE(hold.ok()) << describe(hold.error());
                        holds.push_back(*hold);
                    }
                box.write(c.from, "x");
                const std::string from = box.path(c.from);
                const std::string to = box.path(c.to);
                // What an install asks beforehand is what the move then does.
                EXPECT_EQ(fs.moves_between(folder_part(from, '/'), folder_part(to, '/')),
                          !c.refused);
                const Status moved = replacing ? fs.move_replace(from, to) : fs.move_new(from, to);
                if (c.refused) {
                    ASSERT_FALSE(moved.ok());
                    EXPECT_EQ(moved.error().kind, ErrorKind::cross_device);
                    EXPECT_EQ(box.read(c.from), "x");
                    EXPECT_FALSE(box.exists(c.to));
                } else {
                    ASSERT_TRUE(moved.ok()) << describe(moved.error());
                    EXPECT_FALSE(box.exists(c.from));
                    EXPECT_EQ(box.read(c.to), "x");
                }
                std::filesystem::remove(to);
                std::filesystem::remove(from);
            }
}

// Asked before an install writes anything: a rename moves a file between two folders only
// within one mount of one file system. A bind mount has the device of what it shows, yet a
// rename into it fails; so does one onto another file system.
TEST(PosixFileSystem, MovesBetweenFoldersAreKnownBeforeAnyMove)
{
    Sandbox box;
    auto& fs = native_file_system();
    for (const char* folder : {"a", "b", "real", "bound", "usb"})
        box.make_folder(folder);
    const auto bound = test::Mount::bind(box.path("real"), box.path("bound"));
    CFQ_REQUIRE_MOUNT(bound);
    const auto usb = test::Mount::tmpfs(box.path("usb"), 64 * 1024);
    CFQ_REQUIRE_MOUNT(usb);
    const struct {
        const char* from;
        const char* to;
        bool renames;
    } cases[] = {
        {"a", "b", true},      {"a", "a", true},    {"a", "bound", false},
        {"bound", "a", false}, {"a", "usb", false}, {"a", "missing", false},
    };
    for (const auto& c : cases)
        for (const bool held : {false, true}) {
            SCOPED_TRACE(std::string(c.from) + " -> " + c.to + (held ? ", held" : ""));
            std::vector<HeldFolder> holds;
            if (held)
                for (const char* folder : {c.from, c.to})
                    if (auto hold = fs.hold_folder(box.path(folder) + "/"))
                        holds.push_back(*hold);
            const std::string from = box.path(c.from) + "/";
            const std::string to = box.path(c.to) + "/";
            EXPECT_EQ(fs.moves_between(from, to), c.renames);
            // The answer is the move's own: a file moved where it says so, refused elsewhere.
            box.write(std::string(c.from) + "/x", "x");
            const Status moved = fs.move_new(from + "x", to + "y");
            EXPECT_EQ(moved.ok(), c.renames) << (moved ? "" : describe(moved.error()));
            std::filesystem::remove(from + "x");
            std::filesystem::remove(to + "y");
        }
}

// Whether another account (nobody's) gets the lock at path: 'l' locked, 'b' held by another,
// 'e' an error; '?' when the test runs without the rights to be another account.
char lock_as_another_account(const std::string& path)
{
    if (!test::acts_as_root())
        return '?';
    int said[2];
    if (::pipe(said) != 0)
        return '?';
    const pid_t child = ::fork();
    if (child == 0) {
        char outcome = 'e';
        if (::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0) {
            auto lock = native_file_system().lock_file(path);
            outcome = !lock ? 'e' : *lock ? 'l' : 'b';
        }
        (void)!::write(said[1], &outcome, 1);
        ::_exit(0);
    }
    ::close(said[1]);
    char outcome = '?';
    (void)!::read(said[0], &outcome, 1);
    ::close(said[0]);
    ::waitpid(child, nullptr, 0);
    return outcome;
}

// A lock file that may only be read (another account's, or on a read-only mount) locks all the
// same, and keeps a second run out while held.
TEST(PosixFileSystem, ALockFileThatMayOnlyBeReadIsLockedThroughAReadingDescriptor)
{
    Sandbox box;
    box.make_folder("zorvan");
    box.write("zorvan/.cfq-lock", "");
    box.make_folder("sealed");
    auto sealed = test::Mount::read_only(box.path("zorvan"), box.path("sealed"));
    CFQ_REQUIRE_MOUNT(sealed);
    {
        auto lock = native_file_system().lock_file(box.path("sealed/.cfq-lock"));
        ASSERT_TRUE(lock.ok()) << describe(lock.error());
        ASSERT_TRUE(*lock);
        EXPECT_TRUE((*lock)->read_only());
        auto second = native_file_system().lock_file(box.path("sealed/.cfq-lock"));
        ASSERT_TRUE(second.ok()) << describe(second.error());
        EXPECT_FALSE(*second);
    }
    // A folder anyone may write to, and a lock file its owner left that others may only read.
    ::chmod(box.path().c_str(), 0755);
    ::chmod(box.path("zorvan").c_str(), 0777);
    ::chmod(box.path("zorvan/.cfq-lock").c_str(), 0644);
    const char alone = lock_as_another_account(box.path("zorvan/.cfq-lock"));
    if (alone == '?')
        GTEST_SKIP() << "another account's run needs root";
    EXPECT_EQ(alone, 'l');
    auto held = native_file_system().lock_file(box.path("zorvan/.cfq-lock"));
    ASSERT_TRUE(held.ok() && *held);
    EXPECT_EQ(lock_as_another_account(box.path("zorvan/.cfq-lock")), 'b');
}

// Under the lock file's name a link, a folder or a named pipe is in the way, and is named so;
// what a link leads to is not touched.
TEST(PosixFileSystem, ALinkOrFolderUnderTheLockFilesNameIsNamed)
{
    Sandbox box;
    box.write("elsewhere", "kept");
    const struct {
        const char* folder;
        const char* reason;
    } cases[] = {
        {"link", "a symbolic link has its name"},
        {"dangling", "a symbolic link has its name"},
        {"folder", "a folder has its name"},
        {"pipe", "a special file has its name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        box.make_folder(c.folder);
        const std::string lock = box.path(std::string(c.folder) + "/.cfq-lock");
        if (std::string(c.folder) == "link")
            std::filesystem::create_symlink(box.path("elsewhere"), lock);
        else if (std::string(c.folder) == "dangling")
            std::filesystem::create_symlink(box.path("nowhere"), lock);
        else if (std::string(c.folder) == "folder")
            box.make_folder(std::string(c.folder) + "/.cfq-lock");
        else
            ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
        auto locked = native_file_system().lock_file(lock);
        ASSERT_FALSE(locked.ok());
        EXPECT_EQ(locked.error().kind, ErrorKind::not_regular);
        EXPECT_EQ(locked.error().reason, c.reason);
    }
    EXPECT_EQ(box.read("elsewhere"), "kept");
    EXPECT_FALSE(box.exists("nowhere"));
}

// A folder of more entries than one read of the kernel's entries gives: each is listed once,
// whether the folder is held or named by its path.
TEST(PosixFileSystem, AListingOfManyReadsHasEveryEntryOnce)
{
    Sandbox box;
    box.make_folder("many");
    test::Listing expected;
    for (int k = 0; k < 700; ++k) {
        const std::string name = "config file number " + std::to_string(k) + " of many.cfq";
        box.write("many/" + name, "");
        expected[name] = {true, false};
    }
    box.make_folder("many/.folder");
    expected[".folder"] = {false, true};
    auto& fs = native_file_system();
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "by its path");
        std::optional<HeldFolder> hold;
        if (held)
            hold = *fs.hold_folder(box.folder("many"));
        EXPECT_EQ(test::listing_of(box.folder("many")), expected);
        EXPECT_EQ(fs.list_folder(box.folder("many"))->size(), expected.size());
    }
}

// The stamp of a file opened to read is its status when asked: another program's change in
// place shows once the file has been read again.
TEST(PosixFileSystem, TheStampOfAnOpenFileFollowsAChangeInPlace)
{
    Sandbox box;
    box.write("x.cfq", "A\r\nB\r\n");
    auto& fs = native_file_system();
    auto file = fs.open_read(box.path("x.cfq"));
    ASSERT_TRUE(file.ok());
    const auto opened = (*file)->stamp();
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(*opened, *fs.file_identity(box.path("x.cfq")));
    {
        std::ofstream more(box.path("x.cfq"), std::ios::app | std::ios::binary);
        more << "C\r\n";
    }
    char buffer[4];
    ASSERT_TRUE((*file)->read(buffer, sizeof buffer).ok());
    const auto now = (*file)->stamp();
    ASSERT_TRUE(now.ok());
    EXPECT_EQ(now->size, 9u);
    EXPECT_EQ(*now, *fs.file_identity(box.path("x.cfq")));
}

TEST(PosixFileSystem, FolderIdentitySeesThroughLinksAndOtherTexts)
{
    Sandbox box;
    box.make_folder("a");
    box.make_folder("b");
    box.write("file", "");
    ASSERT_EQ(::symlink("a", box.path("to-a").c_str()), 0);
    auto& fs = native_file_system();
    const auto a = fs.folder_identity(box.folder("a"));
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(*fs.folder_identity(box.folder("to-a")), *a);
    // The text differs from the first path, but b/../a/. leads to the same folder, so identities
    // and not path strings must be compared.
    EXPECT_EQ(*fs.folder_identity(box.path("b") + "/../a/./"), *a);
    EXPECT_NE(*fs.folder_identity(box.folder("b")), *a);
    // An identity is given only for a folder that exists: a missing path and a regular file are
    // both errors.
    EXPECT_FALSE(fs.folder_identity(box.folder("absent")).ok());
    EXPECT_FALSE(fs.folder_identity(box.path("file")).ok());
    EXPECT_TRUE(fs.flush_folder(box.folder("a")).ok());
}

}  // namespace
}  // namespace cfq
