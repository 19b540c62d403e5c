// The install on a FAT file system, which has no Unix permissions: from a USB stick, onto one,
// and within one, the edited locations are written and every file arrives; a file replaced there
// goes into the stick's own trash, as a copy: FAT has neither hard links nor atomic renames
// between folders.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "core/install/install_fixture.h"
#include "support/fat_folder.h"
#include "support/faulty_file_system.h"

namespace cfq {
namespace {

using test::Files;
using test::Install;

TEST_F(Install, InstallsFromAndIntoFatFoldersWithTheEdits)
{
    box.make_folder("stick");
    test::FatFolder fat(box.path("stick.img"), box.path("stick"), 4096);
    CFQ_REQUIRE_FAT(fat);
    box.make_folder("stick/download");
    box.make_folder("stick/zorvan");

    const struct {
        const char* source;
        const char* destination;
    } cases[] = {
        {"stick/download", "zorvan"},
        {"download", "stick/zorvan"},
        {"stick/download", "stick/zorvan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " into " + c.destination);
        const std::string from = std::string(c.source) + "/";
        const std::string to = std::string(c.destination) + "/";
        box.write(from + "r.cf6", "A\r\nB\r\nC\r\n");
        box.write(from + "r.bkg", "g");
        box.write(from + "r.bk6", "6");
        const auto report = run(request("r.cf6", box.path(c.destination), c.source));
        EXPECT_TRUE(report.rewritten) << report.rewrite_problem;
        ASSERT_EQ(report.files.size(), 3u);
        for (const auto& file : report.files)
            EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
        EXPECT_EQ(box.snapshot(c.source), Files{});
        EXPECT_EQ(
            box.snapshot(c.destination),
            (Files{{to + "r.cf6", "P\r\nQ\r\nC\r\n"}, {to + "r.bkg", "g"}, {to + "r.bk6", "6"}}));
        for (const char* name : {"r.cf6", "r.bkg", "r.bk6"})
            std::filesystem::remove(box.path(to + name));
    }
}

TEST_F(Install, OnFatTheReplacedFileGoesIntoTheVolumesTrash)
{
    box.make_folder("stick");
    test::FatFolder fat(box.path("stick.img"), box.path("stick"), 4096);
    CFQ_REQUIRE_FAT(fat);
    box.make_folder("stick/zorvan");
    box.write("download/r.cf5", "A\r\nB\r\n");
    box.write("download/r.bkg", "g");
    box.write("stick/zorvan/r.bkg", "older");
    const auto report = run(request("r.cf5", box.path("stick/zorvan")));
    for (const auto& file : report.files)
        EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
    const std::string trash = "stick/.Trash-" + std::to_string(::getuid());
    auto files = box.snapshot("stick");
    EXPECT_EQ(files[trash + "/files/r.bkg"], "older");
    EXPECT_TRUE(
        files[trash + "/info/r.bkg.trashinfo"].starts_with("[Trash Info]\nPath=zorvan/r.bkg\n"));
    files.erase(trash + "/files/r.bkg");
    files.erase(trash + "/info/r.bkg.trashinfo");
    EXPECT_EQ(files, (Files{{"stick/zorvan/r.cf5", "P\r\nQ\r\n"}, {"stick/zorvan/r.bkg", "g"}}));
}

// Each call of an install within a stick failing in turn: the files it replaces are in their
// places again when it fails, copied back out of the trash where they had to leave; every new
// file is whole in the download folder or in place.
TEST_F(Install, OnFatAFailingCallAnywhereLeavesTheReplacedFilesInPlace)
{
    box.make_folder("stick");
    test::FatFolder fat(box.path("stick.img"), box.path("stick"), 4096);
    CFQ_REQUIRE_FAT(fat);
    const std::string trash = "stick/.Trash-" + std::to_string(::getuid());
    const Files news = {{"r.cf6", "P\r\nQ\r\nC\r\n"}, {"r.bkg", "g"}, {"r.bk6", "6"}};
    std::size_t call = 1;
    for (;; ++call) {
        SCOPED_TRACE("failing call " + std::to_string(call));
        std::filesystem::remove_all(box.path("stick/download"));
        std::filesystem::remove_all(box.path("stick/zorvan"));
        std::filesystem::remove_all(box.path(trash));
        box.make_folder("stick/download");
        box.make_folder("stick/zorvan");
        box.write("stick/download/r.cf6", "A\r\nB\r\nC\r\n");
        box.write("stick/download/r.bkg", "g");
        box.write("stick/download/r.bk6", "6");
        for (const auto& [name, bytes] : news)
            box.write("stick/zorvan/" + name, "older " + name);
        test::FaultyFileSystem fs(native_file_system());
        fs.fail_at(call);
        auto r = request("r.cf6", box.path("stick/zorvan"), "stick/download");
        const auto report = install(fs, r);
        const auto installed =
            std::count_if(report.files.begin(), report.files.end(),
                          [](const auto& file) { return file.state == FileState::installed; });
        const Files zorvan = box.snapshot("stick/zorvan");
        const Files download = box.snapshot("stick/download");
        const Files trashed = box.exists(trash) ? box.snapshot(trash) : Files{};
        for (const auto& [name, bytes] : news) {
            SCOPED_TRACE(name);
            const auto there = zorvan.find("stick/zorvan/" + name);
            ASSERT_NE(there, zorvan.end()) << "nothing in place";
            if (installed == 3) {
                EXPECT_EQ(there->second, bytes);
                // What it replaced is in the trash: a trash that failed took the install back.
                EXPECT_TRUE(std::any_of(trashed.begin(), trashed.end(), [&](const auto& entry) {
                    return entry.first.starts_with(trash + "/files/") &&
                           entry.second == "older " + name;
                })) << "the older file is in no trash";
            } else {
                EXPECT_EQ(installed, 0);
                EXPECT_EQ(there->second, "older " + name);
                const auto source = download.find("stick/download/" + name);
                ASSERT_NE(source, download.end());
                if (name != "r.cf6") {
                    EXPECT_EQ(source->second, bytes);
                }
            }
        }
        if (!fs.fault_injected())
            break;
    }
    EXPECT_GT(call, 20u);
}

}  // namespace
}  // namespace cfq
