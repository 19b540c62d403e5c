// Taking files back from the Recycle Bin, and the install that does so when it is taken back.
// Under Wine the Bin is the freedesktop trash in the scratch XDG_DATA_HOME of the Wine runner,
// which the tests look into, and into which they put items of their own making.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/install/install.h"
#include "platform/recycle_bin_win32.h"
#include "support/download.h"
#include "support/faulty_file_system.h"
#include "support/forwarding_file_system.h"
#include "support/sandbox.h"

namespace cfq {
namespace {

using test::Files;
using test::Sandbox;

// The trash's folder as a Windows path, when the run has a scratch XDG_DATA_HOME.
std::filesystem::path wine_trash()
{
    wchar_t buffer[4096];
    const DWORD length = GetEnvironmentVariableW(L"XDG_DATA_HOME", buffer, 4096);
    if (length == 0 || length >= 4096 || buffer[0] != L'/')
        return {};
    std::wstring path = L"Z:" + std::wstring(buffer, length) + L"/Trash";
    for (auto& c : path)
        if (c == L'/')
            c = L'\\';
    return path;
}

// The Linux path under which Wine's Bin records a Windows path.
std::string unix_path(const std::string& path)
{
    char* name = nullptr;
    using Convert = char*(CDECL*)(LPCWSTR);
    const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!convert || !(name = convert(std::filesystem::path(path).wstring().c_str())))
        return {};
    std::string text = name;
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

// The Bin's items now, each as its file's name in the trash and the path its info records.
Files bin_items(const std::filesystem::path& trash)
{
    Files items;
    std::error_code ignored;
    for (const auto& info : std::filesystem::directory_iterator(trash / "info", ignored)) {
        std::ifstream in(info.path());
        std::string line;
        while (std::getline(in, line))
            if (line.starts_with("Path="))
                items[info.path().stem().string()] = line.substr(5);
    }
    return items;
}

// An item put into the Bin by hand, as the Bin keeps one, deleted at the given local time.
void put_item(const std::filesystem::path& trash, const std::string& name,
              const std::string& original, const std::string& bytes, const std::string& when)
{
    std::ofstream(trash / "files" / name, std::ios::binary) << bytes;
    std::ofstream(trash / "info" / (name + ".trashinfo"), std::ios::binary)
        << "[Trash Info]\nPath=" << original << "\nDeletionDate=" << when << "\n";
}

void empty_the_bin(const std::filesystem::path& trash)
{
    for (const char* part : {"files", "info"}) {
        std::error_code ignored;
        for (const auto& entry : std::filesystem::directory_iterator(trash / part, ignored))
            std::filesystem::remove_all(entry.path(), ignored);
    }
}

std::string local_time_in_an_hour()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    FILETIME time{};
    SystemTimeToFileTime(&now, &time);
    ULARGE_INTEGER ticks{{time.dwLowDateTime, time.dwHighDateTime}};
    ticks.QuadPart += 36'000'000'000ull;
    time = {ticks.LowPart, ticks.HighPart};
    FileTimeToSystemTime(&time, &now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    return text;
}

#define NEEDS_THE_BIN(trash)                                                                       \
    if ((trash).empty())                                                                           \
    GTEST_SKIP() << "no scratch XDG_DATA_HOME, so the Recycle Bin cannot be looked into"

// The file enters the Bin from its own place under its own name, and the Bin's Restore gives it
// back there with its bytes: the newest item of its path sent since, not an older one of that
// path nor one of its name from elsewhere.
TEST(RecycleBinRestore, GivesTheFileBackUnderItsNameWithItsBytes)
{
    const auto trash = wine_trash();
    NEEDS_THE_BIN(trash);
    Sandbox box;
    const struct {
        const char* title;
        std::filesystem::path folder;
        std::string name;
        bool older_of_its_path;     // an item of the same path sent a year before
        bool newer_from_elsewhere;  // an item of the same name from another folder, sent later
    } cases[] = {
        {"alone", box.root() / "a", "x.bkg", false, false},
        {"with an older item of its path", box.root() / "b", "x.cf6", true, false},
        {"with a newer one of its name", box.root() / "c", "x.cf6", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        empty_the_bin(trash);
        std::filesystem::create_directories(c.folder);
        const std::string file = (c.folder / c.name).string();
        box.write(file, "old");
        if (c.older_of_its_path)
            put_item(trash, c.name, unix_path(file), "older", "2025-01-01T10:00:00");

        Status restored = success();
        {
            const auto trashed = put_in_recycle_bin(file);
            ASSERT_TRUE(trashed.ok()) << describe(trashed.error());
            EXPECT_FALSE(box.exists(file));
            // The Bin records the file's own path, never a name of the install's.
            const Files items = bin_items(trash);
            ASSERT_EQ(items.size(), c.older_of_its_path ? 2u : 1u);
            for (const auto& [name, original] : items) {
                EXPECT_EQ(original, unix_path(file)) << name;
                EXPECT_TRUE(name.starts_with(c.name.substr(0, c.name.size() - 4))) << name;
            }
            EXPECT_TRUE(trashed->original.ends_with("\\" + c.name)) << trashed->original;
            if (c.newer_from_elsewhere) {
                box.make_folder("elsewhere");
                box.write("elsewhere/" + c.name, "from elsewhere");
                ASSERT_TRUE(put_in_recycle_bin(box.path("elsewhere/" + c.name)).ok());
            }
            restored = restore_from_trash(*trashed, file);
        }
        ASSERT_TRUE(restored.ok()) << describe(restored.error());
        EXPECT_EQ(box.read(file), "old");
        // What else the Bin held stays there.
        const Files left = bin_items(trash);
        ASSERT_EQ(left.size(), (c.older_of_its_path || c.newer_from_elsewhere) ? 1u : 0u);
        for (const auto& [name, original] : left)
            EXPECT_EQ(box.read((trash / "files" / name).string()),
                      c.older_of_its_path ? "older" : "from elsewhere");
    }
    empty_the_bin(trash);
}

// Where the item cannot be told or put back, the file stays in the Bin and the reason is plain.
TEST(RecycleBinRestore, SaysWhyItCouldNot)
{
    const auto trash = wine_trash();
    NEEDS_THE_BIN(trash);
    Sandbox box;
    const struct {
        const char* title;
        bool forget_the_entry;  // an entry that says nothing of the Bin's item
        bool target_taken;      // another file has the name by now
        bool twin;              // two items of the path, deleted at one moment
        bool only_older;        // its item gone, and one of its path deleted before it was sent
        const char* reason;
    } cases[] = {
        {"an entry that names no item", true, false, false, false, "not known"},
        {"another file in its place", false, true, false, false, "another file has its name"},
        {"two items of one moment", false, false, true, false, "more than one item"},
        {"only an older item of its path", false, false, false, true, "has no item of it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        empty_the_bin(trash);
        const std::string file = box.path("x.bkg");
        box.write(file, "old");
        auto trashed = put_in_recycle_bin(file);
        ASSERT_TRUE(trashed.ok()) << describe(trashed.error());
        TrashEntry entry = *trashed;
        if (c.forget_the_entry)
            entry = TrashEntry{};
        if (c.target_taken)
            box.write(file, "new");
        if (c.twin) {
            // Both look sent after this entry's moment: neither is taken on a guess.
            empty_the_bin(trash);
            const std::string when = local_time_in_an_hour();
            put_item(trash, "x.bkg", unix_path(file), "old", when);
            put_item(trash, "x.2.bkg", unix_path(file), "other", when);
        }
        if (c.only_older) {
            // Another file of its path, not the one sent: restoring it would be a silent swap.
            empty_the_bin(trash);
            put_item(trash, "x.bkg", unix_path(file), "older", "2025-01-01T10:00:00");
        }
        const auto restored = restore_from_trash(entry, file);
        ASSERT_FALSE(restored.ok());
        EXPECT_NE(restored.error().reason.find(c.reason), std::string::npos)
            << restored.error().reason;
        EXPECT_EQ(box.exists(file), c.target_taken);
        if (c.target_taken) {
            EXPECT_EQ(box.read(file), "new");
        }
        EXPECT_EQ(bin_items(trash).size(), c.twin ? 2u : 1u) << "the Bin lost an item";
        std::filesystem::remove(file);
    }
    empty_the_bin(trash);
}

// A shell that takes the file away without keeping it in its Bin, as an odd one may: the file
// is gone and the restore says it found no item of it.
std::filesystem::path taken_away;
int shell_that_moves_elsewhere(const std::wstring& name)
{
    const auto to = taken_away / std::filesystem::path(name).filename();
    return MoveFileExW(name.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 2;
}
int calls_to_the_shell = 0;
int counting_shell(const std::wstring& name)
{
    ++calls_to_the_shell;
    return shell_that_moves_elsewhere(name);
}

struct OddShell {
    explicit OddShell(const std::filesystem::path& where, ShellDelete shell = counting_shell)
    {
        taken_away = where;
        calls_to_the_shell = 0;
        stand_in_for_the_shell(shell);
    }
    ~OddShell() { stand_in_for_the_shell(nullptr); }
    OddShell(const OddShell&) = delete;
    OddShell& operator=(const OddShell&) = delete;
};

TEST(RecycleBinRestore, AShellThatKeepsNoItemIsSaidToHaveNone)
{
    const auto trash = wine_trash();
    NEEDS_THE_BIN(trash);
    empty_the_bin(trash);
    Sandbox box;
    box.make_folder("away");
    box.write("x.bkg", "old");
    OddShell odd(box.root() / "away");
    const auto trashed = put_in_recycle_bin(box.path("x.bkg"));
    ASSERT_TRUE(trashed.ok()) << describe(trashed.error());
    EXPECT_EQ(calls_to_the_shell, 1);
    const auto restored = restore_from_trash(*trashed, box.path("x.bkg"));
    ASSERT_FALSE(restored.ok());
    EXPECT_NE(restored.error().reason.find("has no item of it"), std::string::npos)
        << restored.error().reason;
    EXPECT_FALSE(box.exists("x.bkg"));
    EXPECT_EQ(box.read("away/x.bkg"), "old");
}

// A record of the Bin's storage as Windows writes it: version 2, the size, the deletion time,
// the length of the path with its ending null, the path.
std::string bin_record(const std::wstring& original, std::uint64_t size, std::uint64_t deleted)
{
    std::string bytes;
    auto number = [&](std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i)
            bytes.push_back(char((value >> (8 * i)) & 0xFF));
    };
    number(2, 8);
    number(size, 8);
    number(deleted, 8);
    number(original.size() + 1, 4);
    for (wchar_t c : original)
        number(std::uint64_t(c), 2);
    number(0, 2);
    return bytes;
}

std::uint64_t now_in_ticks()
{
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return (std::uint64_t(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// A shell that keeps the file in the Bin's storage as Windows does, but lists no item of it.
std::filesystem::path storage;
int shell_that_only_stores(const std::wstring& name)
{
    const std::filesystem::path file(name);
    const std::wstring id = L"A1B2C3" + file.extension().wstring();
    const auto size = std::filesystem::file_size(file);
    if (!MoveFileExW(name.c_str(), (storage / (L"$R" + id)).c_str(), 0))
        return 2;
    std::ofstream(storage / (L"$I" + id), std::ios::binary)
        << bin_record(name, size, now_in_ticks());
    return 0;
}

// Where the shell restores nothing, the file is moved back from the Bin's storage: the record
// of its path written since it was sent, never an older one.
TEST(RecycleBinRestore, MovesTheFileBackFromTheBinsStorageWhereTheShellWillNot)
{
    const auto trash = wine_trash();
    NEEDS_THE_BIN(trash);
    for (const bool sent_to_storage : {true, false}) {
        SCOPED_TRACE(sent_to_storage ? "kept in the storage" : "only an older record there");
        empty_the_bin(trash);
        Sandbox box;
        box.make_folder("storage");
        box.make_folder("away");
        storage = box.root() / "storage";
        use_bin_storage(storage.wstring());
        const std::string file = box.path("x.bkg");
        box.write(file, "old");
        if (!sent_to_storage) {
            const auto year_ago = now_in_ticks() - 365ull * 24 * 3600 * 10'000'000;
            box.write("storage/$ROLDER1.bkg", "older");
            box.write("storage/$IOLDER1.bkg",
                      bin_record(std::filesystem::path(file).wstring(), 5, year_ago));
        }
        OddShell odd(sent_to_storage ? storage : box.root() / "away",
                     sent_to_storage ? shell_that_only_stores : shell_that_moves_elsewhere);
        const auto trashed = put_in_recycle_bin(file);
        ASSERT_TRUE(trashed.ok()) << describe(trashed.error());
        ASSERT_FALSE(box.exists(file));
        const auto restored = restore_from_trash(*trashed, file);
        use_bin_storage({});
        if (sent_to_storage) {
            ASSERT_TRUE(restored.ok()) << describe(restored.error());
            EXPECT_EQ(box.read(file), "old");
            EXPECT_TRUE(box.snapshot("storage").empty()) << "the record stayed";
        } else {
            ASSERT_FALSE(restored.ok());
            EXPECT_NE(restored.error().reason.find("has no item of it"), std::string::npos)
                << restored.error().reason;
            EXPECT_FALSE(box.exists(file));
            EXPECT_EQ(box.read("storage/$ROLDER1.bkg"), "older");
        }
    }
}

// Counts the files the trash took, so that a test knows the Bin step came before the failure.
class WatchedTrash final : public test::ForwardingFileSystem {
  public:
    explicit WatchedTrash(FileSystem& real) : ForwardingFileSystem(real) {}
    int trashed = 0;

    Result<TrashEntry> shell_trash(const std::string& path) override
    {
        auto kept = ForwardingFileSystem::shell_trash(path);
        trashed += kept.ok();
        return kept;
    }
};

const char* const config_old = "A\r\nB\r\nC\r\n";
const Files older = {{"r.cf6", "older config"}, {"r.bkg", "older g"}, {"r.bk6", "older 6"}};

std::size_t installed(const InstallReport& report)
{
    std::size_t n = 0;
    for (const auto& outcome : report.files)
        n += outcome.state == FileState::installed;
    return n;
}

// Whichever call of the install fails, once the Bin has the Zorvan folder's older files too,
// the folder ends as it was: the same names with the same bytes, and the Bin gives them up.
TEST(InstallWithTheRecycleBin, AFailureAfterTheBinStepLeavesTheZorvanFolderAsItWas)
{
    const auto trash = wine_trash();
    NEEDS_THE_BIN(trash);
    int after_the_bin = 0;
    for (std::size_t call = 1;; ++call) {
        SCOPED_TRACE("failing call " + std::to_string(call));
        empty_the_bin(trash);
        const test::Download download(
            {{"r.cf6", config_old}, {"r.bkg", "companion g"}, {"r.bk6", "companion 6"}});
        for (const auto& [name, bytes] : older)
            download.box.write("zorvan/" + name, bytes);
        const Files before = download.box.snapshot("zorvan");
        test::FaultyFileSystem faulty(native_file_system());
        faulty.fail_at(call);
        WatchedTrash fs(faulty);
        const auto report = install(fs, download.request("r.cf6"));
        if (!faulty.fault_injected()) {
            // Each older file went into the Bin from its own place, under its own name.
            EXPECT_EQ(installed(report), 3u);
            const Files items = bin_items(trash);
            ASSERT_EQ(items.size(), older.size());
            for (const auto& [name, bytes] : older) {
                ASSERT_EQ(items.count(name), 1u) << name;
                EXPECT_EQ(items.at(name), unix_path(download.box.path("zorvan/" + name)));
                EXPECT_EQ(download.box.read((trash / "files" / name).string()), bytes);
            }
            break;
        }
        if (installed(report) != 0)
            continue;  // it failed only once everything was in place
        after_the_bin += fs.trashed > 0;
        EXPECT_EQ(download.box.snapshot("zorvan"), before);
        EXPECT_TRUE(bin_items(trash).empty());
        for (const auto& outcome : report.files)
            EXPECT_EQ(outcome.reason.find("Recycle Bin"), std::string::npos) << outcome.reason;
    }
    EXPECT_GT(after_the_bin, 0) << "no failure came after the Bin took a file";
    empty_the_bin(trash);
}

// Copies as between two drives, and a look at the Zorvan folder and the Bin at each write of a
// copy there and at each file sent to the Bin: what a kill at that moment would leave.
class CopiesWatched final : public test::ForwardingFileSystem {
  public:
    CopiesWatched(FileSystem& real, const Sandbox& box, std::filesystem::path trash)
        : ForwardingFileSystem(real), box_(box), trash_(std::move(trash))
    {
    }
    int copy_writes = 0;
    std::vector<std::string> problems;

    bool moves_between(const std::string&, const std::string&) override { return false; }
    Result<TrashEntry> shell_trash(const std::string& path) override
    {
        if (!box_.exists("zorvan/.cfq-record"))
            problems.push_back(path + " went to the Bin before the record was written");
        return ForwardingFileSystem::shell_trash(path);
    }

    // The Zorvan folder's own files, without the installer's hidden ones (held open).
    Files users_files() const
    {
        Files files;
        for (const auto& entry : std::filesystem::directory_iterator(box_.path("zorvan")))
            if (const auto name = entry.path().filename().string(); !name.starts_with(".cfq-"))
                files[name] = box_.read("zorvan/" + name);
        return files;
    }
    Files before;

  protected:
    std::unique_ptr<File> opened(std::unique_ptr<File> file, const std::string& path) override
    {
        if (!path.starts_with(box_.folder("zorvan")))
            return file;
        return std::make_unique<Watched>(*this, std::move(file));
    }

  private:
    class Watched final : public File {
      public:
        Watched(CopiesWatched& fs, std::unique_ptr<File> real) : fs_(fs), real_(std::move(real)) {}
        Result<std::size_t> read(char* buffer, std::size_t size) override
        {
            return real_->read(buffer, size);
        }
        Status write(std::string_view data) override
        {
            ++fs_.copy_writes;
            if (fs_.users_files() != fs_.before)
                fs_.problems.push_back("the Zorvan folder changed while a file was copied");
            if (!bin_items(fs_.trash_).empty())
                fs_.problems.push_back("the Bin took a file while another was copied");
            return real_->write(data);
        }
        Status flush() override { return real_->flush(); }
        Status close() override { return real_->close(); }

      private:
        CopiesWatched& fs_;
        std::unique_ptr<File> real_;
    };

    const Sandbox& box_;
    std::filesystem::path trash_;
};

// An install copied from another drive leaves every file of the Zorvan folder in its place, and
// the Bin empty, until the copies are made and the record saying where the older files go is
// written: killed while it copies, the folder is as it was but for the installer's own
// temporary files, which the next install sweeps.
TEST(InstallWithTheRecycleBin, TheOlderFilesStayInPlaceUntilTheCopiesAreMadeAndRecorded)
{
    const auto trash = wine_trash();
    NEEDS_THE_BIN(trash);
    empty_the_bin(trash);
    const test::Download download(
        {{"r.cf6", config_old}, {"r.bkg", std::string(200000, 'g')}, {"r.bk6", "companion 6"}});
    for (const auto& [name, bytes] : older)
        download.box.write("zorvan/" + name, bytes);
    CopiesWatched fs(native_file_system(), download.box, trash);
    fs.before = fs.users_files();
    const auto report = install(fs, download.request("r.cf6"));
    EXPECT_EQ(installed(report), 3u);
    EXPECT_GT(fs.copy_writes, 3) << "no copy was written into the Zorvan folder";
    EXPECT_TRUE(fs.problems.empty()) << fs.problems.front();
    EXPECT_EQ(bin_items(trash).size(), older.size());
    empty_the_bin(trash);
}

// With a shell whose Bin gives nothing back, the report says where the older file is not.
TEST(InstallWithTheRecycleBin, WhatTheBinCannotGiveBackIsReported)
{
    const auto trash = wine_trash();
    NEEDS_THE_BIN(trash);
    int reported = 0;
    for (std::size_t call = 1;; ++call) {
        SCOPED_TRACE("failing call " + std::to_string(call));
        const test::Download download(
            {{"r.cf6", config_old}, {"r.bkg", "companion g"}, {"r.bk6", "companion 6"}});
        download.box.make_folder("away");
        for (const auto& [name, bytes] : older)
            download.box.write("zorvan/" + name, bytes);
        OddShell odd(download.box.root() / "away");
        test::FaultyFileSystem faulty(native_file_system());
        faulty.fail_at(call);
        WatchedTrash fs(faulty);
        const auto report = install(fs, download.request("r.cf6"));
        if (!faulty.fault_injected())
            break;
        if (installed(report) != 0 || fs.trashed == 0)
            continue;
        for (const auto& outcome : report.files) {
            if (!download.box.exists("away/" + outcome.name))
                continue;
            ++reported;
            const auto said = std::find_if(
                report.left_behind.begin(), report.left_behind.end(), [&](const std::string& s) {
                    return s.starts_with("\"" + outcome.name + "\" ") &&
                           s.find("stays in the Recycle Bin") != std::string::npos;
                });
            ASSERT_NE(said, report.left_behind.end()) << outcome.name;
            EXPECT_NE(said->find("has no item of it"), std::string::npos) << *said;
        }
    }
    EXPECT_GT(reported, 0) << "no failure came after the shell took a file";
}

// A file that a program holds open cannot be replaced on Windows, nor the config file moved from
// the download folder: that is found before the Bin has anything, so nothing has to come back
// from it. Without edits the config file is not rewritten, so that is not what finds it.
TEST(InstallWithTheRecycleBin, AFileInUseStopsTheInstallBeforeTheBinStep)
{
    const auto trash = wine_trash();
    NEEDS_THE_BIN(trash);
    const struct {
        const char* held;
        bool edited;
    } cases[] = {
        {"zorvan/r.cf6", true},
        {"zorvan/r.bkg", true},
        {"zorvan/r.bk6", true},
        {"download/r.cf6", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        const test::Download download(
            {{"r.cf6", config_old}, {"r.bkg", "companion g"}, {"r.bk6", "companion 6"}});
        download.box.make_folder("away");
        for (const auto& [name, bytes] : older)
            download.box.write("zorvan/" + name, bytes);
        const Files before = download.box.snapshot("zorvan");
        const auto path = std::filesystem::path(download.box.path(c.held));
        HANDLE open = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(open, INVALID_HANDLE_VALUE);
        // A shell that would lose the file shows that none was sent.
        OddShell odd(download.box.root() / "away");
        auto request = download.request("r.cf6");
        if (!c.edited) {
            request.program_location.reset();
            request.cartridge_location.reset();
        }
        const auto report = install(native_file_system(), request);
        CloseHandle(open);
        EXPECT_EQ(calls_to_the_shell, 0);
        EXPECT_EQ(installed(report), 0u);
        EXPECT_EQ(download.box.snapshot("zorvan"), before);
        ASSERT_EQ(report.files.size(), 3u);
        const std::string held_name = std::filesystem::path(c.held).filename().string();
        for (const auto& outcome : report.files) {
            if (outcome.name == held_name) {
                EXPECT_NE(outcome.reason.find("in use by another program"), std::string::npos)
                    << outcome.reason;
            }
            EXPECT_EQ(outcome.state, FileState::not_installed) << outcome.name;
            EXPECT_TRUE(download.box.exists("download/" + outcome.name)) << outcome.name;
        }
    }
}

}  // namespace
}  // namespace cfq
