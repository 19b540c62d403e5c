// The file-system layer on Windows: drive roots, attributes, letter case and the ANSI code page.
// Under Wine the drive T: is a scratch folder of the test run, and F: a tiny full disk when the
// run could make one.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <map>
#include <set>
#include <thread>

#include "core/install/install.h"
#include "core/config/rewrite.h"
#include "core/config/startup.h"
#include "platform/code_page.h"
#include "platform/file_kind_win32.h"
#include "platform/file_system.h"
#include "platform/native_path_win32.h"
#include "platform/utf16.h"
#include "support/download.h"
#include "support/faulty_file_system.h"
#include "support/import_patch_win32.h"
#include "support/listing.h"
#include "support/sandbox.h"
#include "support/short_paths_win32.h"
#include "window/form.h"

namespace cfq {
namespace {

using test::InFolder;
using test::Sandbox;

// GetDriveTypeA answers 0 for a type it cannot tell and 1 for a root that does not exist, so
// anything above 1 counts as a drive. The root has to be given with its trailing backslash.
bool drive_exists(const char* root) { return GetDriveTypeA(root) > DRIVE_NO_ROOT_DIR; }

// Empties a drive root (the library's folder iterator does not take a bare root).
void clear_root(const std::string& root)
{
    // The entry names are joined to the root as they are, so the root must end in a separator, as
    // "T:\" does.
    auto entries = native_file_system().list_folder(root);
    // A fatal assertion leaves this function and not the test that called it. In SetUp it still
    // keeps the test body from running, while a test that calls this directly goes on, marked as
    // failed.
    ASSERT_TRUE(entries.ok()) << describe(entries.error());
    for (const auto& entry : *entries)
        std::filesystem::remove_all(root + entry.name);
}

// The names come in the order the listing gives, unsorted. A root that cannot be listed gives an
// empty list, just as an empty one does.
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
        // Skipping in SetUp keeps the test body from running, but gtest still calls TearDown,
        // which is why the drive is looked for again there.
        if (!drive_exists("T:\\"))
            GTEST_SKIP() << "no scratch drive T: is mapped";
        clear();
    }
    // This runs after the body's locals are gone, so an InFolder that stood on T: has ended before
    // the drive is emptied.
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
        // The inner scope ends this InFolder before the next one begins, so the two current
        // folders do not overlap.
        InFolder here("T:\\");
        EXPECT_EQ(*fs.current_folder(), "T:\\");
    }
    InFolder here("T:\\Zorvan");
    EXPECT_EQ(*fs.current_folder(), "T:\\Zorvan");
}

TEST_F(DriveRoot, InstallsFromARootIntoATypedFolderWithoutASeparator)
{
    {
        // Opened as binary so that "\r\n" reaches the disk as written. In text mode the C library
        // would turn each "\n" into "\r\n" and the line would end in "\r\r\n".
        std::FILE* f = std::fopen("T:\\rally.cf5", "wb");
        std::fputs("A\r\nB\r\n", f);
        std::fclose(f);
        f = std::fopen("T:\\rally.bkg", "wb");
        std::fputs("g", f);
        std::fclose(f);
    }
    std::filesystem::create_directory("T:\\Zorvan");
    InFolder here("T:\\");
    // start_up is given no folder and works from the current one, which is how "T:\" becomes the
    // preview's source folder.
    auto result = start_up(native_file_system(), 0);
    // Asserted before the std::get below, which throws when the variant holds another alternative.
    ASSERT_TRUE(std::holds_alternative<ConfigPreview>(result));
    const auto& preview = std::get<ConfigPreview>(result);
    EXPECT_EQ(preview.source_folder, "T:\\");

    InstallRequest request;
    request.source_folder = preview.source_folder;
    request.file_name = preview.file_name;
    // Typed without a separator at its end; the report gives the same folder with one,
    // "T:\Zorvan\".
    request.destination = "T:\\Zorvan";
    request.head = preview.head;
    request.program_location = "P";
    request.cartridge_location = "Q";
    const auto report = install(native_file_system(), request);
    EXPECT_EQ(report.destination, "T:\\Zorvan\\");
    // The count must be fatal, as the next lines index both entries: the config file first, then
    // its companion.
    ASSERT_EQ(report.files.size(), 2u);
    EXPECT_EQ(report.files[0].state, FileState::installed) << report.files[0].reason;
    EXPECT_EQ(report.files[1].state, FileState::installed) << report.files[1].reason;
    EXPECT_TRUE(std::filesystem::exists("T:\\Zorvan\\rally.cf5"));
    // The file was moved and not copied: it is gone from the root once it stands in Zorvan.
    EXPECT_FALSE(std::filesystem::exists("T:\\rally.cf5"));

    // The way back, from Zorvan to a bare drive letter, which must be completed to "T:\". Just the
    // reported destination is checked here; the head in the request is still the one read before
    // the first install.
    request.source_folder = "T:\\Zorvan";
    request.destination = "T:";
    EXPECT_EQ(install(native_file_system(), request).destination, "T:\\");
}

