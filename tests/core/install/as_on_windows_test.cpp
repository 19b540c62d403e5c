// The install on a file system that refuses what Windows refuses: read-only files, which the
// install makes writable only where it must (the installed copy keeps the attribute its source
// had), and a folder that takes no new file, found out before anything is written.
#include <gtest/gtest.h>

#include <set>

#include "core/install/install.h"
#include "core/install/install_fixture.h"
#include "support/download.h"
#include "support/faulty_file_system.h"
#include "support/forwarding_file_system.h"
#include "support/listing.h"
#include "support/strict_windows_file_system.h"

namespace cfq {
namespace {

using test::Files;

class AsOnWindows : public test::Install {
  protected:
    InstallReport run_strict(const InstallRequest& r) { return install(strict, r); }
    bool read_only(const std::string& name)
    {
        const auto got = strict.read_only(box.path(name));
        EXPECT_TRUE(got.ok()) << name;
        return got.ok() && *got;
    }
    void make_read_only(const std::string& name)
    {
        ASSERT_TRUE(strict.set_read_only(box.path(name), true).ok()) << name;
    }
    void TearDown() override
    {
        // The sandbox must be able to remove everything.
        for (const auto& [name, bytes] : box.snapshot())
            (void)strict.set_read_only(box.path(name), false);
    }

