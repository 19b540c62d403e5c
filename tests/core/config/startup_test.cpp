// Start-up in real folders: which file is picked, the preview, and every way it fails.
#include "core/config/startup.h"

#include <gtest/gtest.h>

#include "support/faulty_file_system.h"
#include "support/sandbox.h"
#include "support/startup.h"

namespace cfq {
namespace {

using test::failure_in;
using test::preview_in;
using test::Sandbox;

// Names are compared with letters folded to lower case: "_" (0x5F) comes before "a" (0x61), so
// "_.cfq" precedes "A.cfq", which folding to upper case (0x41) would turn round. Names equal after
// folding are settled by their bytes, so "A.cfq" precedes "a.cfq" and two different names never
// tie. Bytes count as unsigned: as a signed char, 0xE9 would be negative and sort before "z".
TEST(NameOrder, FoldsAsciiLettersThenFallsBackToBytes)
{
    const struct {
        const char* a;
        const char* b;
        bool before;
    } cases[] = {
        {"a.cfq", "B.cfq", true},  {"B.cfq", "a.cfq", false}, {"A.cfq", "a.cfq", true},
        {"a.cfq", "A.cfq", false}, {"_.cfq", "A.cfq", true},  {"ab", "abc", true},
        {"abc", "ab", false},      {"x", "x", false},         {"\xe9", "z", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_before(c.a, c.b), c.before) << c.a << " " << c.b;
}

TEST(PickConfigFile, TakesTheFirstVisibleRegularConfigFile)
{
    // The list is deliberately out of order, so the pick has to come from the name order and not
    // from the position. ".alpha.cfq" is hidden, "alpha.cf5" is not a regular file and
    // "aardvark.txt" has the wrong ending. "Beta.cf6" and "beta.cf6" are then equal once folded,
    // and the smaller byte "B" decides.
    const std::vector<FolderEntry> entries = {
        {"zeta.cfq", true, false},     {".alpha.cfq", true, true},  {"Beta.cf6", true, false},
        {"aardvark.txt", true, false}, {"alpha.cf5", false, false}, {"beta.cf6", true, false},
    };
    EXPECT_EQ(pick_config_file(entries), "Beta.cf6");
    EXPECT_EQ(pick_config_file({{"x.cfq", true, true}, {"y.cfq", false, false}}), std::nullopt);
    EXPECT_EQ(pick_config_file({}), std::nullopt);
}

TEST(Startup, PreviewsTheFirstConfigFileAndLeavesTheOthers)
{
    Sandbox box;
    box.write("b.cfq", "B1\r\nB2\r\n");
    // The three endings have no rank among themselves: "A.cf6" wins by its name alone, and only if
    // case is folded in a way that keeps "A" before "b". Both items stand on one line here, parted
    // by a comma, so "rest" belongs to neither.
    box.write("A.cf6", "C:\\Zorvan\\run.exe,C:\\Carts\\one.bin\r\nrest\r\n");
    box.write("c.cf5", "C1\r\nC2\r\n");
    box.write("a.txt", "T1\r\nT2\r\n");
    const auto before = box.snapshot();

    const auto preview = preview_in(box);
    EXPECT_EQ(preview.source_folder, box.path());
    EXPECT_EQ(preview.file_name, "A.cf6");
    EXPECT_EQ(preview.program_location, "C:\\Zorvan\\run.exe");
    EXPECT_EQ(preview.cartridge_location, "C:\\Carts\\one.bin");
    EXPECT_TRUE(preview.program_location_shown);
    EXPECT_TRUE(preview.cartridge_location_shown);
    EXPECT_EQ(box.snapshot(), before);
}

// An empty item is still an item: start-up succeeds and only the flag says there is nothing to
// show. The last case has no line end, yet its second pair of quotes counts as an item, whereas a
// file that stops after blanks has none.
TEST(Startup, AnEmptyItemIsNotShown)
{
    const struct {
        const char* bytes;
        bool program_shown;
        bool cartridge_shown;
    } cases[] = {
        {"\r\nB\r\n", false, true},
        {"A\r\n\r\n", true, false},
        {",\r\n", false, false},
        {"\"\",\"\"", false, false},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.write("x.cfq", c.bytes);
        const auto preview = preview_in(box);
        EXPECT_EQ(preview.program_location_shown, c.program_shown) << c.bytes;
        EXPECT_EQ(preview.cartridge_location_shown, c.cartridge_shown) << c.bytes;
    }
}

// Spans are half-open byte offsets into head, counted from the start of the file with any
// byte-order mark included. In the second case the mark takes bytes 0 to 2, the quoted text with
// its trailing " x" takes 3 to 10, and CR LF takes 11 and 12, giving {3, 11} and {13, 14}. The
// span thus covers quotes and junk that program_location leaves out. The head ends with the line
// end that closes the second item.
TEST(Startup, RecordsWhereTheItemsStandAndTheFileEncoding)
{
    const struct {
        std::string bytes;
        unsigned code_page;
        std::string program;
        std::string head;
        ItemSpan program_span;
        ItemSpan cartridge_span;
        Encoding encoding;
    } cases[] = {
        {"A,B\r\nSpeed=3\r\n", 0, "A", "A,B\r\n", {0, 1}, {2, 3}, {Encoding::Kind::utf8, 0}},
        {"\xEF\xBB\xBF\"C:\\a\" x\r\nB",
         0,
         "C:\\a",
         "\xEF\xBB\xBF\"C:\\a\" x\r\nB",
         {3, 11},
         {13, 14},
         {Encoding::Kind::utf8, 0}},
        {"J\xe4ger\r\nB\r\nJ\xc3\xa4ger\r\n",
         0,
         "J\xe4ger",
         "J\xe4ger\r\nB\r\n",
         {0, 5},
         {7, 8},
         {Encoding::Kind::windows_1252, 0}},
        // Only what start-up reads tells the encoding.
        {"A\r\nB\r\nJ\xe4ger\r\n", 0, "A", "A\r\nB\r\n", {0, 1}, {3, 4}, {Encoding::Kind::utf8, 0}},
        {"J\xe4ger\r\nB\r\n",
         65001,
         "J\xe4ger",
         "J\xe4ger\r\nB\r\n",
         {0, 5},
         {7, 8},
         {Encoding::Kind::windows_1252, 0}},
        {"J\xe4ger\r\nB\r\n",
         1250,
         "J\xe4ger",
         "J\xe4ger\r\nB\r\n",
         {0, 5},
         {7, 8},
         {Encoding::Kind::code_page, 1250}},
    };
    for (const auto& c : cases) {
        Sandbox box;
        box.write("x.cfq", c.bytes);
        // start_up is passed no folder and works in the current one, so the sandbox has to be made
        // current before the call. The object needs a name to last until the end of the pass.
        test::InFolder here(box.root());
        // Code page 0 and 65001 leave the choice to the bytes of the head, so a stray 0xE4 gives
        // Windows-1252 in both cases. With 1250 the code page itself is recorded.
        auto result = start_up(native_file_system(), c.code_page);
        ASSERT_TRUE(std::holds_alternative<ConfigPreview>(result)) << c.bytes;
        const auto& preview = std::get<ConfigPreview>(result);
        EXPECT_EQ(preview.program_location, c.program);
        EXPECT_EQ(preview.head.bytes, c.head);
        EXPECT_EQ(preview.head.program, c.program_span) << c.bytes;
        EXPECT_EQ(preview.head.cartridge, c.cartridge_span) << c.bytes;
        EXPECT_EQ(preview.head.encoding, c.encoding) << c.bytes;
    }
}

TEST(Startup, FailsClearlyAndChangesNothing)
{
    // Contents with NULs are built with an explicit length, because a plain literal would end at
    // its first NUL. The kinds are kept apart by where the NULs stand: one in every other byte
    // means UTF-16, while "A" followed by three in a row means not text. The six-byte case holds
    // one item only, yet the encoding is what gets reported, not the missing entry.
    const struct {
        std::map<std::string, std::string> files;
        std::string says;
    } cases[] = {
        {{}, "No config file (*.cfq, *.cf5, *.cf6) was found in "},
        {{{"notes.txt", "A\r\nB\r\n"}, {"x.cfq.bak", "A\r\nB\r\n"}}, "No config file"},
        {{{".hidden.cfq", "A\r\nB\r\n"}}, "No config file"},
        {{{"x.cfq", "only one\r\n"}}, "x.cfq holds fewer than two entries"},
        {{{"x.cfq", ""}}, "x.cfq holds fewer than two entries"},
        {{{"x.cfq", std::string(40000, 'x') + "\r\nB"}}, "longer than 32,767 bytes"},
        // Read as 8-bit items and written back, a UTF-16 file would be ruined.
        {{{"x.cfq", std::string("\xFF\xFE"
                                "C\0:\0\\\0a\0\r\0\n\0B\0\r\0\n\0",
                                18)}},
         "x.cfq is saved as Unicode (UTF-16)"},
        {{{"x.cfq", std::string("\xFE\xFF\0C\0,\0B", 8)}}, "saved as Unicode (UTF-16)"},
        {{{"x.cfq", "\xEF\xBB\xBF"
                    "A\r\n"}},
         "x.cfq holds fewer than two entries"},
        // Without a byte-order mark UTF-16 is told by its NULs in every other byte.
        {{{"x.cfq", std::string("C\0:\0\\\0a\0\r\0\n\0B\0\r\0\n\0", 16)}},
         "x.cfq is saved as Unicode (UTF-16) without a byte-order mark"},
        {{{"x.cfq", std::string("\0C\0:\0\\\0a\0,\0B\0\r\0\n", 16)}},
         "x.cfq is saved as Unicode (UTF-16) without a byte-order mark"},
        {{{"x.cfq", std::string("\0C\0\r\0\n", 6)}}, "without a byte-order mark"},
        // A NUL anywhere in the two items: not text, whatever else it holds.
        {{{"x.cfq", std::string("C:\\run.exe\r\nC:\\a\0b.bin\r\n", 24)}},
         "x.cfq is not a text file (it holds NUL bytes)"},
        {{{"x.cfq", std::string("\x7f"
                                "ELF\2\1\1\0\0\0\0\0\0\0\0\0\3\0>\0",
                                20)}},
         "x.cfq is not a text file"},
        {{{"x.cfq", std::string("A\0\0\0\r\nB\r\n", 9)}}, "x.cfq is not a text file"},
    };
    for (const auto& c : cases) {
        Sandbox box;
        for (const auto& [name, bytes] : c.files)
            box.write(name, bytes);
        const auto description = failure_in(box);
        EXPECT_NE(description.find(c.says), std::string::npos) << description;
        // Whatever the cause, the message must also name the folder, since the user may not know
        // which one was searched.
        EXPECT_NE(description.find(box.path()), std::string::npos) << description;
        EXPECT_EQ(box.snapshot(), c.files);
    }
}

// The number is the position of the file system call within one start: finding the current folder,
// listing it, opening the file, reading it. A new call placed before one of these shifts the
// numbers, and the table must follow.
TEST(Startup, ReportsEachFailingFileSystemCall)
{
    Sandbox box;
    box.write("x.cfq", "A\r\nB\r\n");
    const struct {
        std::size_t call;
        const char* says;
    } cases[] = {
        {1, "The current folder could not be found: injected fault."},
        {2, "could not be read: injected fault."},
        {3, "x.cfq could not be opened: injected fault."},
        {4, "x.cfq could not be read: injected fault."},
    };
    for (const auto& c : cases) {
        // A fresh wrapper for each case starts the count of calls at one again.
        test::FaultyFileSystem fs(native_file_system());
        fs.fail_at(c.call);
        const auto description = failure_in(box, fs);
        EXPECT_NE(description.find(c.says), std::string::npos) << description;
    }
    EXPECT_EQ(box.snapshot(), (std::map<std::string, std::string>{{"x.cfq", "A\r\nB\r\n"}}));
}

TEST(Startup, ReadsOnlyAsFarAsTheTwoItems)
{
    constexpr std::uintmax_t gib = std::uintmax_t{1} << 30;
    Sandbox box;
    box.write("huge.cfq", "C:\\Zorvan\\run.exe\r\nC:\\Carts\\a.bin\r\n");
    // Growing the file fills it with NULs after the two items. They are neither read nor held
    // against the file, because start-up stops at the end of the second item.
    std::filesystem::resize_file(box.path("huge.cfq"), gib);  // sparse: costs no disk
    test::FaultyFileSystem fs(native_file_system());
    const auto preview = preview_in(box, fs);
    EXPECT_EQ(preview.cartridge_location, "C:\\Carts\\a.bin");
    EXPECT_LT(fs.bytes_read(), std::size_t{64 * 1024});

    Sandbox binary;
    binary.write("blob.cfq", "");
    // A gibibyte of NULs has no comma or line end, so looking for the end of the first item would
    // read the whole file. The item limit stops it early, and that is why the message speaks of
    // length and not of NUL bytes.
    std::filesystem::resize_file(binary.path("blob.cfq"), gib);
    test::FaultyFileSystem counted(native_file_system());
    EXPECT_NE(failure_in(binary, counted).find("longer than 32,767 bytes"), std::string::npos);
    EXPECT_LT(counted.bytes_read(), std::size_t{64 * 1024});
}

}  // namespace
}  // namespace cfq
