// The file-system layer on Windows: drive roots, attributes, letter case and the ANSI code page.
// Under Wine the drive T: is a scratch folder of the test run, and F: a tiny full disk when the
// run could make one.
#include <windows.h>

#include <gtest/gtest.h>

#include "core/install.h"
#include "core/rewrite.h"
#include "core/startup.h"
#include "platform/code_page.h"
#include "platform/file_system.h"
#include "support/listing.h"
#include "support/sandbox.h"

namespace cfq {
namespace {

using test::InFolder;
using test::Sandbox;

bool drive_exists(const char* root) { return GetDriveTypeA(root) > DRIVE_NO_ROOT_DIR; }

// Empties a drive root (the library's folder iterator does not take a bare root).
void clear_root(const std::string& root)
{
    auto entries = native_file_system().list_folder(root);
    ASSERT_TRUE(entries.ok()) << describe(entries.error());
    for (const auto& entry : *entries)
        std::filesystem::remove_all(root + entry.name);
}

std::vector<std::string> names_in(const std::string& root)
{
    std::vector<std::string> names;
    const auto entries = native_file_system().list_folder(root);
    if (entries)
        for (const auto& entry : *entries)
            names.push_back(entry.name);
    return names;
}

// A scratch drive root, emptied before and after the test.
class DriveRoot : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!drive_exists("T:\\"))
            GTEST_SKIP() << "no scratch drive T: is mapped";
        clear();
    }
    void TearDown() override
    {
        if (drive_exists("T:\\"))
            clear();
    }
    static void clear() { clear_root("T:\\"); }
};

TEST_F(DriveRoot, ARootEndsInOneSeparatorAndAnyOtherFolderInNone)
{
    auto& fs = native_file_system();
    std::filesystem::create_directory("T:\\Zorvan");
    {
        InFolder here("T:\\");
        EXPECT_EQ(*fs.current_folder(), "T:\\");
    }
    InFolder here("T:\\Zorvan");
    EXPECT_EQ(*fs.current_folder(), "T:\\Zorvan");
}

TEST_F(DriveRoot, InstallsFromARootIntoATypedFolderWithoutASeparator)
{
    {
        std::FILE* f = std::fopen("T:\\rally.cf5", "wb");
        std::fputs("A\r\nB\r\n", f);
        std::fclose(f);
        f = std::fopen("T:\\rally.bkg", "wb");
        std::fputs("g", f);
        std::fclose(f);
    }
    std::filesystem::create_directory("T:\\Zorvan");
    InFolder here("T:\\");
    auto result = start_up(native_file_system(), 0);
    ASSERT_TRUE(std::holds_alternative<ConfigPreview>(result));
    const auto& preview = std::get<ConfigPreview>(result);
    EXPECT_EQ(preview.source_folder, "T:\\");

    InstallRequest request;
    request.source_folder = preview.source_folder;
    request.file_name = preview.file_name;
    request.destination = "T:\\Zorvan";
    request.head = preview.head;
    request.program_location = "P";
    request.cartridge_location = "Q";
    const auto report = install(native_file_system(), request);
    EXPECT_EQ(report.destination, "T:\\Zorvan\\");
    ASSERT_EQ(report.files.size(), 2u);
    EXPECT_EQ(report.files[0].state, FileState::installed) << report.files[0].reason;
    EXPECT_EQ(report.files[1].state, FileState::installed) << report.files[1].reason;
    EXPECT_TRUE(std::filesystem::exists("T:\\Zorvan\\rally.cf5"));
    EXPECT_FALSE(std::filesystem::exists("T:\\rally.cf5"));

    request.source_folder = "T:\\Zorvan";
    request.destination = "T:";
    EXPECT_EQ(install(native_file_system(), request).destination, "T:\\");
}

