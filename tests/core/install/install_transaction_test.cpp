// The install's record and lock on real folders: the record reads back what was written, a
// held lock keeps a second install out, and a failed install that cannot put a file back says
// where that file is, by its own name.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "core/install/install.h"
#include "core/install/install_fixture.h"
#include "core/install/install_record.h"
#include "platform/temp_name.h"
#include "support/faulty_file_system.h"

namespace cfq {
namespace {

using test::Files;
using test::Install;

// The record holds names, each read back as written and made a path in the folder it belongs
// in; a trash entry by its name in the trash the trash's own rule gives, or the Recycle Bin's
// item by what was sent there and when.
TEST(InstallRecord, ReadsBackEveryNameAsWrittenAndRefusesOneCutShort)
{
    const std::string destination = "/z/Zor van\r\n/";
    const std::string config = "a\r\nb \\e\\s.cf6";
    const std::string companion = "a\r\nb \\e\\s.bkg";
    for (const std::string trash : {"/t/trash\nx", ""}) {
        Record record;
        record.download = "/home/u/Down loads\\x\r\ny/";
        RecordedFile full;
        full.source = record.download + "A\r\nB \\e\\s.BKG";
        full.target = destination + companion;
        full.staged = destination + staged_name(companion, "key");
        full.copied = true;
        full.identity = {7, 8, -1};
        full.source_identity = {11, 8, 1'700'000'000'000'000'001};
        full.replaced = FileIdentity{9, 10, 1'700'000'000'123'456'789};
        full.aside = destination + former_name(companion, "key");
        full.trashed = true;
        if (trash.empty()) {
            full.trash = {Trashed::moved, "", ""};
            full.trash.original = destination + companion;
            full.trash.sent_at = 134105472000000000;
        } else {
            full.trash = {Trashed::linked, trash + "/files/a\r\nb \\e\\s.12.bkg",
                          trash + "/info/a\r\nb \\e\\s.12.bkg.trashinfo"};
        }
        RecordedFile odd;
        odd.source = record.download + config;
        odd.target = destination + config;
        odd.identity = odd.source_identity = {UINT64_MAX, 0, INT64_MIN};
        record.files = {full, odd};

        const std::string text = record_text(record);
        const auto trash_of = [&](const std::string&) { return trash; };
        const auto back = parse_record(text, destination, '/', trash_of);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->download, record.download);
        EXPECT_FALSE(back->nodes_only);
        ASSERT_EQ(back->files.size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            const RecordedFile& a = record.files[i];
            const RecordedFile& b = back->files[i];
            EXPECT_EQ(b.source, a.source);
            EXPECT_EQ(b.target, a.target);
            EXPECT_EQ(b.staged, a.staged);
            EXPECT_EQ(b.copied, a.copied);
            EXPECT_EQ(b.identity, a.identity);
            EXPECT_EQ(b.source_identity, a.source_identity);
            EXPECT_EQ(b.replaced, a.replaced);
            EXPECT_EQ(b.aside, a.aside);
            EXPECT_EQ(b.trashed, a.trashed);
            EXPECT_EQ(b.trash.how, a.trash.how);
            EXPECT_EQ(b.trash.file, a.trash.file);
            EXPECT_EQ(b.trash.info, a.trash.info);
            EXPECT_EQ(b.trash.original, a.trash.original);
            EXPECT_EQ(b.trash.sent_at, a.trash.sent_at);
        }
        // Names only: no folder is written but the download folder's (and the path the
        // Recycle Bin keeps).
        if (!trash.empty()) {
            EXPECT_EQ(text.find("Zor"), std::string::npos) << text;
        }
        EXPECT_EQ(text.find("/t/"), std::string::npos) << text;
        // A key and its value a line: a line end in a name would otherwise split it.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3 + 10 * 2);
        for (std::size_t cut = 0; cut < text.size(); ++cut)
            EXPECT_FALSE(parse_record(text.substr(0, cut), destination, '/', trash_of))
                << "cut at " << cut;
        EXPECT_FALSE(parse_record(text + "file\n", destination, '/', trash_of));
    }
}

TEST_F(Install, WhileAnotherInstallHoldsTheFolderNothingIsDoneAndItSaysSo)
{
    box.write("download/r.cf5", "A\r\nB\r\n");
    box.write("download/r.bkg", "g");
    box.write("zorvan/r.bkg", "older");
    const auto before = box.snapshot();
    auto held = native_file_system().lock_file(box.folder("zorvan") + std::string(lock_file_name));
    ASSERT_TRUE(held && *held);
    auto r = request("r.cf5");
    r.lock_wait = std::chrono::milliseconds(0);
    const auto refused = run(r);
    EXPECT_EQ(refused.destination_problem, DestinationProblem::busy);
    EXPECT_FALSE(refused.destination_found);
    EXPECT_TRUE(refused.files.empty());
    // The lock file goes with the lock (on Windows nothing else may even read it meanwhile).
    held->reset();
    EXPECT_EQ(box.snapshot(), before);

    // Now the same install runs, and leaves no lock file behind either.
    const auto report = run(r);
    ASSERT_EQ(report.files.size(), 2u);
    for (const auto& file : report.files)
        EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
    EXPECT_EQ(box.snapshot(), (Files{{"zorvan/r.cf5", "P\r\nQ\r\n"}, {"zorvan/r.bkg", "g"}}));
}

// A file that was under the lock file's name before the install was not made by an install,
// which writes no byte into it: it locks as well (a read-only one through a handle that only
// reads) and stays as it was once the install is done, attribute and all.
TEST_F(Install, AFileUnderTheLockFilesNameStaysAfterTheInstall)
{
    const struct {
        const char* bytes;
        bool read_only;
    } cases[] = {{"the user's own bytes", false}, {"the user's own bytes", true}, {"", true}};
    FileSystem& fs = native_file_system();
    const std::string lock = box.path("zorvan/.cfq-lock");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.bytes) + (c.read_only ? ", read-only" : ""));
        box.write("download/r.cf5", "A\r\nB\r\n");
        box.write("zorvan/.cfq-lock", c.bytes);
        if (c.read_only) {
            ASSERT_TRUE(fs.set_read_only(lock, true).ok());
        }
        const auto report = run(request("r.cf5"));
        EXPECT_EQ(report.destination_problem, DestinationProblem::none)
            << report.destination_reason;
        ASSERT_EQ(report.files.size(), 2u);
        EXPECT_EQ(report.files[0].state, FileState::installed) << report.files[0].reason;
        // An empty one may be one an earlier run left on Linux, which has no delete on close,
        // and goes there.
        const bool windows = fs.separator() == '\\';
        Files expected{{"zorvan/r.cf5", "P\r\nQ\r\n"}};
        if (windows || *c.bytes != '\0')
            expected["zorvan/.cfq-lock"] = c.bytes;
        EXPECT_EQ(box.snapshot("zorvan"), expected);
        if (expected.contains("zorvan/.cfq-lock")) {
            const auto still = fs.read_only(lock);
            ASSERT_TRUE(still.ok());
            EXPECT_EQ(*still, c.read_only && windows);
            (void)fs.set_read_only(lock, false);
        }
        std::filesystem::remove(lock);
        std::filesystem::remove(box.path("zorvan/r.cf5"));
    }
}

