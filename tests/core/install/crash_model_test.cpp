// The crash model itself: after a few calls, exactly the disks a power cut could leave.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "support/crash_file_system.h"

namespace cfq {
namespace {

using test::CrashFileSystem;
using test::Disk;

// Writes "new" to a temporary file beside /a/x; flushes it when asked; returns its path.
std::string write_temp(CrashFileSystem& fs, bool flush)
{
    auto temp = fs.create_temp("/a/x", "/a/x");
    EXPECT_TRUE(temp.ok());
    EXPECT_TRUE(temp->file->write("new").ok());
    if (flush) {
        EXPECT_TRUE(temp->file->flush().ok());
    }
    // Closing is no flush: the case that comes back empty depends on that.
    EXPECT_TRUE(temp->file->close().ok());
    return temp->path;
}

// Runs the calls on a fresh file system and gathers the disks a crash could leave. As a set, crash
// states that lost different events but hold the same files count once, and their order does not
// matter.
std::set<Disk> disks_after(const std::function<void(CrashFileSystem&)>& calls)
{
    CrashFileSystem fs;
    fs.add_folder("/a");
    fs.add_folder("/b");
    // Files added this way are on the disk for good, with no flush: the case with nothing done
    // expects one disk only, holding "old".
    fs.add_file("/a/x", "old");
    calls(fs);
    std::set<Disk> disks;
    for (const auto& state : fs.crash_states())
        disks.insert(state.disk);
    return disks;
}

TEST(CrashModel, KeepsOnlyFlushedDataAndFlushedNames)
{
    // The name the first temporary file for x gets. It can be told beforehand because each case
    // starts with a new file system and makes at most one temporary file.
    const std::string t = "/a/" + temp_name_stem("x") + "000001";
    const struct {
        const char* title;
        std::function<void(CrashFileSystem&)> calls;
        // The full set: a disk missing from it fails the case as much as one too many. In the last
        // case creating t, renaming it and removing /a/x are all unflushed; losing the rename
        // alone leaves t with "new" and no /a/x, which is the fifth disk.
        std::set<Disk> disks;
    } cases[] = {
        {"nothing done", [](CrashFileSystem&) {}, {{{"/a/x", "old"}}}},
        {"a replace whose data was never flushed can come back empty",
         [](CrashFileSystem& fs) { (void)fs.rename_replace(write_temp(fs, false), "/a/x"); },
         {{{"/a/x", "old"}}, {{"/a/x", "old"}, {t, ""}}, {{"/a/x", ""}}}},
        {"a flushed replace is whole, old or new, until the folder is flushed",
         [](CrashFileSystem& fs) { (void)fs.rename_replace(write_temp(fs, true), "/a/x"); },
         {{{"/a/x", "old"}}, {{"/a/x", "old"}, {t, "new"}}, {{"/a/x", "new"}}}},
        {"then it is new",
         [](CrashFileSystem& fs) {
             (void)fs.rename_replace(write_temp(fs, true), "/a/x");
             (void)fs.flush_folder("/a/");
         },
         {{{"/a/x", "new"}}}},
        {"data flushed after the rename counts too",
         [](CrashFileSystem& fs) {
             // Not through write_temp, which closes the file: the handle has to stay open to be
             // flushed after its name has changed.
             auto temp = fs.create_temp("/a/x", "/a/x");
             (void)temp->file->write("new");
             (void)fs.rename_replace(temp->path, "/a/x");
             (void)fs.flush_folder("/a");
             (void)temp->file->flush();
         },
         {{{"/a/x", "new"}}}},
        {"a remove may be lost",
         [](CrashFileSystem& fs) { (void)fs.remove_file("/a/x"); },
         {{{"/a/x", "old"}}, {}}},
        {"a rename between folders is never half done",
         [](CrashFileSystem& fs) {
             (void)fs.rename_replace("/a/x", "/b/y");
             (void)fs.flush_folder("/a");
         },
         {{{"/a/x", "old"}}, {{"/b/y", "old"}}}},
        {"and its new name is kept once the folder it moved into is flushed, the old one with it "
         "until its own folder is",
         [](CrashFileSystem& fs) {
             (void)fs.rename_replace("/a/x", "/b/y");
             (void)fs.flush_folder("/b/../b/.");
         },
         {{{"/b/y", "old"}}, {{"/a/x", "old"}, {"/b/y", "old"}}}},
        {"both folders flushed, it is done",
         [](CrashFileSystem& fs) {
             (void)fs.rename_replace("/a/x", "/b/y");
             (void)fs.flush_folder("/b");
             (void)fs.flush_folder("/a");
         },
         {{{"/b/y", "old"}}}},
        {"a rename from one link of a file to another does nothing",
         [](CrashFileSystem& fs) {
             (void)fs.link("/a/x", "/b/y");
             (void)fs.flush_folder("/b");
             (void)fs.rename_replace("/a/x", "/b/y");
         },
         {{{"/a/x", "old"}, {"/b/y", "old"}}}},
        {"any subset of the events is lost, the rest kept in order",
         [](CrashFileSystem& fs) {
             (void)fs.rename_replace(write_temp(fs, true), "/a/x");
             (void)fs.remove_file("/a/x");
         },
         {{{"/a/x", "old"}}, {{"/a/x", "old"}, {t, "new"}}, {{"/a/x", "new"}}, {}, {{t, "new"}}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(disks_after(c.calls), c.disks) << c.title;
}

// Unlike the crash states, the live view shows each call's effect at once, flushed or not.
TEST(CrashModel, ThePresentIsWhatTheProgramSees)
{
    CrashFileSystem fs;
    fs.add_folder("/a");
    fs.add_folder("/a/sub");
    fs.add_file("/a/x", "old");
    std::map<std::string, Disk> seen;  // by call, what the program saw just after it
    // Keyed by the text of the call, so a call repeated with the same paths overwrites what was
    // seen after the earlier one.
    fs.after_call = [&](const std::string& call) { seen[call] = fs.now(); };

    auto temp = fs.create_temp("/a/x", "/a/x");
    ASSERT_TRUE(temp.ok());
    // Cuts off "/a/", three characters, as the check takes a bare name and no path.
    EXPECT_TRUE(is_temp_name_for(temp->path.substr(3), "x")) << temp->path;
    ASSERT_TRUE(temp->file->write("new").ok());
    ASSERT_TRUE(temp->file->close().ok());
    // A closed handle refuses to write, while its path still serves for the rename below.
    EXPECT_FALSE(temp->file->write("late").ok());
    ASSERT_TRUE(fs.rename_replace(temp->path, "/a/./x").ok());
    EXPECT_EQ(fs.now(), (Disk{{"/a/x", "new"}}));

    auto read = fs.open_read("/a/x");
    ASSERT_TRUE(read.ok());
    char buffer[8];
    EXPECT_EQ(*(*read)->read(buffer, sizeof buffer), 3u);
    EXPECT_EQ(std::string(buffer, 3), "new");
    // The buffer of 8 took all 3 bytes in the first read; the end of the file is then a successful
    // read of 0 bytes, not an error.
    EXPECT_EQ(*(*read)->read(buffer, sizeof buffer), 0u);

    const auto listing = fs.list_folder("/a");
    ASSERT_TRUE(listing.ok());
    // x and sub: the temporary name went with the rename, and folders are listed although a Disk
    // holds files only.
    ASSERT_EQ(listing->size(), 2u);
    EXPECT_EQ(fs.open_read("/a/sub").error().kind, ErrorKind::not_regular);
    EXPECT_EQ(fs.open_read("/a/y").error().kind, ErrorKind::not_found);
    EXPECT_FALSE(fs.folder_identity("/c").ok());
    // Identity belongs to the folder, not to the spelling of its path.
    EXPECT_EQ(*fs.folder_identity("/a/sub/.."), *fs.folder_identity("/a"));
    EXPECT_NE(*fs.folder_identity("/a/sub"), *fs.folder_identity("/a"));

    // The temporary file is there, empty, from its creation on, before anything is written.
    EXPECT_EQ(seen.at("create_temp beside /a/x"), (Disk{{"/a/x", "old"}, {temp->path, ""}}));
    EXPECT_EQ(seen.at("write " + temp->path), (Disk{{"/a/x", "old"}, {temp->path, "new"}}));
    // The call's text keeps the path as it was passed, "/a/./x", while the disk has it resolved to
    // "/a/x".
    EXPECT_EQ(seen.at("rename_replace " + temp->path + " -> /a/./x"), (Disk{{"/a/x", "new"}}));
    // Calls that change nothing reach the hook as well.
    EXPECT_TRUE(seen.contains("folder_identity /a"));
}

TEST(CrashModel, ARenameBetweenTwoDisksFailsAndChangesNothing)
{
    CrashFileSystem fs;
    fs.add_folder("/a");
    fs.add_folder("/a/sub");
    // The 2 puts this folder on another device than the folders added without a number.
    fs.add_folder("/usb", 2);
    fs.add_file("/a/x", "old");
    // Neither kind of move falls back to copying: both report cross_device and leave the source
    // where it was.
    EXPECT_EQ(fs.move_replace("/a/x", "/usb/x").error().kind, ErrorKind::cross_device);
    EXPECT_EQ(fs.rename_replace("/a/x", "/usb/x").error().kind, ErrorKind::cross_device);
    EXPECT_EQ(fs.now(), (Disk{{"/a/x", "old"}}));
    EXPECT_NE(fs.folder_identity("/usb")->device, fs.folder_identity("/a")->device);
    // Another folder on the same device is no obstacle, so it is the device that decides.
    ASSERT_TRUE(fs.move_replace("/a/x", "/a/sub/y").ok());
    EXPECT_EQ(fs.now(), (Disk{{"/a/sub/y", "old"}}));
}

}  // namespace
}  // namespace cfq
