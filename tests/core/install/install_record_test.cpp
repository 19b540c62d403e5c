// The rules a record read back is held to, one broken at a time, in the record's format and in
// both forms of the format earlier builds wrote: a record that breaks one is not read at all.
#include <gtest/gtest.h>

#include <string>

#include "core/install/install_record.h"
#include "platform/temp_name.h"

namespace cfq {
namespace {

const std::string destination = "/z/";
const std::string trash = "/t";

// Reads the text against a fixed destination and separator and without a file system, so none of
// the paths need exist. The callback ignores the path it is asked about and answers with one trash
// folder; a test that needs a different answer passes its own.
std::optional<Record> parsed(const std::string& text, const std::string& trash_folder = trash)
{
    return parse_record(text, destination, '/', [&](const std::string&) { return trash_folder; });
}

// The key is fixed, so that the name put into a record and the one a test looks for later agree.
// The name is made for r.bkg: one made for s.bkg is refused below.
std::string staged_bkg() { return staged_name("r.bkg", "key"); }

// A companion staged by a rename that replaces a file the trash has as a second link, then the
// config file, which moves straight into its place.
std::string valid()
{
    // The two characters \e stand for an empty value and a lone - for nothing recorded, so the
    // config file has no staged name and replaces nothing. The companion's identity equals its
    // source-identity, since a rename keeps the file. The cases below search this text for exact
    // lines, so a change of wording or order here has to be made there too.
    return "cfq install record 2\n"
           "download /d/\n"
           "file\n"
           "target r.bkg\n"
           "source r.bkg\n"
           "staged " +
           staged_bkg() +
           "\n"
           "copied 0\n"
           "identity 1 2 3\n"
           "source-identity 1 2 3\n"
           "replaced 4 5 6\n"
           "aside \\e\n"
           "trash linked r.bkg\n"
           "file\n"
           "target r.cf6\n"
           "source r.cf6\n"
           "staged \\e\n"
           "copied 0\n"
           "identity 7 8 9\n"
           "source-identity 7 8 9\n"
           "replaced -\n"
           "aside \\e\n"
           "trash -\n"
           "end\n";
}

// The same install as an earlier build wrote it: full paths, device and node.
std::string valid_1(const std::string& trash_line)
{
    // Here source stands before target, an identity has two numbers with the node second, and
    // there is no source-identity line. The trash line is put in as given: - for a file with no
    // trash entry, or three or five words.
    return "cfq install record 1\n"
           "download /d/\n"
           "file\n"
           "source /d/r.bkg\n"
           "target /z/r.bkg\n"
           "staged /z/" +
           staged_bkg() +
           "\n"
           "copied 0\n"
           "identity 64769 2\n"
           "replaced 64769 4\n"
           "aside \\e\n"
           "trash " +
           trash_line +
           "\n"
           "file\n"
           "source /d/r.cf6\n"
           "target /z/r.cf6\n"
           "staged \\e\n"
           "copied 0\n"
           "identity 64769 7\n"
           "replaced -\n"
           "aside \\e\n"
           "trash -\n"
           "end\n";
}

// Makes one change to a copy of a record. Only the first match is replaced: "copied 0" changes the
// companion's entry, and a case meant for the config file has to search for text that only its
// entry holds, such as "identity 7 8 9".
std::string with(std::string text, const std::string& from, const std::string& to)
{
    const auto at = text.find(from);
    // Without this, a text that is not found would leave the record unchanged; a case that no
    // longer fits the record stops the test with the missing text named.
    if (at == std::string::npos)
        throw std::logic_error("no \"" + from + "\" in the record");
    return text.replace(at, from.size(), to);
}

TEST(InstallRecordRules, ARecordOfTheInstallersOwnIsReadAsNamesInTheFoldersOfTheInstall)
{
    const auto record = parsed(valid());
    ASSERT_TRUE(record);
    ASSERT_EQ(record->files.size(), 2u);
    const RecordedFile& companion = record->files[0];
    EXPECT_EQ(companion.source, "/d/r.bkg");
    EXPECT_EQ(companion.target, "/z/r.bkg");
    EXPECT_EQ(companion.staged, "/z/" + staged_bkg());
    EXPECT_EQ(companion.identity, (FileIdentity{1, 2, 3}));
    EXPECT_EQ(companion.replaced, (FileIdentity{4, 5, 6}));
    // One word, r.bkg, gives both paths: the file under files and its description under info, with
    // .trashinfo added to the whole name.
    EXPECT_EQ(companion.trash.file, "/t/files/r.bkg");
    EXPECT_EQ(companion.trash.info, "/t/info/r.bkg.trashinfo");
    EXPECT_EQ(record->files[1].target, "/z/r.cf6");
    EXPECT_FALSE(record->nodes_only);
}

// Each form an earlier build wrote, a trash line of three words and one of five, into the same
// structure: the node alone is known of each identity, and the trash's paths are the ones its
// own rule gives.
TEST(InstallRecordRules, BothFormsOfTheEarlierFormatAreReadIntoTheSameRecord)
{
    // The five words are the three with \e and 0 added, and both must give the same paths. The
    // entry is r.2.bkg, not r.bkg: a numbered name is accepted for the target r.bkg, with the info
    // file carrying the same number.
    const struct {
        const char* title;
        std::string trash_line;
    } forms[] = {
        {"three words", "linked /t/files/r.2.bkg /t/info/r.2.bkg.trashinfo"},
        {"five words", "linked /t/files/r.2.bkg /t/info/r.2.bkg.trashinfo \\e 0"},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.title);
        const auto record = parsed(valid_1(form.trash_line));
        ASSERT_TRUE(record);
        EXPECT_TRUE(record->nodes_only);
        ASSERT_EQ(record->files.size(), 2u);
        const RecordedFile& companion = record->files[0];
        EXPECT_EQ(companion.source, "/d/r.bkg");
        EXPECT_EQ(companion.target, "/z/r.bkg");
        EXPECT_EQ(companion.staged, "/z/" + staged_bkg());
        // Of "identity 64769 2" only the second number is checked, as the node.
        EXPECT_EQ(companion.identity.node, 2u);
        ASSERT_TRUE(companion.replaced);
        EXPECT_EQ(companion.replaced->node, 4u);
        EXPECT_TRUE(companion.trashed);
        EXPECT_EQ(companion.trash.how, Trashed::linked);
        EXPECT_EQ(companion.trash.file, "/t/files/r.2.bkg");
        EXPECT_EQ(companion.trash.info, "/t/info/r.2.bkg.trashinfo");
        // The device number is no part of what is compared.
        Record other = *record;
        // Nodes 2 and 2 match although the two 99s stand nowhere in the record; node 3 against 2,
        // on the next line, does not.
        EXPECT_TRUE(same_file(other, FileIdentity{2, 99, 99}, companion.identity));
        EXPECT_FALSE(same_file(other, FileIdentity{3, 0, 0}, companion.identity));
    }
    // The Recycle Bin's item, which an earlier build kept in the five words.
    const auto bin = parsed(valid_1("moved \\e \\e /z/r.bkg 134105472000000000"), "");
    ASSERT_TRUE(bin);
    // Both \e words are read as empty, so no file in a trash folder is named. The last word is
    // kept as sent_at, digit for digit.
    EXPECT_TRUE(bin->files[0].trash.file.empty());
    EXPECT_EQ(bin->files[0].trash.sent_at, 134105472000000000);
}

TEST(InstallRecordRules, ARecordThatBreaksAnyRuleIsNotReadAtAll)
{
    // Holds the whole line with its newline, so that a case swaps the complete name and nothing of
    // the old one is left behind.
    const std::string staged = "staged " + staged_bkg() + "\n";
    // Where a case changes target and source together, they keep the same name, so that a mismatch
    // of the two is not what gets the record refused. The entry r.1.bkg is refused though r.2.bkg
    // is read above: numbers start at 2 and have no leading zero. The NUL is added as a string of
    // one character, because in a plain literal it would end the text.
    const struct {
        const char* rule;
        std::string text;
    } cases[] = {
        {"a download folder that is not a full path", with(valid(), "download /d/", "download d/")},
        {"a download folder with a step up", with(valid(), "download /d/", "download /d/../h/")},
        {"a download folder not ending in its separator",
         with(valid(), "download /d/", "download /d")},
        {"a target with a step up", with(valid(), "target r.bkg", "target ../h/.bashrc")},
        {"a target that is a path", with(valid(), "target r.bkg", "target /h/.bashrc")},
        {"a target that is no companion", with(valid(), "target r.bkg", "target .bashrc")},
        {"a config file of no config name",
         with(valid(), "target r.cf6\nsource r.cf6", "target r.txt\nsource r.txt")},
        {"a companion of another config file",
         with(valid(), "target r.bkg\nsource r.bkg", "target s.bkg\nsource s.bkg")},
        {"a config file's target with a step up",
         with(valid(), "target r.cf6\nsource r.cf6", "target ../h/r.cf6\nsource ../h/r.cf6")},
        {"a config file alone with a step up",
         "cfq install record 2\ndownload /d/\nfile\ntarget ../h/r.cf6\nsource ../h/r.cf6\n"
         "staged \\e\ncopied 0\nidentity 1 1 1\nsource-identity 1 1 1\nreplaced -\n"
         "aside \\e\ntrash -\nend\n"},
        {"a config file alone by a full path",
         "cfq install record 2\ndownload /d/\nfile\ntarget /h/r.cf6\nsource /h/r.cf6\n"
         "staged \\e\ncopied 0\nidentity 1 1 1\nsource-identity 1 1 1\nreplaced -\n"
         "aside \\e\ntrash -\nend\n"},
        {"a companion of no companion's name",
         with(valid(), "file\ntarget r.cf6",
              "file\ntarget notes.txt\nsource notes.txt\nstaged \\e\ncopied 0\n"
              "identity 1 1 1\nsource-identity 1 1 1\nreplaced -\naside \\e\ntrash -\n"
              "file\ntarget r.cf6")},
        {"a source with a step up", with(valid(), "source r.bkg", "source ../h/.bashrc")},
        {"a source that is a path", with(valid(), "source r.bkg", "source /h/.bashrc")},
        {"a source of another name", with(valid(), "source r.bkg", "source notes.bkg")},
        {"the config file's source in other letters",
         with(valid(), "source r.cf6", "source R.cf6")},
        {"a staged name with a step up", with(valid(), staged, "staged ../h/.bashrc\n")},
        {"a staged name that is a path", with(valid(), staged, "staged /h/.bashrc\n")},
        {"a staged name of the user's", with(valid(), staged, "staged notes.txt\n")},
        {"a staged name of another target's form",
         with(valid(), staged, "staged " + staged_name("s.bkg", "key") + "\n")},
        {"a staged name \".\"", with(valid(), staged, "staged .\n")},
        {"a staged name \"..\"", with(valid(), staged, "staged ..\n")},
        {"a staged name with a NUL",
         with(valid(), staged, "staged " + staged_bkg() + std::string(1, '\0') + "\n")},
        {"a copy with no staged name",
         with(valid(), "staged \\e\ncopied 0", "staged \\e\ncopied 1")},
        {"a set-aside name of the user's",
         with(valid(), "aside \\e\ntrash linked", "aside notes.txt\ntrash linked")},
        {"a set-aside file that replaces nothing",
         with(valid(), "replaced -\naside \\e", "replaced -\naside " + former_name("r.cf6"))},
        {"a trash entry with a step up",
         with(valid(), "trash linked r.bkg", "trash linked ../../h/a")},
        {"a trash entry that is a path", with(valid(), "trash linked r.bkg", "trash linked /h/a")},
        {"a trash entry of another name",
         with(valid(), "trash linked r.bkg", "trash linked a.bkg")},
        {"a trash entry numbered 1", with(valid(), "trash linked r.bkg", "trash linked r.1.bkg")},
        {"a trash entry numbered with a zero",
         with(valid(), "trash linked r.bkg", "trash linked r.02.bkg")},
        {"a trash entry of an unknown kind",
         with(valid(), "trash linked r.bkg", "trash eaten r.bkg")},
        {"the Recycle Bin where the trash is a folder",
         with(valid(), "trash linked r.bkg", "trash shell /z/r.bkg 1")},
        {"a trash entry of a file that replaces nothing",
         with(valid(), "replaced 4 5 6", "replaced -")},
        {"copied as a word", with(valid(), "copied 0", "copied yes")},
        {"copied as another number", with(valid(), "copied 0", "copied 2")},
        {"an identity of two numbers", with(valid(), "identity 7 8 9", "identity 7 8")},
        {"an identity of a word", with(valid(), "identity 7 8 9", "identity 7 8 x")},
        {"a source identity missing", with(valid(), "source-identity 7 8 9\n", "")},
        {"an unknown key", with(valid(), "copied 0\n", "copied 0\nowner 0\n")},
        {"a key twice", with(valid(), "copied 0\n", "copied 0\ncopied 0\n")},
        {"a companion twice", with(valid(), "file\ntarget r.cf6",
                                   "file\ntarget r.bkg\nsource r.bkg\nstaged \\e\ncopied 0\n"
                                   "identity 1 1 1\nsource-identity 1 1 1\nreplaced -\n"
                                   "aside \\e\ntrash -\nfile\ntarget r.cf6")},
        {"another version", with(valid(), "record 2", "record 3")},
        {"an earlier build's source elsewhere",
         with(valid_1("-"), "source /d/r.bkg", "source /h/.bashrc")},
        {"an earlier build's target elsewhere",
         with(valid_1("-"), "target /z/r.bkg", "target /z/../h/.bashrc")},
        {"an earlier build's staged file elsewhere",
         with(valid_1("-"), "staged /z/" + staged_bkg(), "staged /h/.bashrc")},
        {"an earlier build's trash line naming files elsewhere", valid_1("moved /h/a /h/b")},
        {"an earlier build's trash line outside the trash's folder",
         valid_1("linked /h/files/r.bkg /h/info/r.bkg.trashinfo")},
        {"an earlier build's trash line of a file and another's info",
         valid_1("linked /t/files/r.bkg /t/info/r.2.bkg.trashinfo")},
        {"an earlier build's copied as a word", with(valid_1("-"), "copied 0", "copied yes")},
    };
    // Both starting records have to be read before the loop means anything: were one refused for
    // some reason of its own, the cases made from it would pass without their rules being tried.
    ASSERT_TRUE(parsed(valid()));
    ASSERT_TRUE(parsed(valid_1("-")));
    // The loop goes on after a failure, which prints the rule and the full text of the record that
    // was read in spite of it.
    for (const auto& c : cases)
        EXPECT_FALSE(parsed(c.text)) << c.rule << ":\n" << c.text;
}

}  // namespace
}  // namespace cfq