// Another program puts a file under a companion's name just before the install moves that
// companion there: the install does not replace it, says why, and takes itself back.
TEST_F(Install, AFilePutUnderAFreeNameJustBeforeTheMoveThereStays)
{
    box.write("download/r.cf6", "A\r\nB\r\n");
    box.write("download/r.bkg", "g");
    box.write("download/r.bk6", "6");
    test::FaultyFileSystem fs(native_file_system());
    const std::string target = box.path("zorvan/r.bkg");
    bool put = false;
    fs.fail_if = [&](const char* operation, const std::string& path) {
        if (std::string(operation) == "move" && path == target && !put) {
            box.write("zorvan/r.bkg", "another program's");
            put = true;
        }
        return false;
    };
    const auto report = install(fs, request("r.cf6"));
    ASSERT_TRUE(put);
    ASSERT_EQ(report.files.size(), 3u);
    for (const auto& file : report.files)
        EXPECT_EQ(file.state, FileState::not_installed) << file.name;
    EXPECT_NE(report.files[1].reason.find("another file of that name has been put there meanwhile"),
              std::string::npos)
        << report.files[1].reason;
    EXPECT_EQ(box.snapshot(), (test::Files{{"download/r.cf6", "P\r\nQ\r\n"},
                                           {"download/r.bkg", "g"},
                                           {"download/r.bk6", "6"},
                                           {"zorvan/r.bkg", "another program's"}}));
}