TEST(Win32FileSystem, HiddenAndSystemFilesAreHidden)
{
    Sandbox box;
    for (const char* name : {"plain.cfq", "hidden.cfq", "system.cfq"})
        box.write(name, "A\r\nB\r\n");
    SetFileAttributesA(box.path("hidden.cfq").c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesA(box.path("system.cfq").c_str(), FILE_ATTRIBUTE_SYSTEM);
    box.make_folder("folder.cfq");
    EXPECT_EQ(test::listing_of(box.path()), (test::Listing{
                                                {"plain.cfq", {true, false}},
                                                {"hidden.cfq", {true, true}},
                                                {"system.cfq", {true, true}},
                                                {"folder.cfq", {false, false}},
                                            }));

    std::filesystem::remove(box.path("plain.cfq"));
    InFolder here(box.root());
    auto result = start_up(native_file_system(), 0);
    ASSERT_TRUE(std::holds_alternative<StartupFailure>(result));
    EXPECT_NE(std::get<StartupFailure>(result).description.find("No config file"),
              std::string::npos);
}

TEST(Win32FileSystem, NamesDifferingInCaseAreTheSameFile)
{
    Sandbox box;
    box.write("Rally.cfq", "A\r\nB\r\n");
    box.make_folder("Zorvan");
    auto& fs = native_file_system();
    EXPECT_TRUE(fs.open_read(box.path("RALLY.CFQ")).ok());
    EXPECT_EQ(*fs.folder_identity(box.path("zorvan")), *fs.folder_identity(box.folder("ZORVAN")));

    // The destination named in other letters is the download folder: nothing moves.
    InstallRequest request;
    request.source_folder = box.path();
    request.file_name = "Rally.cfq";
    request.destination = box.path();
    request.head = std::get<ConfigItems>(read_items(fs, box.path("Rally.cfq"), 0)).head;
    request.program_location = "P";
    request.cartridge_location = "Q";
    for (auto& c : request.destination)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(install(fs, request).files.at(0).state, FileState::in_place);
    EXPECT_EQ(box.read("Rally.cfq"), "P\r\nQ\r\n");
}

TEST(Win32FileSystem, OpensOnlyFilesAndSaysWhatIsMissing)
{
    Sandbox box;
    box.make_folder("dir");
    auto& fs = native_file_system();
    auto folder = fs.open_read(box.path("dir"));
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().kind, ErrorKind::not_regular);
    auto absent = fs.open_read(box.path("absent.bkg"));
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().kind, ErrorKind::not_found);
    EXPECT_NE(describe(absent.error()).find(box.path("absent.bkg")), std::string::npos);
    EXPECT_FALSE(fs.folder_identity(box.path("absent")).ok());
}

TEST(Win32CodePage, ConvertsExactlyOrRefuses)
{
    const std::string lodz = "\xc5\x81\xc3\xb3\x64\xc5\xba";                        // Łódź
    const std::string moscow = "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0";  // Москва
    const struct {
        std::string text;
        unsigned code_page;
        std::optional<std::string> bytes;
    } cases[] = {
        {"caf\xc3\xa9 \xe2\x82\xac", 1252, "caf\xe9 \x80"},
        {lodz, 1252, std::nullopt},    // best fit would make it "Lodz"
        {moscow, 1252, std::nullopt},  // the default character would make it "??????"
        {"\xe4\xb8\xad", 1252, std::nullopt},
        {"?", 1252, "?"},  // a question mark typed is no default character
        {lodz, 1250, "\xa3\xf3\x64\x9f"},
        {moscow, 1251, "\xcc\xee\xf1\xea\xe2\xe0"},
        {"", 1252, ""},
        {lodz, 65001, std::nullopt},  // never asked: such files are told by their bytes
    };
    for (const auto& c : cases)
        EXPECT_EQ(utf8_to_code_page(c.text, c.code_page), c.bytes)
            << c.text << " in " << c.code_page;
    EXPECT_EQ(code_page_to_utf8("caf\xe9 \x80", 1252), "caf\xc3\xa9 \xe2\x82\xac");
    EXPECT_EQ(code_page_to_utf8("\xa3\xf3\x64\x9f", 1250), lodz);
    EXPECT_EQ(system_code_page(), GetACP());
}

TEST(Win32FileSystem, AFullDiskLeavesTheOldFileWhole)
{
    if (!drive_exists("F:\\"))
        GTEST_SKIP() << "no small full drive F: is mapped";
    clear_root("F:\\");
    // 40 KB of bare line ends become 80 KB of CR LF, more than the 64 KB drive holds.
    const std::string old = "old\r\nB\r\n" + std::string(40000, '\n');
    {
        std::FILE* f = std::fopen("F:\\x.cfq", "wb");
        std::fwrite(old.data(), 1, old.size(), f);
        std::fclose(f);
    }
    const auto head = std::get<ConfigItems>(read_items(native_file_system(), "F:\\x.cfq", 0)).head;
    EXPECT_FALSE(rewrite_config(native_file_system(), "F:\\x.cfq", head, "new", std::nullopt).ok());
    EXPECT_EQ(names_in("F:\\"), std::vector<std::string>{"x.cfq"});
    std::FILE* f = std::fopen("F:\\x.cfq", "rb");
    std::string now(old.size() + 1, '\0');
    now.resize(std::fread(now.data(), 1, now.size(), f));
    std::fclose(f);
    EXPECT_EQ(now, old);
    std::filesystem::remove("F:\\x.cfq");
}

TEST(Win32FileSystem, TheTemporaryFileIsHiddenByItsAttribute)
{
    // Wine calls any name with a leading dot hidden; under a plain name the attribute shows.
    Sandbox box;
    auto temp = native_file_system().create_temp(box.path("x.cfq"), "");
    ASSERT_TRUE(temp.ok()) << describe(temp.error());
    ASSERT_TRUE(temp->file->close().ok());
    ASSERT_TRUE(MoveFileA(temp->path.c_str(), box.path("probe").c_str()));
    const DWORD attributes = GetFileAttributesA(box.path("probe").c_str());
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

}  // namespace
}  // namespace cfq
