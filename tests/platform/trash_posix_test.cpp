// The freedesktop trash on real file systems: the home trash under a scratch XDG_DATA_HOME, a
// second file system's top-level trash, and FAT, which has no hard links.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <regex>

#include "core/install/trash.h"
#include "platform/file_system.h"
#include "support/fat_folder.h"
#include "support/mounts.h"
#include "support/sandbox.h"

namespace cfq {
namespace {

using test::Files;
using test::Sandbox;

// XDG_DATA_HOME pointed at a folder for the length of a test.
class DataHome {
  public:
    explicit DataHome(const std::string& folder)
    {
        if (const char* was = std::getenv("XDG_DATA_HOME"))
            previous_ = was;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~DataHome()
    {
        if (previous_)
            ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    DataHome(const DataHome&) = delete;
    DataHome& operator=(const DataHome&) = delete;

  private:
    std::optional<std::string> previous_;
};

ino_t node_of(const std::string& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// What the trash's info file says, checked to be of the convention's form.
std::string recorded_path(const Sandbox& box, const std::string& info)
{
    const std::string text = box.read(info);
    std::smatch match;
    EXPECT_TRUE(std::regex_match(text, match,
                                 std::regex("\\[Trash Info\\]\nPath=(.*)\nDeletionDate="
                                            "\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\n")))
        << text;
    return match.size() > 1 ? match[1].str() : "";
}

const std::string uid = std::to_string(::getuid());

Result<TrashEntry> trash_file(const std::string& path, bool keep_in_place)
{
    return put_in_trash(native_file_system(), path, keep_in_place);
}

TEST(Trash, TheHomeTrashTakesALinkFirstAndClashingNamesApart)
{
    Sandbox box;
    DataHome home(box.path("data"));
    box.make_folder("download");
    box.make_folder("zorvan");
    box.write("zorvan/a b%.bkg", "old");
    const auto node = node_of(box.path("zorvan/a b%.bkg"));

    const auto linked = trash_file(box.path("zorvan/a b%.bkg"), true);
    ASSERT_TRUE(linked.ok()) << describe(linked.error());
    EXPECT_EQ(linked->how, Trashed::linked);
    EXPECT_EQ(linked->file, box.path("data/Trash/files/a b%.bkg"));
    EXPECT_EQ(linked->info, box.path("data/Trash/info/a b%.bkg.trashinfo"));
    EXPECT_EQ(box.read("zorvan/a b%.bkg"), "old");
    EXPECT_EQ(node_of(box.path("data/Trash/files/a b%.bkg")), node);
    EXPECT_EQ(recorded_path(box, "data/Trash/info/a b%.bkg.trashinfo"),
              box.path("zorvan/a%20b%25.bkg"));

    // A name taken in either part of the trash is not taken again, and nothing there changes.
    box.write("download/a b%.bkg", "second");
    box.write("data/Trash/files/a b%.2.bkg", "stray");
    box.write("data/Trash/info/a b%.3.bkg.trashinfo", "stray");
    const auto before = box.snapshot("data");
    const auto moved = trash_file(box.path("download/a b%.bkg"), false);
    ASSERT_TRUE(moved.ok()) << describe(moved.error());
    EXPECT_EQ(moved->how, Trashed::moved);
    EXPECT_FALSE(box.exists("download/a b%.bkg"));
    auto after = box.snapshot("data");
    EXPECT_EQ(after.at("data/Trash/files/a b%.4.bkg"), "second");
    EXPECT_EQ(recorded_path(box, "data/Trash/info/a b%.4.bkg.trashinfo"),
              box.path("download/a%20b%25.bkg"));
    after.erase("data/Trash/files/a b%.4.bkg");
    after.erase("data/Trash/info/a b%.4.bkg.trashinfo");
    EXPECT_EQ(after, before);

    const auto absent = trash_file(box.path("download/absent"), true);
    ASSERT_FALSE(absent.ok());
    EXPECT_EQ(absent.error().kind, ErrorKind::not_found);
    box.make_folder("download/folder");
    EXPECT_FALSE(trash_file(box.path("download/folder"), true).ok());
}

// The volume's shared trash is used only where it cannot have been made or swapped by another
// user: a real folder of root's with the sticky bit, and every folder on the way the user's own
// and no link; else the user's own .Trash-UID, and where that is not sound either, none.
TEST(Trash, ASecondFileSystemUsesItsOwnTopLevelTrashWhereNoOtherUserCanSwapIt)
{
    Sandbox box;
    DataHome home(box.path("data"));
    box.make_folder("volume");
    auto volume = test::Mount::tmpfs(box.path("volume"), 1 << 20);
    CFQ_REQUIRE_MOUNT(volume);
    const bool root = ::getuid() == 0;
    const uid_t other = 12345;
    auto make = [&](const std::string& folder, mode_t mode) {
        box.make_folder(folder);
        return ::chmod(box.path(folder).c_str(), mode) == 0;
    };
    auto link = [&](const std::string& to, const std::string& at) {
        return ::symlink(box.path(to).c_str(), box.path(at).c_str()) == 0;
    };
    auto owned_by_other = [&](const std::string& folder) {
        return ::chown(box.path(folder).c_str(), other, other) == 0;
    };

    const struct {
        const char* title;
        std::function<bool()> prepare;  // false: cannot be made by this user
        std::string trash;              // within the volume; "" for none
    } cases[] = {
        {"no shared trash", [] { return true; }, ".Trash-" + uid},
        {"a shared trash of root's with the sticky bit",
         [&] { return root && make("volume/.Trash", 01777); }, ".Trash/" + uid},
        {"a shared trash without the sticky bit", [&] { return make("volume/.Trash", 0777); },
         ".Trash-" + uid},
        {"a shared trash with the sticky bit not owned by root",
         [&] { return make("volume/.Trash", 01777) && owned_by_other("volume/.Trash"); },
         ".Trash-" + uid},
        {"a shared trash that is a link",
         [&] {
             return make("volume/elsewhere", 01777) && link("volume/elsewhere", "volume/.Trash");
         },
         ".Trash-" + uid},
        {"a shared trash whose folder of the user is a link",
         [&] {
             return root && make("volume/.Trash", 01777) && make("volume/elsewhere", 0700) &&
                    link("volume/elsewhere", "volume/.Trash/" + uid);
         },
         ".Trash-" + uid},
        {"a .Trash-UID that is a link",
         [&] {
             return make("volume/elsewhere", 0700) &&
                    link("volume/elsewhere", "volume/.Trash-" + uid);
         },
         ""},
        {"a .Trash-UID of another user",
         [&] {
             return make("volume/.Trash-" + uid, 0777) && owned_by_other("volume/.Trash-" + uid);
         },
         ""},
        {"a .Trash-UID whose files folder is a link",
         [&] {
             return make("volume/.Trash-" + uid, 0700) && make("volume/elsewhere", 0700) &&
                    link("volume/elsewhere", "volume/.Trash-" + uid + "/files");
         },
         ""},
    };
    std::string not_run;  // the cases that need root, where it is not
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        for (const std::string& made :
             {std::string(".Trash"), ".Trash-" + uid, std::string("elsewhere")})
            std::filesystem::remove_all(box.path("volume/" + made));
        if (!c.prepare()) {
            not_run += (not_run.empty() ? "\"" : ", \"") + std::string(c.title) + "\"";
            continue;
        }
        box.make_folder("volume/zorvan");
        box.write("volume/zorvan/x.bkg", "old");
        const auto trashed = trash_file(box.path("volume/zorvan/x.bkg"), true);
        EXPECT_EQ(box.read("volume/zorvan/x.bkg"), "old");
        if (box.exists("volume/elsewhere")) {
            EXPECT_EQ(box.snapshot("volume/elsewhere"), Files{}) << "led elsewhere by a link";
        }
        EXPECT_FALSE(box.exists("data/Trash/files/x.bkg"));
        if (c.trash.empty()) {
            EXPECT_FALSE(trashed.ok());
            continue;
        }
        ASSERT_TRUE(trashed.ok()) << describe(trashed.error());
        EXPECT_EQ(trashed->how, Trashed::linked);
        const std::string trash = "volume/" + c.trash;
        EXPECT_EQ(trashed->file, box.path(trash + "/files/x.bkg"));
        EXPECT_EQ(box.read(trash + "/files/x.bkg"), "old");
        EXPECT_EQ(recorded_path(box, trash + "/info/x.bkg.trashinfo"), "zorvan/x.bkg");
        struct stat info {};
        ASSERT_EQ(::lstat(box.path(trash).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
        std::filesystem::remove(box.path("volume/zorvan/x.bkg"));
    }
    // The others ran; the test still counts as skipped, so that no run takes it for whole.
    if (!not_run.empty())
        GTEST_SKIP() << "needs root for " << not_run;
}

// Asked before anything changes: a file on a volume whose top this user may not write has no
// trash, as a file on the home trash's volume or on one with a trash of its own has.
TEST(Trash, SaysBeforehandWhetherItTakesAFile)
{
    Sandbox box;
    DataHome home(box.path("data"));
    box.make_folder("zorvan");
    box.write("zorvan/x.bkg", "old");
    box.make_folder("zorvan/folder");
    box.make_folder("volume");
    auto volume = test::Mount::tmpfs(box.path("volume"), 1 << 20);
    CFQ_REQUIRE_MOUNT(volume);
    box.make_folder("volume/zorvan");
    box.write("volume/zorvan/x.bkg", "old");
    box.make_folder("sealed");
    auto sealed = test::Mount::read_only(box.path("volume"), box.path("sealed"));
    CFQ_REQUIRE_MOUNT(sealed);
    // A bind mount of a folder of the home trash's file system: the trash can only copy there.
    box.write("elsewhere", "what the links lead to");
    for (const std::string folder : {"zorvan", "real/zorvan"}) {
        box.make_folder(folder);
        box.write(folder + "/y.bkg", "old");
        std::filesystem::create_symlink(box.path("elsewhere"), box.path(folder + "/link"));
        ASSERT_EQ(::mkfifo(box.path(folder + "/fifo").c_str(), 0644), 0);
    }
    box.make_folder("bound");
    auto bound = test::Mount::bind(box.path("real"), box.path("bound"));
    CFQ_REQUIRE_MOUNT(bound);

    const struct {
        const char* path;
        bool takes;
    } cases[] = {
        {"zorvan/x.bkg", true},       {"volume/zorvan/x.bkg", true}, {"sealed/zorvan/x.bkg", false},
        {"zorvan/absent", false},     {"zorvan/folder", false},      {"zorvan/link", true},
        {"zorvan/fifo", true},        {"bound/zorvan/y.bkg", true},  {"bound/zorvan/link", false},
        {"bound/zorvan/fifo", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(trash_takes(box.path(c.path)), c.takes);
        const auto trashed = trash_file(box.path(c.path), true);
        EXPECT_EQ(trashed.ok(), c.takes) << (trashed ? "" : describe(trashed.error()));
    }
    EXPECT_EQ(box.read("sealed/zorvan/x.bkg"), "old");
    EXPECT_EQ(box.read("real/zorvan/y.bkg"), "old");
    // What did not go is as it was; what went is in its place too, as a second link or a copy.
    for (const std::string folder : {"zorvan", "real/zorvan"}) {
        EXPECT_TRUE(std::filesystem::is_symlink(box.path(folder + "/link")));
        EXPECT_TRUE(std::filesystem::is_fifo(box.path(folder + "/fifo")));
    }
    EXPECT_TRUE(std::filesystem::is_symlink(box.path("data/Trash/files/link")));
    EXPECT_TRUE(std::filesystem::is_fifo(box.path("data/Trash/files/fifo")));
}

// A home trash on a read-only mount (or one the user may not write) takes nothing, and says so
// beforehand: the file stays as it was.
TEST(Trash, AHomeTrashThatCannotBeWrittenTakesNothing)
{
    Sandbox box;
    box.make_folder("data/Trash/files");
    box.make_folder("data/Trash/info");
    box.make_folder("sealed");
    auto sealed = test::Mount::read_only(box.path("data"), box.path("sealed"));
    CFQ_REQUIRE_MOUNT(sealed);
    DataHome home(box.path("sealed"));
    box.make_folder("zorvan");
    box.write("zorvan/x.bkg", "old");
    EXPECT_FALSE(trash_takes(box.path("zorvan/x.bkg")));
    EXPECT_FALSE(trash_file(box.path("zorvan/x.bkg"), true).ok());
    EXPECT_EQ(box.read("zorvan/x.bkg"), "old");
    EXPECT_EQ(box.snapshot("data"), Files{});
}

// A run stopped once the trash held its second link of the file, while the file was still in
// its place, left an entry for it under the first free name of its time: one in a gap among the
// trash's earlier entries of that name. The next run takes that entry back and gives the file
// an entry of its own, with its own time, instead of adding a second, however many entries of
// the name follow the gap.
TEST(Trash, TakesBackTheEntryAStoppedRunLeftInAGapAmongEarlierOnes)
{
    for (const unsigned later : {1u, 3u, 8u}) {
        SCOPED_TRACE(std::to_string(later) + " earlier entries after the gap");
        Sandbox box;
        DataHome home(box.path("data"));
        box.make_folder("zorvan");
        box.make_folder("data/Trash/files");
        box.make_folder("data/Trash/info");
        const std::string path = box.path("zorvan/x.bkg");
        auto earlier = [&](const std::string& entry) {
            box.write("data/Trash/files/" + entry, "an earlier " + entry);
            box.write("data/Trash/info/" + entry + ".trashinfo",
                      "[Trash Info]\nPath=" + path + "\nDeletionDate=2024-05-01T13:45:00\n");
        };
        earlier("x.bkg");
        for (unsigned n = 3; n < 3 + later; ++n)
            earlier("x." + std::to_string(n) + ".bkg");
        box.write("zorvan/x.bkg", "old");
        // What the stopped run left: its info file and a second link of the file.
        box.write("data/Trash/info/x.2.bkg.trashinfo",
                  "[Trash Info]\nPath=" + path + "\nDeletionDate=2024-05-02T10:00:00\n");
        ASSERT_EQ(::link(path.c_str(), box.path("data/Trash/files/x.2.bkg").c_str()), 0);

        const auto trashed = trash_file(path, true);
        ASSERT_TRUE(trashed.ok()) << describe(trashed.error());
        EXPECT_EQ(trashed->file, box.path("data/Trash/files/x.2.bkg"));
        std::size_t links = 0;
        for (const auto& entry : std::filesystem::directory_iterator(box.path("data/Trash/files")))
            links += node_of(entry.path().string()) == node_of(path);
        EXPECT_EQ(links, 1u);
        EXPECT_EQ(recorded_path(box, "data/Trash/info/x.2.bkg.trashinfo"), path);
        EXPECT_EQ(box.read("data/Trash/info/x.2.bkg.trashinfo").find("2024-05-02T10:00:00"),
                  std::string::npos)
            << "the entry keeps the stopped run's time";
        EXPECT_EQ(box.snapshot("data/Trash/files").size(), 2 + later);
        EXPECT_EQ(box.snapshot("data/Trash/info").size(), 2 + later);
    }
}

// However many entries of one name the trash holds, a file of that name still goes in, under
// a name of its own.
TEST(Trash, TakesAFileWhateverNumberOfEntriesOfItsNameItHolds)
{
    Sandbox box;
    DataHome home(box.path("data"));
    box.make_folder("zorvan");
    box.make_folder("data/Trash/files");
    box.make_folder("data/Trash/info");
    const std::string info =
        "[Trash Info]\nPath=/elsewhere/x.bkg\nDeletionDate=2024-05-01T13:45:00\n";
    box.write("data/Trash/files/x.bkg", "earlier");
    box.write("data/Trash/info/x.bkg.trashinfo", info);
    for (unsigned n = 2; n <= 10000; ++n) {
        const std::string entry = "x." + std::to_string(n) + ".bkg";
        box.write("data/Trash/files/" + entry, "earlier");
        box.write("data/Trash/info/" + entry + ".trashinfo", info);
    }
    box.write("zorvan/x.bkg", "old");
    const auto trashed = trash_file(box.path("zorvan/x.bkg"), false);
    ASSERT_TRUE(trashed.ok()) << describe(trashed.error());
    EXPECT_EQ(trashed->file, box.path("data/Trash/files/x.10001.bkg"));
    EXPECT_EQ(box.read("data/Trash/files/x.10001.bkg"), "old");
    EXPECT_EQ(recorded_path(box, "data/Trash/info/x.10001.bkg.trashinfo"),
              box.path("zorvan/x.bkg"));
    EXPECT_FALSE(box.exists("zorvan/x.bkg"));
}

// The info file's name is the entry's and ".trashinfo": a file whose name leaves no room for
// that is not taken, and says so beforehand; one that fits takes a shorter entry name where a
// number would make it too long.
TEST(Trash, ANameTooLongForItsInfoFileIsNotTakenAndANumberedOneIsCut)
{
    Sandbox box;
    DataHome home(box.path("data"));
    box.make_folder("zorvan");
    const std::string longest(255 - 4, 'x');
    const std::string fits(255 - 10 - 4, 'y');
    const std::string too_long(fits + "z");
    for (const std::string& stem : {longest, fits, too_long})
        box.write("zorvan/" + stem + ".bkg", "old " + stem.substr(0, 1));
    for (const std::string& stem : {longest, too_long}) {
        SCOPED_TRACE(stem.size());
        EXPECT_FALSE(trash_takes(box.path("zorvan/" + stem + ".bkg")));
        EXPECT_FALSE(trash_file(box.path("zorvan/" + stem + ".bkg"), false).ok());
        EXPECT_TRUE(box.exists("zorvan/" + stem + ".bkg"));
    }
    EXPECT_TRUE(trash_takes(box.path("zorvan/" + fits + ".bkg")));
    const auto first = trash_file(box.path("zorvan/" + fits + ".bkg"), false);
    ASSERT_TRUE(first.ok()) << describe(first.error());
    EXPECT_EQ(first->file, box.path("data/Trash/files/" + fits + ".bkg"));
    // A second file of that name takes a number, for which the stem gives way.
    box.write("zorvan/" + fits + ".bkg", "second");
    const auto second = trash_file(box.path("zorvan/" + fits + ".bkg"), false);
    ASSERT_TRUE(second.ok()) << describe(second.error());
    const std::string cut = fits.substr(0, fits.size() - 2) + ".2.bkg";
    EXPECT_EQ(second->file, box.path("data/Trash/files/" + cut));
    EXPECT_EQ(box.read("data/Trash/files/" + cut), "second");
    EXPECT_EQ(recorded_path(box, "data/Trash/info/" + cut + ".trashinfo"),
              box.path("zorvan/" + fits + ".bkg"));
}

// FAT has no hard links, and its rename between two folders is two steps that a power cut can
// split: the trash takes a copy, and the file leaves its place only where it is to.
TEST(Trash, WithoutHardLinksOrAtomicMovesTheTrashTakesACopy)
{
    Sandbox box;
    DataHome home(box.path("data"));
    box.make_folder("stick");
    test::FatFolder fat(box.path("stick.img"), box.path("stick"), 4096);
    CFQ_REQUIRE_FAT(fat);
    box.make_folder("stick/zorvan");
    const std::string trash = "stick/.Trash-" + uid;
    for (const bool keep_in_place : {true, false}) {
        SCOPED_TRACE(keep_in_place ? "kept in place" : "moved");
        std::filesystem::remove_all(box.path(trash));
        box.write("stick/zorvan/x.bkg", "old");
        const auto trashed = trash_file(box.path("stick/zorvan/x.bkg"), keep_in_place);
        ASSERT_TRUE(trashed.ok()) << describe(trashed.error());
        EXPECT_EQ(trashed->how, keep_in_place ? Trashed::copied : Trashed::moved);
        EXPECT_EQ(trashed->file, box.path(trash + "/files/x.bkg"));
        Files expected{
            {trash + "/files/x.bkg", "old"},
            {trash + "/info/x.bkg.trashinfo", box.read(trash + "/info/x.bkg.trashinfo")}};
        if (keep_in_place)
            expected["stick/zorvan/x.bkg"] = "old";
        EXPECT_EQ(box.snapshot("stick"), expected);
        EXPECT_EQ(recorded_path(box, trash + "/info/x.bkg.trashinfo"), "zorvan/x.bkg");
        std::filesystem::remove(box.path("stick/zorvan/x.bkg"));
    }
}

}  // namespace
}  // namespace cfq