TEST_F(Install, AFileThatCannotBeTakenBackIsNamedWithTheFolderItIsIn)
{
    box.write("download/r.cf6", "A\r\nB\r\n");
    box.write("download/r.bkg", "g");
    box.write("download/r.bk6", "6");
    test::FaultyFileSystem fs(native_file_system());
    const std::string config_target = box.path("zorvan/r.cf6");
    // The config file cannot be put into place, and meanwhile a new r.bkg has come into the
    // download folder, so that the one installed cannot go back there.
    fs.fail_if = [&](const char* operation, const std::string& path) {
        if (std::string(operation) != "move" || path != config_target)
            return false;
        box.write("download/r.bkg", "new g");
        return true;
    };
    const auto report = install(fs, request("r.cf6"));
    ASSERT_EQ(report.files.size(), 3u);
    EXPECT_EQ(report.files[0].state, FileState::not_installed);
    EXPECT_EQ(report.files[1].name, "r.bkg");
    EXPECT_EQ(report.files[1].state, FileState::installed);  // where it is, as it is
    EXPECT_EQ(report.files[2].state, FileState::not_installed);
    ASSERT_EQ(report.left_behind.size(), 1u);
    const std::string& left = report.left_behind.front();
    EXPECT_NE(left.find("\"r.bkg\" could not be put back into \"" + box.folder("download") + "\""),
              std::string::npos)
        << left;
    EXPECT_NE(left.find("it is in \"" + box.folder("zorvan") + "\""), std::string::npos) << left;
    EXPECT_EQ(left.find(".cfq-"), std::string::npos) << left;
    auto files = box.snapshot();
    EXPECT_EQ(files.at("zorvan/r.bkg"), "g");
    EXPECT_EQ(files.at("download/r.bkg"), "new g");
    EXPECT_EQ(files.at("download/r.cf6"), "P\r\nQ\r\n");
    EXPECT_EQ(files.at("download/r.bk6"), "6");
    // The record stays for the next install into the folder. That one cannot give the r.bkg
    // installed its name in the download folder either: the new download keeps it, the earlier
    // one goes to the trash, and the install goes on rather than being refused each time.
    EXPECT_TRUE(files.contains("zorvan/" + std::string(record_name)));
    auto again = request("r.cf6");
    again.program_location.reset();
    again.cartridge_location.reset();
    const auto next = run(again);
    EXPECT_EQ(next.destination_problem, DestinationProblem::none) << next.destination_reason;
    EXPECT_EQ(box.snapshot(), (test::Files{{"zorvan/r.cf6", "P\r\nQ\r\n"},
                                           {"zorvan/r.bkg", "new g"},
                                           {"zorvan/r.bk6", "6"}}));
}

TEST_F(Install, ADownloadFolderWithARecordThatCannotBeReadKeepsItsTemporaryFiles)
{
    // The download folder is the Zorvan folder of an install that a record of another version
    // describes: what that record names is not ours to sweep.
    box.write("download/r.cf5", "A\r\nB\r\n");
    box.write("download/" + std::string(record_name), "cfq install record 99\n...");
    const std::string waiting = "download/" + staged_name("r.bkg", "another download");
    box.write(waiting, "the only copy");
    const auto report = run(request("r.cf5"));
    ASSERT_FALSE(report.files.empty());
    EXPECT_EQ(report.files[0].state, FileState::installed) << report.files[0].reason;
    EXPECT_EQ(box.read(waiting), "the only copy");
}

