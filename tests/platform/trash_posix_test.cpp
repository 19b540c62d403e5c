// The freedesktop trash on real file systems: the home trash under a scratch XDG_DATA_HOME, a
// second file system's top-level trash, and FAT, which has no hard links.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <regex>

#include "core/trash.h"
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

TEST(Trash, ASecondFileSystemUsesItsOwnTopLevelTrash)
{
    Sandbox box;
    DataHome home(box.path("data"));
    box.make_folder("volume");
    auto volume = test::Mount::tmpfs(box.path("volume"), 1 << 20);
    CFQ_REQUIRE_MOUNT(volume);

    const struct {
        const char* title;
        std::function<void()> prepare;
        std::string trash;  // within the volume
    } cases[] = {
        {"no shared trash", [] {}, ".Trash-" + uid},
        {"a shared trash with the sticky bit",
         [&] {
             box.make_folder("volume/.Trash");
             ::chmod(box.path("volume/.Trash").c_str(), 01777);
         },
         ".Trash/" + uid},
        {"a shared trash without the sticky bit", [&] { box.make_folder("volume/.Trash"); },
         ".Trash-" + uid},
        {"a shared trash that is a link",
         [&] {
             box.make_folder("volume/sticky");
             ::chmod(box.path("volume/sticky").c_str(), 01777);
             ASSERT_EQ(::symlink("sticky", box.path("volume/.Trash").c_str()), 0);
         },
         ".Trash-" + uid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        std::filesystem::remove_all(box.path("volume/.Trash"));
        std::filesystem::remove_all(box.path("volume/.Trash-" + uid));
        std::filesystem::remove_all(box.path("volume/sticky"));
        c.prepare();
        box.make_folder("volume/zorvan");
        box.write("volume/zorvan/x.bkg", "old");
        const auto trashed = trash_file(box.path("volume/zorvan/x.bkg"), true);
        ASSERT_TRUE(trashed.ok()) << describe(trashed.error());
        EXPECT_EQ(trashed->how, Trashed::linked);
        const std::string trash = "volume/" + c.trash;
        EXPECT_EQ(box.read(trash + "/files/x.bkg"), "old");
        EXPECT_EQ(recorded_path(box, trash + "/info/x.bkg.trashinfo"), "zorvan/x.bkg");
        EXPECT_FALSE(box.exists("data/Trash/files/x.bkg"));
        struct stat info {};
        ASSERT_EQ(::lstat(box.path(trash).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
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
