// Config file names, kinds, the item reader, the line reader and the line writer, on real files.
#include "core/config_file.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace cfq {
namespace {

using test::Sandbox;

TEST(ConfigName, MatchesTheThreeEndingsInAnyCase)
{
    // The dot is required but nothing need stand before it: ".cfq" matches and "gamecfq" does not.
    const struct {
        const char* name;
        bool config;
    } cases[] = {
        {"game.cfq", true},   {"GAME.CFQ", true},  {"game.Cf5", true},      {"a.b.cf6", true},
        {".cfq", true},       {"game.cf7", false}, {"game.cfq.txt", false}, {"gamecfq", false},
        {"game.cfqx", false}, {"game.bkg", false}, {"game.cf", false},      {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_config_name(c.name), c.config) << c.name;
}

// A semicolon parts the patterns and one match is enough. "?" stands for exactly one character,
// letters match in either case, and the pattern must use up the whole name, so "abcd" fails "a?c".
// In "*a*b*" the order counts: "xxbxxaxx" has both letters, but no "b" after the "a".
TEST(ConfigName, WildcardsMatchTheWholeName)
{
    EXPECT_TRUE(matches_pattern_list("a?c;*.x", "abc"));
    EXPECT_TRUE(matches_pattern_list("a?c;*.x", "long.X"));
    EXPECT_FALSE(matches_pattern_list("a?c;*.x", "abcd"));
    EXPECT_TRUE(matches_pattern_list("*a*b*", "xxaxxbxx"));
    EXPECT_FALSE(matches_pattern_list("*a*b*", "xxbxxaxx"));
}

// Unlike is_config_name, this comparison minds case: "race.CF6" is a config file, yet has no
// companions. The dot plays no part, so "cf6" alone gives "bkg" and "bk6". A name shorter than
// three characters must give an empty list.
TEST(ConfigKind, CompanionsFollowTheLastThreeCharactersExactly)
{
    using Names = std::vector<std::string>;
    const struct {
        const char* name;
        Names companions;
    } cases[] = {
        {"race.cf5", {"race.bkg"}},
        {"race.cf6", {"race.bkg", "race.bk6"}},
        {"race.cfq", {}},
        {"race.CF6", {}},
        {"race.Cf5", {}},
        {"cf6", {"bkg", "bk6"}},
        {"x", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(companion_files(c.name), c.companions) << c.name;
}

// Reads the first two items of a file holding the given bytes; "!" plus the reason on failure.
std::pair<std::string, std::string> first_two_items(const std::string& bytes)
{
    Sandbox box;
    box.write("x.cfq", bytes);
    auto file = native_file_system().open_read(box.path("x.cfq"));
    EXPECT_TRUE(file.ok());
    // One reader serves both calls because next() goes on where the last item ended. If either
    // item fails, the pair becomes "!" and the reason, so a good first item is dropped when the
    // second is absent.
    ItemReader reader(**file);
    std::string items[2];
    for (auto& item : items) {
        auto read = reader.next();
        if (!read)
            return {"!", read.error().reason};
        item = *read;
    }
    return {items[0], items[1]};
}

TEST(ItemReader, ReadsItemsAcrossLinesAndCommas)
{
    // A comma, CR, LF or CR LF ends an item. Blanks around a bare item are dropped and those
    // inside quotes kept; whatever follows the closing quote is skipped up to the next comma or
    // line end. An unclosed quote ends with its line, so it cannot swallow the second item. In
    // "A,\r\nC" the comma ends A and the line end closes an empty item, so C would be the third.
    // Bytes above 0x7F pass through unchanged.
    const struct {
        const char* bytes;
        const char* first;
        const char* second;
    } cases[] = {
        {"C:\\Games\\run.exe\r\nC:\\Carts\\a.bin\r\n", "C:\\Games\\run.exe", "C:\\Carts\\a.bin"},
        {"\r\nB\r\n", "", "B"},
        {"A,B\r\n", "A", "B"},
        {"\"C:\\My, Games\",B", "C:\\My, Games", "B"},
        {"\" padded \",B", " padded ", "B"},
        {"  A  \t,B", "A", "B"},
        {"\"A\" junk,B\r\n", "A", "B"},
        {"\"A\" junk\r\nB", "A", "B"},
        {"A\nB\n", "A", "B"},
        {"A\rB", "A", "B"},
        {"\"unclosed, still\r\nB\r\n", "unclosed, still", "B"},
        {",B", "", "B"},
        {"A,,C", "A", ""},
        {"A,\r\nC", "A", ""},
        {"\r\n\r\nC", "", ""},
        {"1e5,#TRUE#", "1e5", "#TRUE#"},
        {"caf\xe9\xff,\x80", "caf\xe9\xff", "\x80"},
    };
    for (const auto& c : cases) {
        const auto items = first_two_items(c.bytes);
        EXPECT_EQ(items.first, c.first) << c.bytes;
        EXPECT_EQ(items.second, c.second) << c.bytes;
    }
}

// A line end after the last item does not begin another: "A\r\n" holds one item. Blanks alone do
// not make an item either, so "A,   " fails although a comma promises a second.
TEST(ItemReader, FailsWhenTheFileEndsBeforeAnItem)
{
    for (const char* bytes : {"", "A", "A\r\n", "A\n", "   ", "\"A\"\r\n", "A,   "})
        EXPECT_EQ(first_two_items(bytes).first, "!") << bytes;
}

TEST(ItemReader, RefusesAnItemOverTheLimit)
{
    // Exactly max_item_size bytes are accepted and one more is refused; the quotes around an item
    // do not count towards it.
    const std::string longest(max_item_size, 'x');
    EXPECT_EQ(first_two_items(longest + "\r\nB").first, longest);
    EXPECT_EQ(first_two_items("\"" + longest + "\",B").first, longest);

    // Skipped bytes are limited too: 100,000 blanks before an item or as much junk after a closing
    // quote is refused, although the item itself is one letter. Otherwise a file of blanks would
    // be read to its end.
    for (const std::string& bytes :
         {longest + "x\r\nB", "\"" + longest + "x\",B", "A\r\n" + longest + "x",
          std::string(100000, '\0'), std::string(100000, ' ') + "A,B",
          "\"A\"" + std::string(100000, 'x') + ",B"}) {
        const auto items = first_two_items(bytes);
        EXPECT_EQ(items.first, "!");
        EXPECT_NE(items.second.find("32,767"), std::string::npos) << items.second;
    }
}

// Lines stand in slots 1 to count, and slot 0 is no line. The range ends by count and not by the
// size of slots, which may still hold strings that no longer belong to the table.
std::vector<std::string> lines_of(const LineTable& table)
{
    return {table.slots.begin() + 1, table.slots.begin() + 1 + table.count};
}

TEST(LineReader, SplitsAtEveryKindOfLineEnd)
{
    using Lines = std::vector<std::string>;
    // With 65,535 bytes of text the CR is the last byte of the first 64 KiB and the LF the first
    // of the next. A reader that forgot the CR between reads would report an empty line between
    // the two. With one "x" more, the text alone fills the 64 KiB and the whole line end falls
    // after it.
    const std::string wide(64 * 1024 - 1, 'w');  // puts "\r\n" across two reads
    // A line end closes a line and does not open one, so "A\r\n" is one line and an empty file has
    // none. CR LF is one end, but LF CR is two, which puts an empty line between D and E. Commas
    // and blanks stay, since lines are not split into items here.
    const struct {
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"", {}},
        {"A", {"A"}},
        {"A\r\n", {"A"}},
        {"A\r\nB", {"A", "B"}},
        {"A\r\n\r\n", {"A", ""}},
        {"\r\n", {""}},
        {"A\nB\rC\r\nD\n\rE", {"A", "B", "C", "D", "", "E"}},
        {"A\r", {"A"}},
        {"A,B, C \r\n", {"A,B, C "}},
        {wide + "\r\nB", {wide, "B"}},
        {wide + "x\r\nB", {wide + "x", "B"}},
    };
    Sandbox box;
    for (const auto& c : cases) {
        box.write("x.cfq", c.bytes);
        LineTable table;
        ASSERT_TRUE(read_lines(native_file_system(), box.path("x.cfq"), table).ok());
        EXPECT_EQ(lines_of(table), c.lines) << c.bytes.substr(0, 40);
    }
}

std::string numbered_lines(std::size_t count)
{
    std::string bytes;
    // Counting from 1 gives each line the number of its slot, so the last line can be looked up by
    // count.
    for (std::size_t k = 1; k <= count; ++k)
        bytes += "line " + std::to_string(k) + "\r\n";
    return bytes;
}

TEST(LineReader, HoldsFilesOfAnyLength)
{
    Sandbox box;
    for (const std::size_t count : {std::size_t{5000}, std::size_t{5001}, std::size_t{12345}}) {
        box.write("x.cfq", numbered_lines(count));
        LineTable table;
        ASSERT_TRUE(read_lines(native_file_system(), box.path("x.cfq"), table).ok());
        EXPECT_EQ(table.count, count);
        EXPECT_EQ(table.slots[count], "line " + std::to_string(count));
        EXPECT_EQ(table.slots[0], "");
    }
}

TEST(LineReader, ReportsAFileThatCannotBeOpened)
{
    Sandbox box;
    LineTable table;
    const auto read = read_lines(native_file_system(), box.path("absent.cfq"), table);
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, ErrorKind::not_found);
    // The table must still count no lines after a failure, so that nothing is taken for the file's
    // contents.
    EXPECT_EQ(table.count, 0u);
}

TEST(LineWriter, WritesEveryLineWithCrLf)
{
    Sandbox box;
    // Mixed line ends and an unfinished last line all come out as CR LF, so C gains an end it did
    // not have.
    box.write("x.cfq", "A\nB\rC");
    LineTable table;
    ASSERT_TRUE(read_lines(native_file_system(), box.path("x.cfq"), table).ok());
    ASSERT_TRUE(write_lines(native_file_system(), box.path("x.cfq"), table).ok());
    EXPECT_EQ(box.read("x.cfq"), "A\r\nB\r\nC\r\n");

    // Only count is cleared and the slots keep their strings. The empty file shows that the writer
    // goes by count.
    table.count = 0;
    ASSERT_TRUE(write_lines(native_file_system(), box.path("x.cfq"), table).ok());
    EXPECT_EQ(box.read("x.cfq"), "");

    box.write("big.cfq", numbered_lines(20000));
    ASSERT_TRUE(read_lines(native_file_system(), box.path("big.cfq"), table).ok());
    // The lines go back to the very file they were read from, so read_lines must have taken in all
    // of it before the writing starts.
    ASSERT_TRUE(write_lines(native_file_system(), box.path("big.cfq"), table).ok());
    EXPECT_EQ(box.read("big.cfq"), numbered_lines(20000));
    EXPECT_EQ(box.snapshot().size(), 2u);  // no temporary file is left beside them
}

TEST(QuoteItem, QuotesOnlyWhatTheReaderWouldChange)
{
    // Quotes are added for a comma, which would split the item, and for a blank or tab at either
    // end, which would be trimmed. A blank in the middle survives without them, and an empty item
    // already reads back as empty.
    const struct {
        const char* text;
        const char* written;
    } cases[] = {
        {"C:\\Games\\run.exe", "C:\\Games\\run.exe"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {" lead", "\" lead\""},
        {"trail ", "\"trail \""},
        {"tab\t", "\"tab\t\""},
        {"in side", "in side"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote_item(c.text), c.written) << c.text;
}

TEST(QuoteItem, TheItemReaderReadsBackWhatWasWritten)
{
    for (const std::string text : {"a,b", " lead", "trail ", "tab\t", "plain", " , "}) {
        // The second item shows that the written one also ends where it should: a comma left
        // unquoted would make the rest of the text the second item in place of "next".
        const auto items = first_two_items(quote_item(text) + "\r\nnext\r\n");
        EXPECT_EQ(items.first, text);
        EXPECT_EQ(items.second, "next");
    }
}

}  // namespace
}  // namespace cfq