TEST(Win32FileSystem, HiddenAndSystemFilesAreHidden)
{
    Sandbox box;
    for (const char* name : {"plain.cfq", "hidden.cfq", "system.cfq"})
        box.write(name, "A\r\nB\r\n");
    // Set through the API itself, so the listing is compared with attributes that the layer under
    // test had no part in.
    SetFileAttributesA(box.path("hidden.cfq").c_str(), FILE_ATTRIBUTE_HIDDEN);
    SetFileAttributesA(box.path("system.cfq").c_str(), FILE_ATTRIBUTE_SYSTEM);
    box.make_folder("folder.cfq");
    // The first flag of an entry says whether it is a plain file, the second whether it is hidden.
    // The system attribute alone is enough for the second, and a folder is listed in spite of its
    // config-like name, but not as a file.
    EXPECT_EQ(test::listing_of(box.path()), (test::Listing{
                                                {"plain.cfq", {true, false}},
                                                {"hidden.cfq", {true, true}},
                                                {"system.cfq", {true, true}},
                                                {"folder.cfq", {false, false}},
                                            }));

    // With the plain file gone there remain a hidden file, a system file and a folder, all with
    // the right ending. Start-up must take none of them for a config file.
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
    // The identity belongs to the folder and not to the spelling of its path, so two spellings
    // give equal values. This is what lets an install see that source and destination are one
    // folder.
    EXPECT_EQ(*fs.folder_identity(box.path("zorvan")), *fs.folder_identity(box.folder("ZORVAN")));

    // The destination named in other letters is the download folder: nothing moves.
    InstallRequest request;
    request.source_folder = box.path();
    request.file_name = "Rally.cfq";
    request.destination = box.path();
    request.head = std::get<ConfigItems>(read_items(fs, box.path("Rally.cfq"), 0)).head;
    request.program_location = "P";
    request.cartridge_location = "Q";
    // The cast to unsigned char is needed because std::toupper is undefined for negative values,
    // which a plain char holds for bytes of 0x80 and above.
    for (auto& c : request.destination)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // in_place concerns the move alone. The typed locations are still written, so lines "A" and
    // "B" become "P" and "Q" in the file where it lies.
    EXPECT_EQ(install(fs, request).files.at(0).state, FileState::in_place);
    EXPECT_EQ(box.read("Rally.cfq"), "P\r\nQ\r\n");
}

TEST(Win32FileSystem, OpensOnlyFilesAndSaysWhatIsMissing)
{
    Sandbox box;
    box.make_folder("dir");
    auto& fs = native_file_system();
    // A folder that exists and a file that does not must give different kinds, so that a caller
    // can tell "something else is there" from "nothing is there".
    auto folder = fs.open_read(box.path("dir"));
    ASSERT_FALSE(folder.ok());
    EXPECT_EQ(folder.error().kind, ErrorKind::not_regular);
    auto absent = fs.open_read(box.path("absent.bkg"));
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().kind, ErrorKind::not_found);
    // The description has to carry the full path, not just the reason, so that a user can see
    // which file is meant.
    EXPECT_NE(describe(absent.error()).find(box.path("absent.bkg")), std::string::npos);
    EXPECT_FALSE(fs.folder_identity(box.path("absent")).ok());
}