    test::StrictWindowsFileSystem strict{native_file_system()};
};

TEST_F(AsOnWindows, ReadOnlySourcesAndDestinationFilesAreReplacedAndKeepTheSourcesAttribute)
{
    const struct {
        const char* title;
        bool source_read_only;
        bool destination_holds_read_only;
    } cases[] = {
        {"read-only download into an empty folder", true, false},
        {"writable download over read-only older copies", false, true},
        {"read-only download over read-only older copies", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const Files download = {{"r.cf6", "A\r\nB\r\nC\r\n"}, {"r.bkg", "g"}, {"r.bk6", "6"}};
        for (const auto& [name, bytes] : download) {
            box.write("download/" + name, bytes);
            if (c.source_read_only)
                make_read_only("download/" + name);
            if (c.destination_holds_read_only) {
                box.write("zorvan/" + name, "older");
                make_read_only("zorvan/" + name);
            }
        }

        const auto report = run_strict(request("r.cf6"));
        EXPECT_TRUE(report.rewritten) << report.rewrite_problem;
        ASSERT_EQ(report.files.size(), 3u);
        for (const auto& file : report.files) {
            EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
            EXPECT_FALSE(file.source_copy_left) << file.name << ": " << file.reason;
            EXPECT_EQ(read_only("zorvan/" + file.name), c.source_read_only) << file.name;
        }
        EXPECT_EQ(box.snapshot(), (Files{{"zorvan/r.cf6", "P\r\nQ\r\nC\r\n"},
                                         {"zorvan/r.bkg", "g"},
                                         {"zorvan/r.bk6", "6"}}));
        TearDown();
        for (const auto& [name, bytes] : download)
            std::filesystem::remove(box.path("zorvan/" + name));
    }
}

TEST_F(AsOnWindows, AReadOnlyConfigFileIsRewrittenInPlaceAndStaysReadOnly)
{
    box.write("download/x.cfq", "A\r\nB\r\n");
    make_read_only("download/x.cfq");
    const auto report = run_strict(request("x.cfq", box.path("download")));
    EXPECT_TRUE(report.rewritten) << report.rewrite_problem;
    EXPECT_EQ(report.files.at(0).state, FileState::in_place);
    EXPECT_EQ(box.read("download/x.cfq"), "P\r\nQ\r\n");
    EXPECT_TRUE(read_only("download/x.cfq"));
}

// On a file system that keeps no attributes (FAT under some drivers) every change of one is
// refused: the hidden attribute of the installer's own temporary, staged and record files is
// then no reason to fail, but a read-only older file that cannot be made writable still is.
TEST_F(AsOnWindows, AttributesThatCannotBeChangedFailOnlyWhereAUsersFileNeedsThem)
{
    test::FaultyFileSystem no_attributes(strict);
    no_attributes.fail_if = [](const char* operation, const std::string&) {
        return std::string_view(operation) == "change the attributes of" ||
               std::string_view(operation) == "unhide";
    };
    const Files download = {{"r.cf6", "A\r\nB\r\nC\r\n"}, {"r.bkg", "g"}, {"r.bk6", "6"}};
    for (const auto& [name, bytes] : download)
        box.write("download/" + name, bytes);
    // The rewrite of the download, the files' staged and temporary names and the record are
    // all the installer's own; the trash takes the older file.
    box.write("zorvan/r.bkg", "older");
    auto report = install(no_attributes, request("r.cf6"));
    EXPECT_TRUE(no_attributes.fault_injected());
    EXPECT_TRUE(report.rewritten) << report.rewrite_problem;
    ASSERT_EQ(report.files.size(), 3u);
    for (const auto& file : report.files)
        EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
    auto files = box.snapshot("zorvan");
    EXPECT_EQ(
        files,
        (Files{{"zorvan/r.cf6", "P\r\nQ\r\nC\r\n"}, {"zorvan/r.bkg", "g"}, {"zorvan/r.bk6", "6"}}));
    EXPECT_EQ(box.snapshot("download"), Files{});

    // A read-only older file keeps its rule: it is not replaced, and nothing is installed;
    // unless the trash takes it as it is, with no attribute changed (as the Recycle Bin does),
    // and it is not lost.
    for (const auto& [name, bytes] : download) {
        std::filesystem::remove(box.path("zorvan/" + name));
        box.write("download/" + name, bytes);
    }
    box.write("zorvan/r.bk6", "older");
    make_read_only("zorvan/r.bk6");
    report = install(no_attributes, request("r.cf6"));
    ASSERT_EQ(report.files.size(), 3u);
    if (report.files[0].state == FileState::installed) {
        for (const auto& file : report.files)
            EXPECT_EQ(file.state, FileState::installed) << file.name;
        EXPECT_EQ(box.read("zorvan/r.bk6"), "6");
        return;
    }
    for (const auto& file : report.files)
        EXPECT_NE(file.state, FileState::installed) << file.name;
    EXPECT_EQ(box.read("zorvan/r.bk6"), "older");
    EXPECT_TRUE(read_only("zorvan/r.bk6"));
    EXPECT_EQ(box.snapshot("zorvan"), (Files{{"zorvan/r.bk6", "older"}}));
    for (const auto& [name, bytes] : download)
        EXPECT_TRUE(box.exists("download/" + name)) << name;
}

TEST_F(AsOnWindows, AFolderThatTakesNoNewFileIsFoundOutBeforeAnythingIsWritten)
{
    box.write("download/r.cf5", "A\r\nB\r\n");
    box.write("download/r.bkg", "g");
    const Files before = box.snapshot();
    strict.protect_folder(box.folder("zorvan"));
    const auto report = run_strict(request("r.cf5"));
    EXPECT_FALSE(report.destination_found);
    EXPECT_EQ(report.destination_problem, DestinationProblem::not_writable);
    EXPECT_EQ(report.destination_reason, "Access is denied");
    EXPECT_TRUE(report.files.empty());
    EXPECT_FALSE(report.rewritten);
    EXPECT_EQ(box.snapshot(), before);
    EXPECT_EQ(strict.refusals(), 1);

    // A folder that takes files is tried the same way and shows no trace of it.
    const auto installed = run_strict(request("r.cf5", box.path("download")));
    EXPECT_TRUE(installed.destination_found);
    EXPECT_EQ(test::listing_of(box.path("download")).size(), 2u);
}

// A read-only file under the lock file's name can only be read: locked so, it tells nothing of
// the folder, which is tried by a file made and removed. In a folder that takes files the
// install goes on and the file stays as it was; in one that takes none, the folder's own
// reason is given, not the file's.
TEST_F(AsOnWindows, AReadOnlyFileUnderTheLockFilesNameStaysAndTheFolderIsTriedApart)
{
    box.write("download/r.cf5", "A\r\nB\r\n");
    box.write("zorvan/.cfq-lock", "the user's own bytes");
    make_read_only("zorvan/.cfq-lock");
    const auto report = run_strict(request("r.cf5"));
    EXPECT_EQ(report.destination_problem, DestinationProblem::none) << report.destination_reason;
    EXPECT_TRUE(report.rewritten);
    EXPECT_EQ(box.snapshot("zorvan"), (Files{{"zorvan/.cfq-lock", "the user's own bytes"},
                                             {"zorvan/r.cf5", "P\r\nQ\r\n"}}));
    EXPECT_TRUE(read_only("zorvan/.cfq-lock"));

    box.write("download/s.cf5", "A\r\nB\r\n");
    strict.protect_folder(box.folder("zorvan"));
    const Files before = box.snapshot();
    const auto refused = run_strict(request("s.cf5"));
    EXPECT_EQ(refused.destination_problem, DestinationProblem::not_writable);
    EXPECT_EQ(refused.destination_reason, "Access is denied");
    EXPECT_EQ(box.snapshot(), before);
}

// Which files are hidden by the attribute, as create_temp makes them on Windows, and whether
// each one renamed into place was shown then. Wine calls every name that begins with a dot
// hidden, whatever its attribute, so only this can tell. Files are made as on Windows, where
// there is no private create_new.
class HiddenAttributes final : public test::ForwardingFileSystem {
  public:
    using ForwardingFileSystem::ForwardingFileSystem;

    std::set<std::string> placed_shown;
    std::set<std::string> placed_hidden;

    Result<std::unique_ptr<File>> create_new(const std::string& path) override
    {
        return Error{"create", path, "not offered", ErrorKind::unsupported};
    }
    Result<TempFile> create_temp(const std::string& target, const std::string& model) override
    {
        auto temp = real_.create_temp(target, model);
        if (temp)
            hidden_.insert(temp->path);
        return temp;
    }
    Status unhide(const std::string& path) override
    {
        hidden_.erase(path);
        return real_.unhide(path);
    }
    Status rename_replace(const std::string& from, const std::string& to) override
    {
        return placed(from, to, real_.rename_replace(from, to));
    }
    Status replace_if_unchanged(const std::string& from, const std::string& to,
                                const FileIdentity& stamp) override
    {
        return placed(from, to, real_.replace_if_unchanged(from, to, stamp));
    }

  private:
    Status placed(const std::string& from, const std::string& to, Status renamed)
    {
        if (renamed)
            (hidden_.erase(from) != 0 ? placed_hidden : placed_shown).insert(to);
        return renamed;
    }
    std::set<std::string> hidden_;
};

// The installer's own record stays hidden once in place; the user's files are shown.
TEST_F(AsOnWindows, TheRecordStaysHiddenAndTheUsersFilesAreShown)
{
    box.write("download/r.cf6", "A\r\nB\r\n");
    box.write("download/r.bkg", "g");
    HiddenAttributes watched{native_file_system()};
    const auto report = install(watched, request("r.cf6"));
    ASSERT_EQ(report.files.size(), 3u);
    EXPECT_EQ(report.files[0].state, FileState::installed) << report.files[0].reason;
    const std::string record = box.path("zorvan/.cfq-record");
    EXPECT_TRUE(watched.placed_hidden.contains(record));
    EXPECT_FALSE(watched.placed_shown.contains(record));
    EXPECT_TRUE(watched.placed_shown.contains(box.path("download/r.cf6")));
    EXPECT_EQ(box.snapshot("zorvan"),
              (Files{{"zorvan/r.cf6", "P\r\nQ\r\n"}, {"zorvan/r.bkg", "g"}}));
}

TEST_F(AsOnWindows, TheStrictFileSystemRefusesWhatWindowsRefuses)
{
    // Without this the tests above would pass on a file system that allows everything.
    box.write("download/a", "a");
    box.write("download/b", "b");
    make_read_only("download/b");
    EXPECT_FALSE(strict.rename_replace(box.path("download/a"), box.path("download/b")).ok());
    EXPECT_FALSE(strict.remove_file(box.path("download/b")).ok());
    EXPECT_EQ(strict.refusals(), 2);
    EXPECT_EQ(box.read("download/b"), "b");
}

}  // namespace
}  // namespace cfq