TEST_F(Install, NothingNoTrashTakesIsDeletedUnaskedAndATrashThatFailsTakesTheInstallBack)
{
    const std::string older = box.path("zorvan/r.bkg");
    const struct {
        const char* title;
        bool trash_takes;  // the trash says beforehand that it takes the older file
        bool trash_works;  // and then does
        bool agreed;       // the user has said it may go for good
        bool installed;
    } cases[] = {
        {"no trash, not asked yet", false, false, false, false},
        {"no trash, agreed", false, false, true, true},
        {"a trash that then fails", true, false, false, false},
        {"a trash that then fails, agreed", true, false, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        box.write("download/r.cf5", "A\r\nB\r\n");
        box.write("download/r.bkg", "g");
        box.write("zorvan/r.bkg", "older");
        test::FaultyFileSystem fs(native_file_system());
        fs.fail_if = [&](const char* operation, const std::string& path) {
            const std::string what = operation;
            return path == older && ((what == "ask the trash about" && !c.trash_takes) ||
                                     (what == "find the trash for" && !c.trash_works));
        };
        auto r = request("r.cf5");
        if (c.agreed)
            r.may_delete = {older};
        const auto before = box.snapshot();
        const auto report = install(fs, r);
        if (!c.trash_takes && !c.agreed) {
            EXPECT_EQ(report.to_delete, std::vector<std::string>{older});
            EXPECT_TRUE(report.files.empty());
            EXPECT_EQ(box.snapshot(), before);  // not even the edits are written
        } else if (c.installed) {
            for (const auto& file : report.files)
                EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
            EXPECT_EQ(box.snapshot(),
                      (Files{{"zorvan/r.cf5", "P\r\nQ\r\n"}, {"zorvan/r.bkg", "g"}}));
        } else {
            for (const auto& file : report.files)
                EXPECT_EQ(file.state, FileState::not_installed) << file.name;
            EXPECT_EQ(box.snapshot(), (Files{{"download/r.cf5", "P\r\nQ\r\n"},
                                             {"download/r.bkg", "g"},
                                             {"zorvan/r.bkg", "older"}}));
        }
        std::filesystem::remove_all(box.path("download"));
        std::filesystem::remove_all(box.path("zorvan"));
        box.make_folder("download");
        box.make_folder("zorvan");
    }
}

// The record is the installer's own note of the install: where it cannot be written, the
// message says so, rather than blaming the config file, and every file stays where it was.
TEST_F(Install, ARecordThatCannotBeWrittenIsNamedAsTheInstallersOwnNote)
{
    const std::string record = box.path("zorvan/" + std::string(record_name));
    // The record is made under a temporary name of its own, then renamed into place.
    const std::string temp = box.path("zorvan/" + temp_name_stem(record_name));
    for (const char* failing : {"create", "replace"}) {
        SCOPED_TRACE(failing);
        box.write("download/r.cf5", "A\r\nB\r\n");
        box.write("download/r.bkg", "g");
        test::FaultyFileSystem fs(native_file_system());
        fs.fail_if = [&](const char* operation, const std::string& path) {
            return std::string(operation) == failing && (path == record || path.starts_with(temp));
        };
        const auto report = install(fs, request("r.cf5"));
        ASSERT_EQ(report.files.size(), 2u);
        EXPECT_EQ(report.files[0].state, FileState::not_installed);
        EXPECT_EQ(report.files[0].reason,
                  "CFQ Installer could not write its own note of the install, \"" +
                      std::string(record_name) + "\", into \"" + box.folder("zorvan") +
                      "\": injected fault");
        EXPECT_EQ(report.files[1].state, FileState::not_installed);
        EXPECT_EQ(box.snapshot(),
                  (Files{{"download/r.cf5", "P\r\nQ\r\n"}, {"download/r.bkg", "g"}}));
    }
}

// An older file no trash takes, which the user agreed to lose, is set aside until the install
// cannot be taken back; where it then cannot be removed, the report says so.
TEST_F(Install, ASetAsideFileThatCannotBeRemovedAfterYesIsReported)
{
    const std::string older = box.path("zorvan/r.bkg");
    box.write("download/r.cf5", "A\r\nB\r\n");
    box.write("download/r.bkg", "g");
    box.write("zorvan/r.bkg", "older");
    test::FaultyFileSystem fs(native_file_system());
    const std::string aside = box.folder("zorvan") + temp_name_stem("r.bkg");
    fs.fail_if = [&](const char* operation, const std::string& path) {
        const std::string what = operation;
        return (path == older && (what == "ask the trash about" || what == "find the trash for")) ||
               (what == "remove" && path.starts_with(aside));
    };
    auto r = request("r.cf5");
    r.may_delete = {older};
    const auto report = install(fs, r);
    ASSERT_EQ(report.files.size(), 2u);
    for (const auto& file : report.files)
        EXPECT_EQ(file.state, FileState::installed) << file.name << ": " << file.reason;
    EXPECT_EQ(report.files[0].replaced_left, "");
    EXPECT_EQ(report.files[1].replaced_left, "injected fault");
    auto files = box.snapshot();
    EXPECT_EQ(files.at("zorvan/r.bkg"), "g");
    EXPECT_EQ(std::ranges::count_if(files, [](const auto& f) { return f.second == "older"; }), 1);
}

}  // namespace
}  // namespace cfq
