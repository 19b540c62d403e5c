// The install acts on the folders it found as it began: the Zorvan folder or the download
// folder renamed away and replaced by a link while it runs, or the config file saved by an
// editor between its reading and its rename, changes nothing it should not.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "core/install/install.h"
#include "support/download.h"
#include "support/faulty_file_system.h"
#include "support/fat_folder.h"
#include "support/variable.h"

namespace cfq {
namespace {

using test::Files;

const Files download_files = {{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "new g"}, {"r.bk6", "new 6"}};
const Files others = {{"r.cf6", "other cf6"}, {"r.bkg", "other g"}, {"r.bk6", "other 6"}};

using test::Variable;

// Files below folder, named without it.
Files below(const test::Sandbox& box, const std::string& folder)
{
    Files files;
    for (const auto& [name, bytes] : box.snapshot(folder))
        files[name.substr(folder.size() + 1)] = bytes;
    return files;
}

TEST(HeldFolders, AFolderSwappedForALinkWhileInstallingLeavesTheOtherFolderAlone)
{
    const struct {
        const char* swapped;  // renamed away and replaced by a link to "other"
        bool older;           // older files in the Zorvan folder, which the trash takes
        const char* at;       // the call before which: the flush that makes the record count,
                              // or the first look for a trash
    } cases[] = {{"zorvan", true, "flush the folder"},
                 {"zorvan", false, "flush the folder"},
                 {"download", true, "flush the folder"},
                 {"zorvan", true, "find the trash for"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.swapped) + (c.older ? ", over older files" : "") + ", at " +
                     c.at);
        test::Download download(download_files);
        const test::Sandbox& box = download.box;
        // A trash of this test's own, to read what its entries say.
        box.make_folder("data");
        const Variable data("XDG_DATA_HOME", box.path("data").c_str());
        if (c.older)
            for (const auto& [name, bytes] : others)
                box.write("zorvan/" + name, "older " + bytes);
        box.make_folder("other");
        for (const auto& [name, bytes] : others)
            box.write("other/" + name, bytes);
        const auto request = download.request("r.cf6");

        test::FaultyFileSystem fs(native_file_system());
        bool swapped = false;
        // At the flush that makes the record count, once the trash has its entries.
        fs.fail_if = [&](const char* operation, const std::string& path) {
            if (!swapped && std::string(operation) == c.at &&
                path.starts_with(box.folder("zorvan"))) {
                swapped = true;
                std::filesystem::rename(box.path(c.swapped), box.path("moved"));
                std::filesystem::create_directory_symlink(box.path("other"), box.path(c.swapped));
            }
            return false;
        };
        const auto report = install(fs, request);
        ASSERT_TRUE(swapped);
        EXPECT_EQ(below(box, "other"), others) << "the other folder's files were touched";
        for (const auto& file : report.files)
            EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
        // Everything went where the install began: into the Zorvan folder it found, from the
        // download folder it found.
        const std::string zorvan = std::string(c.swapped) == "zorvan" ? "moved" : "zorvan";
        const std::string from = std::string(c.swapped) == "download" ? "moved" : "download";
        EXPECT_EQ(below(box, zorvan),
                  (Files{{"r.cf6", "P\r\nQ\r\n"}, {"r.bkg", "new g"}, {"r.bk6", "new 6"}}));
        EXPECT_EQ(below(box, from), Files{});
        // The trash keeps the older files, and says they came from the folder they were in when
        // it took them.
        const std::string was = std::string(c.at) == "find the trash for" ? zorvan : "zorvan";
        Files trashed;
        for (const auto& [name, bytes] : c.older ? below(box, "data/Trash") : Files{})
            if (name.starts_with("files/"))
                trashed[name.substr(6)] = bytes;
            else
                EXPECT_NE(bytes.find("Path=" + box.folder(was) + name.substr(5, 5) + "\n"),
                          std::string::npos)
                    << name << ": " << bytes;
        EXPECT_EQ(trashed.size(), c.older ? 3u : 0u);
        for (const auto& [name, bytes] : trashed)
            EXPECT_EQ(bytes, "older " + others.at(name)) << name;
    }
}

// An editor saves the config file just before the install's rename: by a new file renamed
// over it, as most do, or by writing it again in place.
TEST(HeldFolders, AnEditorsSaveBetweenTheReadAndTheRenameIsKept)
{
    const struct {
        const char* title;
        std::function<void(const test::Sandbox&)> save;
    } cases[] = {
        {"a new file renamed over it",
         [](const test::Sandbox& box) {
             box.write("download/r.cf6~", "E\r\nF\r\n");
             std::filesystem::rename(box.path("download/r.cf6~"), box.path("download/r.cf6"));
         }},
        {"written again in place",
         [](const test::Sandbox& box) {
             std::ofstream(box.path("download/r.cf6"), std::ios::binary | std::ios::trunc)
                 << "E\r\nFF\r\n";
         }},
        {"removed",
         [](const test::Sandbox& box) { std::filesystem::remove(box.path("download/r.cf6")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        test::Download download(download_files);
        const test::Sandbox& box = download.box;
        const auto request = download.request("r.cf6");
        const Files saved = [&] {
            test::Sandbox scratch;
            scratch.make_folder("download");
            scratch.write("download/r.cf6", "A\r\nB\r\n");
            c.save(scratch);
            return below(scratch, "download");
        }();

        test::FaultyFileSystem fs(native_file_system());
        bool saved_now = false;
        fs.fail_if = [&](const char* operation, const std::string& path) {
            if (!saved_now && std::string(operation) == "replace" &&
                path == box.path("download/r.cf6")) {
                saved_now = true;
                c.save(box);
            }
            return false;
        };
        const auto report = install(fs, request);
        ASSERT_TRUE(saved_now);
        EXPECT_FALSE(report.rewritten);
        ASSERT_EQ(report.files.size(), 3u);
        EXPECT_EQ(report.files[0].state, FileState::not_installed);
        EXPECT_NE(report.files[0].reason.find("changed while installing"), std::string::npos)
            << report.files[0].reason;
        // Nothing moved, the save is whole, and no temporary file is left.
        Files expected = saved;
        expected.erase("r.cf6");
        if (saved.contains("r.cf6"))
            expected["r.cf6"] = saved.at("r.cf6");
        expected["r.bkg"] = "new g";
        expected["r.bk6"] = "new 6";
        EXPECT_EQ(below(box, "download"), expected);
        EXPECT_EQ(below(box, "zorvan"), Files{});
    }
}

// Where two names cannot be swapped in one step (FAT through FUSE), the file is checked just
// before the rename: a save before that check is found all the same.
TEST(HeldFolders, WhereNamesCannotBeSwappedASaveBeforeTheRenameIsKept)
{
    test::Download download;
    const test::Sandbox& box = download.box;
    box.make_folder("stick");
    test::FatFolder fat(box.path("stick.img"), box.path("stick"), 4096);
    CFQ_REQUIRE_FAT(fat);
    box.make_folder("stick/download");
    for (const auto& [name, bytes] : download_files)
        box.write("stick/download/" + name, bytes);
    const auto request = download.request("r.cf6", "", "stick/download");

    test::FaultyFileSystem fs(native_file_system());
    bool saved = false;
    fs.fail_if = [&](const char* operation, const std::string& path) {
        if (!saved && std::string(operation) == "replace" &&
            path == box.path("stick/download/r.cf6")) {
            saved = true;
            std::ofstream(path, std::ios::binary | std::ios::trunc) << "E\r\nFF\r\n";
        }
        return false;
    };
    const auto report = install(fs, request);
    ASSERT_TRUE(saved);
    ASSERT_EQ(report.files.size(), 3u);
    EXPECT_EQ(report.files[0].state, FileState::not_installed);
    EXPECT_NE(report.files[0].reason.find("changed while installing"), std::string::npos)
        << report.files[0].reason;
    EXPECT_EQ(below(box, "stick/download"),
              (Files{{"r.cf6", "E\r\nFF\r\n"}, {"r.bkg", "new g"}, {"r.bk6", "new 6"}}));
    EXPECT_EQ(below(box, "zorvan"), Files{});
}

}  // namespace
}  // namespace cfq
