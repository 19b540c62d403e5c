// The install on a FAT stick under Windows. Under Wine the drive E: is a FUSE FAT image when the
// run could mount one; there every change of a file's attributes fails ("General failure"), as
// it can on any file system that keeps none.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/install/install_fixture.h"

namespace cfq {
namespace {

using test::Files;
using test::Install;

bool fat_stick_mapped()
{
    return GetDriveTypeA("E:\\") > DRIVE_NO_ROOT_DIR && std::filesystem::exists("E:\\fat-stick");
}

TEST_F(Install, OntoAndWithinAFatStickEveryFileArrives)
{
    if (!fat_stick_mapped())
        GTEST_SKIP() << "no FAT stick E: is mapped";
    std::filesystem::remove_all("E:\\download");
    std::filesystem::remove_all("E:\\zorvan");
    std::filesystem::create_directory("E:\\download");
    std::filesystem::create_directory("E:\\zorvan");
    const struct {
        std::string source;
        std::string destination;
    } cases[] = {
        {box.path("download"), "E:\\zorvan"},
        {"E:\\download", "E:\\zorvan"},
        {"E:\\download", box.path("zorvan")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source + " into " + c.destination);
        const Files download = {{"r.cf6", "A\r\nB\r\nC\r\n"}, {"r.bkg", "g"}, {"r.bk6", "6"}};
        for (const auto& [name, bytes] : download) {
            std::FILE* f = std::fopen((c.source + "\\" + name).c_str(), "wb");
            ASSERT_NE(f, nullptr);
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        InstallRequest r = request("r.cf6");
        r.source_folder = c.source;
        r.destination = c.destination;
        auto read = read_items(native_file_system(), c.source + "\\r.cf6", 0);
        ASSERT_TRUE(std::holds_alternative<ConfigItems>(read));
        r.head = std::get<ConfigItems>(read).head;
        const auto report = run(r);
        EXPECT_TRUE(report.rewritten) << report.rewrite_problem;
        ASSERT_EQ(report.files.size(), 3u);
        for (const auto& file : report.files)
            EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
        for (const char* name : {"r.cf6", "r.bkg", "r.bk6"}) {
            EXPECT_FALSE(std::filesystem::exists(c.source + "\\" + name)) << name;
            const std::string installed = c.destination + "\\" + name;
            const DWORD attributes = GetFileAttributesA(installed.c_str());
            ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES) << name;
            // Where attributes are kept, the temporary file's hidden one was taken away.
            EXPECT_EQ(attributes & FILE_ATTRIBUTE_HIDDEN, 0u) << name;
            std::filesystem::remove(c.destination + "\\" + name);
        }
    }
}

}  // namespace
}  // namespace cfq