TEST(Win32CodePage, ConvertsExactlyOrRefuses)
{
    // The plain letter "d" is written as \x64 because a hex escape takes every hex digit that
    // follows: "\xb3d" would be read as one escape of three digits. The code page 1250 bytes
    // further down need the same.
    const std::string lodz = "\xc5\x81\xc3\xb3\x64\xc5\xba";                        // Łódź
    const std::string moscow = "\xd0\x9c\xd0\xbe\xd1\x81\xd0\xba\xd0\xb2\xd0\xb0";  // Москва
    const struct {
        std::string text;
        unsigned code_page;
        // std::nullopt stands for a refusal, which is due as soon as one character has no exact
        // byte in the code page. In 1252 "é" is E9 and the euro sign 80, so the first text
        // converts, while a single Chinese character refuses the whole text. Empty text is no
        // refusal: it converts to empty bytes.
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
    // The way back for the same bytes: what was converted exactly must return as the same UTF-8.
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
    // The head is read before the rewrite, as rewrite_config needs to know where the two locations
    // stand in the file.
    const auto head = std::get<ConfigItems>(read_items(native_file_system(), "F:\\x.cfq", 0)).head;
    // One new location and std::nullopt for the one that stays. The whole file is still written
    // anew, which is what runs out of room.
    EXPECT_FALSE(rewrite_config(native_file_system(), "F:\\x.cfq", head, "new", std::nullopt).ok());
    // The old file must be the only entry: a temporary file left behind would go on filling a disk
    // that is already short of space.
    EXPECT_EQ(names_in("F:\\"), std::vector<std::string>{"x.cfq"});
    std::FILE* f = std::fopen("F:\\x.cfq", "rb");
    // One byte more than the old content is asked for, 40,009 instead of 40,008. A file that had
    // grown would fill the extra byte and compare as different, where a buffer of the exact size
    // would hide it.
    std::string now(old.size() + 1, '\0');
    now.resize(std::fread(now.data(), 1, now.size(), f));
    std::fclose(f);
    EXPECT_EQ(now, old);
    std::filesystem::remove("F:\\x.cfq");
}

TEST(Win32FileSystem, MoveRenamesOnlyFilesAndSaysWhenTheDriveDiffers)
{
    Sandbox box;
    auto& fs = native_file_system();
    box.write("x.bkg", "new");
    box.write("older.bkg", "older");
    box.make_folder("dir");
    // A folder is refused for being no regular file, although Windows itself could rename one.
    EXPECT_EQ(fs.move_replace(box.path("dir"), box.path("moved")).error().kind,
              ErrorKind::not_regular);
    EXPECT_EQ(fs.move_replace(box.path("absent"), box.path("moved")).error().kind,
              ErrorKind::not_found);
    // The target exists with other content and is replaced. The snapshot then holds one entry,
    // with the bytes of x.bkg under the name older.bkg; the folder "dir" is still there but does
    // not show among the files.
    ASSERT_TRUE(fs.move_replace(box.path("x.bkg"), box.path("older.bkg")).ok());
    EXPECT_EQ(box.snapshot(), (test::Files{{"older.bkg", "new"}}));
    EXPECT_TRUE(fs.flush_folder(box.path()).ok());

    if (!drive_exists("F:\\"))
        GTEST_SKIP() << "no second drive F: is mapped";
    clear_root("F:\\");
    // The question asked beforehand and the move itself must agree: false here, and cross_device
    // from the move.
    EXPECT_FALSE(fs.moves_between(box.folder(), "F:\\"));
    EXPECT_EQ(fs.move_replace(box.path("older.bkg"), "F:\\older.bkg").error().kind,
              ErrorKind::cross_device);
    // A refused move leaves both sides as they were: the source still has its bytes, and no
    // partial file stands on F:.
    EXPECT_EQ(box.snapshot(), (test::Files{{"older.bkg", "new"}}));
    EXPECT_EQ(names_in("F:\\"), std::vector<std::string>{});
}

// The file system every drive reports, for as long as one lives: Wine maps no FAT drive, so its
// answer is changed after the real call.
class VolumeTypeAs {
  public:
    explicit VolumeTypeAs(const wchar_t* type)
    {
        // Set before the import is patched, since answer() reads it from the first call that
        // reaches it.
        type_ = type;
        // patch_import hands back the former function through its last argument. It serves three
        // ends: the real call in answer(), the restoring in the destructor, and the sign that the
        // patch took hold.
        test::patch_import("GetVolumeInformationW", reinterpret_cast<void*>(&answer), real_);
    }
    ~VolumeTypeAs()
    {
        void* ignored = nullptr;
        // Restored only if the patch took hold; otherwise a null pointer would be put in as the
        // function. Clearing real_ afterwards makes the next object start from "not active".
        if (real_ != nullptr)
            test::patch_import("GetVolumeInformationW", real_, ignored);
        real_ = nullptr;
    }
    VolumeTypeAs(const VolumeTypeAs&) = delete;
    VolumeTypeAs& operator=(const VolumeTypeAs&) = delete;
    bool active() const { return real_ != nullptr; }
    // Counts calls over all objects and is never set back, so a test has to compare it with an
    // earlier value.
    static inline int asked = 0;

  private:
    // The API calls this as a plain function without an object, so all it needs is static. That
    // allows one VolumeTypeAs at a time: a second would take this function for the real one.
    static BOOL WINAPI answer(LPCWSTR root, LPWSTR name, DWORD name_size, LPDWORD serial,
                              LPDWORD length, LPDWORD flags, LPWSTR type, DWORD type_size)
    {
        ++asked;
        // The real call goes through the saved pointer, because a call by name could come back
        // here while the import is patched. Serial number, flags and the result stay those of the
        // real drive.
        const BOOL got = reinterpret_cast<decltype(&GetVolumeInformationW)>(real_)(
            root, name, name_size, serial, length, flags, type, type_size);
        // type_size counts characters and must leave room for the closing null: "FAT32" has 5 and
        // needs a buffer of at least 6. A smaller buffer, or a caller that does not ask for the
        // type, is left as the real call left it.
        if (got && type != nullptr && type_size > std::wcslen(type_))
            std::wcscpy(type, type_);
        return got;
    }
    static inline const wchar_t* type_ = nullptr;
    static inline void* real_ = nullptr;
};

// On FAT, FAT32 and exFAT a rename between two folders is two steps: such a move is refused as
// across drives, so that the install copies, and the install still installs every file.
TEST(Win32FileSystem, OnFatAMoveBetweenFoldersIsRefusedAsAcrossDrives)
{
    const struct {
        const wchar_t* type;
        bool refused;
    } cases[] = {{L"FAT32", true}, {L"exFAT", true}, {L"FAT", true}, {L"NTFS", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(utf16_to_utf8(c.type));
        // Made anew for every case and before the sandbox, so the sandbox is destroyed while the
        // changed answer still holds, and the real function is back before the next case.
        VolumeTypeAs drive(c.type);
        ASSERT_TRUE(drive.active());
        Sandbox box;
        auto& fs = native_file_system();
        box.make_folder("a");
        box.make_folder("b");
        box.write("a/x.bkg", "x");
        // What an install asks beforehand is what the move then does.
        EXPECT_EQ(fs.moves_between(box.folder("a"), box.folder("b")), !c.refused);
        // Within one folder a rename is a single step on FAT too, so no type may make this false.
        EXPECT_TRUE(fs.moves_between(box.folder("a"), box.folder("a")));
        // Noted here so that the check after the move shows the move asking for the volume's type
        // itself, and not relying on the caller having used moves_between.
        const int asked = VolumeTypeAs::asked;
        const auto moved = fs.move_replace(box.path("a/x.bkg"), box.path("b/x.bkg"));
        EXPECT_GT(VolumeTypeAs::asked, asked);
        if (c.refused) {
            ASSERT_FALSE(moved.ok());
            EXPECT_EQ(moved.error().kind, ErrorKind::cross_device);
            EXPECT_EQ(box.snapshot(), (test::Files{{"a/x.bkg", "x"}}));
        } else {
            ASSERT_TRUE(moved.ok()) << describe(moved.error());
            EXPECT_EQ(box.snapshot(), (test::Files{{"b/x.bkg", "x"}}));
            // The rest is about file systems that refuse the move; for NTFS the file already lies
            // in "b", and there is nothing left at a/x.bkg to rename.
            continue;
        }
        // Within one folder it is a rename.
        ASSERT_TRUE(fs.move_replace(box.path("a/x.bkg"), box.path("a/y.bkg")).ok());
        EXPECT_EQ(box.snapshot(), (test::Files{{"a/y.bkg", "x"}}));

        const test::Download download;
        download.box.write("download/r.cf5", "A\r\nB\r\n");
        download.box.write("download/r.bkg", "g");
        // The config file and its companion have to cross from one folder to another, which has
        // just been shown to be refused as a move. Both must still end as installed, with nothing
        // left in the download folder.
        const auto report = install(fs, download.request("r.cf5"));
        for (const auto& file : report.files)
            EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
        EXPECT_EQ(download.box.snapshot(),
                  (test::Files{{"zorvan/r.cf5", "P\r\nQ\r\n"}, {"zorvan/r.bkg", "g"}}));
    }
}

// A refusal that is not a file held open keeps its own words: the check for one must not leave
// its own result behind. (Windows opens the folder in that check, so "success" would be left;
// Wine refuses to open it and leaves "access denied" either way.)
TEST(Win32FileSystem, ARefusedReplaceThatIsNotAFileInUseSaysWhyItWasRefused)
{
    Sandbox box;
    box.write("x.cfq", "x");
    box.make_folder("y.cfq");
    // The target is a folder, so the replace fails although no program holds either name open.
    const auto refused = native_file_system().rename_replace(box.path("x.cfq"), box.path("y.cfq"));
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().reason.find("in use"), std::string::npos) << refused.error().reason;
    EXPECT_EQ(refused.error().reason.find("success"), std::string::npos) << refused.error().reason;
}

TEST(Win32FileSystem, TheTemporaryFileIsHiddenByItsAttribute)
{
    // Wine calls any name with a leading dot hidden; under a plain name the attribute shows.
    Sandbox box;
    auto temp = native_file_system().create_temp(box.path("x.cfq"), "");
    ASSERT_TRUE(temp.ok()) << describe(temp.error());
    // Closed before the rename below, as Windows refuses to rename a file that is open without
    // delete sharing.
    ASSERT_TRUE(temp->file->close().ok());
    ASSERT_TRUE(MoveFileA(temp->path.c_str(), box.path("probe").c_str()));
    const DWORD attributes = GetFileAttributesA(box.path("probe").c_str());
    // INVALID_FILE_ATTRIBUTES has all bits set, so without this check a failed call would pass the
    // test of the hidden bit.
    ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(attributes & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST(Win32FileSystem, EveryPathReachesTheApiFullAndInTheExtendedForm)
{
    Sandbox box;
    InFolder here(box.root());
    const std::wstring current = utf8_to_utf16(box.path());
    const std::wstring long_name(300, L'n');
    // The extended form switches off Windows' own tidying of a path, so "/", "." and ".." have to
    // be resolved before the prefix is added. A network path takes "\\?\UNC\" in place of its two
    // backslashes, a relative one is completed from the current folder, and an empty one is that
    // folder. A 300-character part followed by ".." cancels out, while a separator at the end is
    // kept.
    const struct {
        std::string path;
        std::wstring native;
    } cases[] = {
        {"C:\\Program Files\\Zorvan\\", L"\\\\?\\C:\\Program Files\\Zorvan\\"},
        {"C:/Program Files/./Zorvan/../Zorvan", L"\\\\?\\C:\\Program Files\\Zorvan"},
        {"\\\\server\\share\\Zorvan\\x.cfq", L"\\\\?\\UNC\\server\\share\\Zorvan\\x.cfq"},
        {"x.cfq", L"\\\\?\\" + current + L"\\x.cfq"},
        {"", L"\\\\?\\" + current},
        {"T:\\" + utf16_to_utf8(long_name) + "\\..\\x.cfq", L"\\\\?\\T:\\x.cfq"},
        {"T:\\" + utf16_to_utf8(long_name) + "\\x.cfq", L"\\\\?\\T:\\" + long_name + L"\\x.cfq"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(native_path(c.path), c.native) << c.path;
}

// A folder name of 300 characters and more, which the API takes only in the extended form.
// The install of `name` from `source` with "P" and "Q" typed, its items placed as start-up
// places them.
InstallRequest request_for(const std::string& source, const std::string& name,
                           const std::string& destination)
{
    InstallRequest request;
    request.source_folder = source;
    request.file_name = name;
    request.destination = destination;
    auto read = read_items(native_file_system(), source + "\\" + name, 0);
    // If the file cannot be read, the head stays as it was default-made and the request is
    // returned all the same; a problem then shows in the install's report.
    if (auto* items = std::get_if<ConfigItems>(&read))
        request.head = items->head;
    request.program_location = "P";
    request.cartridge_location = "Q";
    return request;
}

// Makes a chain of folders under the sandbox and returns its path in the plain form, without a
// separator at the end. No single name may pass the file system's limit of 255, so the length
// comes from many parts: "download" adds 1 + 8 + 60 = 69 characters a turn, which takes a path of
// 40 to 316 in four turns.
std::string long_folder(const Sandbox& box, const std::string& name)
{
    std::string path = box.path();
    while (path.size() < 300)
        path += "\\" + name + std::string(60, 'x');
    // The prefix with the drive, "\\?\C:\", fills positions 0 to 6, so the search from 7 finds the
    // separators after the root. Each one ends a parent folder to make; for parents that exist the
    // call fails, and that is ignored.
    const std::wstring extended = L"\\\\?\\" + utf8_to_utf16(path);
    // Made through the extended form here, so the test does not rest on the code it tests.
    for (std::size_t at = extended.find(L'\\', 7); at != std::wstring::npos;
         at = extended.find(L'\\', at + 1))
        CreateDirectoryW(extended.substr(0, at).c_str(), nullptr);
    // The last folder has no separator after it, so the loop does not reach it.
    CreateDirectoryW(extended.c_str(), nullptr);
    return path;
}

TEST(Win32FileSystem, InstallsFromAndIntoFoldersLongerThanTheOldPathLimit)
{
    Sandbox box;
    const std::string download = long_folder(box, "download");
    const std::string zorvan = long_folder(box, "zorvan");
    // Refused as Windows refuses them unless they reach the API in the extended form.
    test::ShortPathsOnly short_paths;
    ASSERT_TRUE(short_paths.active());
    // Shows that the restriction works: the folder was made just above, yet its plain path no
    // longer reaches it. Whatever succeeds from here on went through the extended form.
    ASSERT_EQ(GetFileAttributesW(utf8_to_utf16(download).c_str()), INVALID_FILE_ATTRIBUTES);
    auto& fs = native_file_system();
    // The files are made with the layer's own calls, in the order an install uses: create a
    // temporary file, write, close, and rename it to its final name.
    for (const auto& [name, bytes] : std::map<std::string, std::string>{
             {"rally.cf6", "A\r\nB\r\nC\r\n"}, {"rally.bkg", "g"}, {"rally.bk6", "6"}}) {
        auto temp = fs.create_temp(download + "\\" + name, "");
        ASSERT_TRUE(temp.ok()) << describe(temp.error());
        ASSERT_TRUE(temp->file->write(bytes).ok());
        ASSERT_TRUE(temp->file->close().ok());
        ASSERT_TRUE(fs.rename_replace(temp->path, download + "\\" + name).ok());
    }
    ASSERT_GT(download.size(), 300u);
    // Three entries and no more: every temporary file became its target and none was left beside
    // it.
    EXPECT_EQ(test::listing_of(download).size(), 3u);

    // ".." and "/" are resolved as in a short path before the form that takes them literally.
    const std::string roundabout =
        download + "\\..\\" + download.substr(folder_part(download, '\\').size());
    // The source leaves its last folder by ".." and enters it again, and the destination ends in
    // "/.", so both reach the right folders only if they are resolved before the prefix goes on.
    const auto report = install(fs, request_for(roundabout, "rally.cf6", zorvan + "/."));
    EXPECT_TRUE(report.destination_found);
    EXPECT_TRUE(report.rewritten) << report.rewrite_problem;
    ASSERT_EQ(report.files.size(), 3u);
    for (const auto& file : report.files)
        EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
    EXPECT_TRUE(test::listing_of(download).empty());
    EXPECT_EQ(test::listing_of(zorvan).size(), 3u);
    auto file = fs.open_read(zorvan + "\\rally.cf6");
    ASSERT_TRUE(file.ok()) << describe(file.error());
    char buffer[32] = {};
    // Three lines of one letter with CR LF make 3 x 3 = 9 bytes. The buffer is zeroed and larger,
    // so it ends in a null for the comparison below; the third line, "C", must come through
    // unchanged.
    EXPECT_EQ(*(*file)->read(buffer, sizeof buffer), 9u);
    EXPECT_STREQ(buffer, "P\r\nQ\r\nC\r\n");
    (void)(*file)->close();

    // The sandbox's own clean-up does not take such paths.
    for (const std::string& folder : {zorvan, download})
        for (const auto& [name, kind] : test::listing_of(folder))
            (void)fs.remove_file(folder + "\\" + name);
}

TEST(Win32FileSystem, OnlyFoldersDevicesAndLinksAreNotPlainFiles)
{
    // The folder and device bits decide alone, so a folder of a sync client is no plain file in
    // spite of its cloud tag. Otherwise the tag counts if the reparse bit is set: symbolic links
    // and mount points are refused, while cloud and deduplicated files are ordinary files to the
    // user.
    const struct {
        DWORD attributes;
        DWORD tag;
        bool plain;
    } cases[] = {
        {FILE_ATTRIBUTE_NORMAL, 0, true},
        {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_READONLY, 0, true},
        {FILE_ATTRIBUTE_DIRECTORY, 0, false},
        {FILE_ATTRIBUTE_DEVICE, 0, false},
        {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, false},
        {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_MOUNT_POINT, false},
        {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_CLOUD_6, false},
        // Files of sync clients, in several states of being on this machine.
        {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_CLOUD, true},
        {FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_OFFLINE, IO_REPARSE_TAG_CLOUD_6, true},
        {FILE_ATTRIBUTE_REPARSE_POINT | 0x00400000, IO_REPARSE_TAG_CLOUD_3,
         true},  // recall on access
        {FILE_ATTRIBUTE_REPARSE_POINT | 0x00080000, IO_REPARSE_TAG_CLOUD_F, true},  // pinned
        {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_DEDUP, true},
        // The search leaves a stale tag for entries that are not reparse points.
        {FILE_ATTRIBUTE_NORMAL, IO_REPARSE_TAG_SYMLINK, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(plain_file(c.attributes, c.tag), c.plain)
            << std::hex << c.attributes << " " << c.tag;
}

TEST(Win32FileSystem, ASymbolicLinkIsNeitherListedAsAFileNorOpened)
{
    Sandbox box;
    box.write("real.cfq", "A\r\nB\r\n");
    const std::wstring link = utf8_to_utf16(box.path("link.cfq"));
    if (!CreateSymbolicLinkW(link.c_str(), L"real.cfq",
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) ||
        GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES)
        GTEST_SKIP() << "this system makes no symbolic links here";
    // The link is listed, but marked as no plain file, the same as a folder would be, although it
    // leads to a config file that can be read.
    EXPECT_EQ(test::listing_of(box.path()),
              (test::Listing{{"real.cfq", {true, false}}, {"link.cfq", {false, false}}}));
    auto opened = native_file_system().open_read(box.path("link.cfq"));
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().kind, ErrorKind::not_regular);
}

// A folder or a symbolic link under the lock file's name is named as what is in the way; what
// a link leads to is neither locked nor deleted when the lock would have ended.
TEST(Win32FileSystem, AFolderOrLinkUnderTheLockFilesNameIsNamed)
{
    Sandbox box;
    box.make_folder("folder/.cfq-lock");
    auto in_folder = native_file_system().lock_file(box.path("folder/.cfq-lock"));
    ASSERT_FALSE(in_folder.ok());
    EXPECT_EQ(in_folder.error().kind, ErrorKind::not_regular);
    EXPECT_EQ(in_folder.error().reason, "a folder has its name");

    box.make_folder("linked");
    box.write("kept", "kept");
    const std::wstring link = utf8_to_utf16(box.path("linked/.cfq-lock"));
    // A relative target is resolved from the folder of the link, so "..\kept" seen from "linked"
    // is the file "kept" in the sandbox root.
    if (!CreateSymbolicLinkW(link.c_str(), L"..\\kept",
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE))
        GTEST_SKIP() << "this system makes no symbolic links here";
    // GetFileAttributesW describes the link itself, not its target. Without the reparse bit the
    // layer would have no means to see a link here, so the test could not judge it.
    if (const DWORD attributes = GetFileAttributesW(link.c_str());
        attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        GTEST_SKIP() << "this system shows the link as what it leads to";
    {
        auto linked = native_file_system().lock_file(box.path("linked/.cfq-lock"));
        ASSERT_FALSE(linked.ok());
        EXPECT_EQ(linked.error().reason, "a symbolic link has its name");
    }
    // Read after the scope above has ended, so that a lock wrongly taken on the link's target
    // would by then have been released, along with anything its end might delete.
    EXPECT_EQ(box.read("kept"), "kept");
}

// Another program's handle on a file, opened without delete sharing, as a virus scanner or
// Zorvan itself holds one.
class HeldOpen {
  public:
    // Sharing is for reading only: others may still read the file, but cannot write, rename,
    // replace or delete it. If the open fails, held() is false and a test must stop there, since
    // it would be testing a free file.
    explicit HeldOpen(const std::string& path)
        : handle_(CreateFileW(utf8_to_utf16(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr))
    {
    }
    ~HeldOpen() { release(); }
    bool held() const { return handle_ != INVALID_HANDLE_VALUE; }
    // May be called more than once: the handle is reset after closing, so the destructor does not
    // close a handle that is no longer its own.
    void release()
    {
        if (handle_ != INVALID_HANDLE_VALUE)
            CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

  private:
    HANDLE handle_;
};

TEST(Win32FileSystem, AFileInUseIsTriedAgainAndThenReportedAsInUse)
{
    auto& fs = native_file_system();
    const struct {
        const char* title;
        // The file held open, which is the source of the operation in the first two cases and the
        // target in the third.
        const char* held;
        std::function<Status(const Sandbox&)> call;
    } cases[] = {
        {"remove", "x.cfq", [&](const Sandbox& b) { return fs.remove_file(b.path("x.cfq")); }},
        {"rename away", "x.cfq",
         [&](const Sandbox& b) { return fs.rename_replace(b.path("x.cfq"), b.path("y.cfq")); }},
        // Windows says "access denied" for this one, as for a read-only target.
        {"replace a file held open", "y.cfq",
         [&](const Sandbox& b) { return fs.rename_replace(b.path("x.cfq"), b.path("y.cfq")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        // Held throughout, the operation must give up and say why. Released after 250 ms, it must
        // succeed, which it can only do by trying again for longer than that.
        for (const bool released_in_time : {false, true}) {
            Sandbox box;
            box.write("x.cfq", "x");
            box.write("y.cfq", "y");
            HeldOpen other(box.path(c.held));
            ASSERT_TRUE(other.held());
            // Stays empty in the round without a release; an empty thread is not joinable, which
            // is what the check before join() asks.
            std::thread releaser;
            if (released_in_time)
                releaser = std::thread([&other] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(250));
                    other.release();
                });
            const auto done = c.call(box);
            // Joined before any assertion can leave the test: destroying a thread that is still
            // joinable ends the whole program, and the thread uses "other" by reference.
            if (releaser.joinable())
                releaser.join();
            if (released_in_time) {
                EXPECT_TRUE(done.ok()) << describe(done.error());
                // Holds for all three operations, as each either removes x.cfq or renames it away.
                EXPECT_FALSE(box.exists("x.cfq"));
            } else {
                ASSERT_FALSE(done.ok());
                EXPECT_NE(describe(done.error()).find("in use by another program"),
                          std::string::npos)
                    << describe(done.error());
                // A refused operation must leave its source whole, with its name and its bytes.
                EXPECT_EQ(box.read("x.cfq"), "x");
            }
        }
    }
}

TEST(Win32FileSystem, AConfigFileInUseIsReportedAndStaysInTheDownloadFolder)
{
    for (const bool edited : {true, false}) {
        SCOPED_TRACE(edited ? "locations edited" : "nothing edited");
        test::Download download(test::Files{{"x.cfq", "A\r\nB\r\n"}});
        // The handle shares reading, so request_for and the install can still read the config
        // file; it is the replacing and renaming that fail.
        HeldOpen other(download.box.path("download\\x.cfq"));
        ASSERT_TRUE(other.held());
        auto request =
            request_for(download.box.path("download"), "x.cfq", download.box.path("zorvan"));
        // With both locations absent there is nothing to rewrite, so the install goes straight to
        // the move and meets the open file there.
        if (!edited)
            request.program_location = request.cartridge_location = std::nullopt;
        const auto report = install(native_file_system(), request);
        if (edited) {
            // The rewrite cannot replace it, so nothing moves.
            EXPECT_TRUE(report.edits_kept_back);
            EXPECT_TRUE(report.files.empty());
            EXPECT_NE(report.rewrite_problem.find("in use by another program"), std::string::npos)
                << report.rewrite_problem;
        } else {
            // A file in use cannot be renamed away, so it stays where it is.
            ASSERT_EQ(report.files.size(), 1u);
            EXPECT_EQ(report.files[0].state, FileState::not_installed);
            EXPECT_FALSE(download.box.exists("zorvan\\x.cfq"));
            // The report's state alone does not tell the user why, so the reason is looked for in
            // the text the window shows.
            const auto summary = window::install_summary(report, request.source_folder, '\\');
            EXPECT_NE(summary.find("in use by another program"), std::string::npos) << summary;
        }
        other.release();
        // Holds for both rounds: neither the refused rewrite nor the refused move may have changed
        // the file's bytes.
        EXPECT_EQ(download.box.read("download\\x.cfq"), "A\r\nB\r\n");
    }
}

TEST(Win32FileSystem, TheReadOnlyAttributeIsReadAndSetOnTheFileItself)
{
    Sandbox box;
    box.write("x.cfq", "x");
    auto& fs = native_file_system();
    const std::string path = box.path("x.cfq");
    EXPECT_FALSE(*fs.read_only(path));
    ASSERT_TRUE(fs.set_read_only(path, true).ok());
    // Checked through the API as well, so that set_read_only and read_only cannot agree with each
    // other while the file itself is unchanged.
    EXPECT_TRUE(GetFileAttributesW(utf8_to_utf16(path).c_str()) & FILE_ATTRIBUTE_READONLY);
    EXPECT_TRUE(*fs.read_only(path));
    // Setting it back tests the other direction and also lets the file be deleted at clean-up,
    // which Windows refuses for a read-only file.
    ASSERT_TRUE(fs.set_read_only(path, false).ok());
    EXPECT_FALSE(GetFileAttributesW(utf8_to_utf16(path).c_str()) & FILE_ATTRIBUTE_READONLY);
    // A missing file is an error and not a "false", which a caller could take for a writable file.
    EXPECT_FALSE(fs.read_only(box.path("absent")).ok());
}

TEST(Win32FileSystem, ACompanionInOtherLettersReplacesTheOneOfItsNameInAnyLetters)
{
    // Where names ignore case the destination holds one entry for both spellings, which must
    // not be taken for a second file to remove.
    test::Download download({{"x.cf5", "A\r\nB\r\n"}, {"x.BKG", "new"}});
    auto& box = download.box;
    // The same name as the companion in a third spelling. On a volume that ignores case, writing
    // x.BKG replaces this entry; removing it afterwards as an old variant would delete the file
    // just installed.
    box.write("zorvan/X.Bkg", "old");
    const auto report = install(native_file_system(), download.request("x.cf5"));
    ASSERT_EQ(report.files.size(), 2u);
    EXPECT_EQ(report.files[1].state, FileState::installed) << report.files[1].reason;
    // Each file under whichever spelling the folder kept.
    std::multiset<std::string> contents;
    for (const auto& [name, bytes] : box.snapshot())
        contents.insert(bytes);
    // The names are left out because the folder may keep either spelling. Two contents remain: the
    // rewritten config and the new companion. A multiset keeps equal contents apart, so a surplus
    // copy would show too.
    EXPECT_EQ(contents, (std::multiset<std::string>{"P\r\nQ\r\n", "new"}));
}

TEST(Win32FileSystem, ALeftoverIsRemovedOnlyOnceNoRunHasItOpen)
{
    Sandbox box;
    auto& fs = native_file_system();
    auto temp = fs.create_temp(box.path("x.cfq"), "");
    ASSERT_TRUE(temp.ok());
    // A file still open is no failure: the call succeeds with the value false, meaning that it was
    // left alone. The two results have to be checked apart.
    const auto busy = fs.remove_leftover(temp->path);
    ASSERT_TRUE(busy.ok()) << describe(busy.error());
    EXPECT_FALSE(*busy);
    EXPECT_TRUE(std::filesystem::exists(temp->path));
    // Closing gives up the handle but leaves the file on disk, which is the state a stopped run
    // leaves behind.
    ASSERT_TRUE(temp->file->close().ok());
    const auto removed = fs.remove_leftover(temp->path);
    ASSERT_TRUE(removed.ok()) << describe(removed.error());
    EXPECT_TRUE(*removed);
    EXPECT_FALSE(std::filesystem::exists(temp->path));
}

TEST(Win32FileSystem, TheInstallRemovesTheLeftoversOfAStoppedRun)
{
    test::Download download({{"x.cf5", "A\r\nB\r\n"}, {"x.bkg", "g"}});
    auto& box = download.box;
    auto& fs = native_file_system();
    std::vector<std::string> stale;
    // One temporary file in the download folder for the rewrite and two in the destination for the
    // copies, each closed but never renamed. The install has to look in both folders.
    for (const char* target : {"download\\x.cf5", "zorvan\\x.cf5", "zorvan\\x.bkg"}) {
        auto temp = fs.create_temp(box.path(target), "");
        ASSERT_TRUE(temp.ok());
        ASSERT_TRUE(temp->file->close().ok());
        stale.push_back(temp->path);
    }
    // A name that also begins with ".cfq-" but is no temporary file. It must survive, so the
    // clean-up may not go by the prefix alone.
    box.write("zorvan/.cfq-settings", "s");
    const auto report = install(fs, download.request("x.cf5"));
    EXPECT_EQ(report.files.at(0).state, FileState::installed);
    for (const auto& path : stale)
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
    EXPECT_EQ(box.read("zorvan/.cfq-settings"), "s");
}

// Windows refuses to rename or remove a folder that is open without delete sharing; Wine does
// not. So the folders' handles are watched as the program opens and closes them: each folder is
// to be open without delete sharing for as long as the install runs, as a rename would find it.
struct FolderHandles {
    // The path as the caller passed it and the sharing it asked for, kept for as long as the
    // handle is open.
    struct Open {
        std::wstring path;
        DWORD sharing;
    };
    // Static, as are the two saved functions, because the API calls the replacements without an
    // object. So one FolderHandles may live at a time.
    static inline std::map<HANDLE, Open> open;
    static inline void* create = nullptr;
    static inline void* close = nullptr;

    static HANDLE WINAPI created(LPCWSTR path, DWORD access, DWORD sharing,
                                 LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                 HANDLE model)
    {
        const HANDLE handle = reinterpret_cast<decltype(&CreateFileW)>(create)(
            path, access, sharing, security, disposition, flags, model);
        // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, so this flag picks the
        // folders out. Failed calls are left out, as they would share one invalid handle as their
        // key.
        if (handle != INVALID_HANDLE_VALUE && (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0)
            open[handle] = {path, sharing};
        return handle;
    }
    static BOOL WINAPI closed(HANDLE handle)
    {
        // Forgotten before the real close: once closed, the same handle value may be given to a
        // new open, whose entry would then be erased in its place. Handles that were not recorded
        // are passed on unchanged.
        open.erase(handle);
        return reinterpret_cast<decltype(&CloseHandle)>(close)(handle);
    }

    FolderHandles()
    {
        // The map outlives each object, so entries from an earlier test are dropped before the
        // first call is watched.
        open.clear();
        test::patch_import("CreateFileW", reinterpret_cast<void*>(&created), create);
        test::patch_import("CloseHandle", reinterpret_cast<void*>(&closed), close);
    }
    ~FolderHandles()
    {
        void* ignored = nullptr;
        test::patch_import("CreateFileW", create, ignored);
        test::patch_import("CloseHandle", close, ignored);
    }
    // Whether the folder is open now, and never with delete sharing.
    static bool held_without_delete_sharing(const std::string& folder)
    {
        // Both sides are brought to one form before comparing: extended, without separators at the
        // end, and without regard to letter case. Otherwise "zorvan" and "zorvan\" would count as
        // two folders.
        std::wstring wanted = native_path(folder);
        while (!wanted.empty() && wanted.back() == L'\\')
            wanted.pop_back();
        bool held = false;
        for (const auto& [handle, o] : open) {
            std::wstring path = o.path;
            while (!path.empty() && path.back() == L'\\')
                path.pop_back();
            if (_wcsicmp(path.c_str(), wanted.c_str()) != 0)
                continue;
            // One handle with delete sharing settles the answer, whatever the others are. The
            // search goes on after a good one for this reason, and a folder with no open handle
            // gives false.
            if ((o.sharing & FILE_SHARE_DELETE) != 0)
                return false;
            held = true;
        }
        return held;
    }
};

TEST(Win32FileSystem, TheInstallHoldsBothFoldersWithoutDeleteSharingUntilItEnds)
{
    test::Download download({{"r.cf6", "A\r\nB\r\n"}, {"r.bkg", "g"}, {"r.bk6", "6"}});
    const Sandbox& box = download.box;
    FolderHandles handles;
    {
        // The folder is held as long as the returned value lives, so the end of this scope is what
        // closes the handle; the check after it relies on that.
        auto held = native_file_system().hold_folder(box.folder("zorvan"));
        ASSERT_TRUE(held.ok()) << describe(held.error());
        // The identity comes with the hold, so a caller can compare folders by the very one it
        // holds open.
        EXPECT_EQ(held->identity, *native_file_system().folder_identity(box.folder("zorvan")));
        EXPECT_TRUE(FolderHandles::held_without_delete_sharing(box.folder("zorvan")));
    }
    EXPECT_FALSE(FolderHandles::held_without_delete_sharing(box.folder("zorvan")));

    test::FaultyFileSystem faulty(native_file_system());
    int flushes = 0;
    // The hook serves as a probe and not to make anything fail: it returns false each time. A
    // flush of the destination comes in the middle of an install, when both folders must be held.
    faulty.fail_if = [&](const char* operation, const std::string& path) {
        // Made a std::string because comparing two const char* would compare addresses and not
        // text.
        if (std::string(operation) == "flush the folder" && path == box.folder("zorvan")) {
            ++flushes;
            EXPECT_TRUE(FolderHandles::held_without_delete_sharing(box.folder("zorvan")));
            EXPECT_TRUE(FolderHandles::held_without_delete_sharing(box.folder("download")));
        }
        return false;
    };
    const auto report = install(faulty, download.request("r.cf6"));
    // Without this the test would pass even if the probe never ran, since the expectations inside
    // it would then not be reached.
    EXPECT_GE(flushes, 1) << "the install never flushed its Zorvan folder";
    for (const auto& file : report.files)
        EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
    // Both holds must end with the install; a handle left open would keep the user from renaming
    // or deleting the folder while the program runs.
    EXPECT_FALSE(FolderHandles::held_without_delete_sharing(box.folder("zorvan")));
    EXPECT_FALSE(FolderHandles::held_without_delete_sharing(box.folder("download")));
}

}  // namespace
}  // namespace cfq
