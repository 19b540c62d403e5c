// Config file names, kinds, the item reader and the quoting of items, on real files.
#include "core/config/config_file.h"

#include <gtest/gtest.h>

#include "support/sandbox.h"

namespace cfq {
namespace {

using test::Sandbox;

// Only the ending decides, and it must come last: ".cfq" alone counts, "game.cfq.txt" does not.
// The dot is part of it, so "gamecfq" is refused.
TEST(ConfigName, MatchesTheThreeEndingsInAnyCase)
{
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

// Semicolons part the patterns, and one match is enough. Letter case is ignored, so "long.X" fits
// "*.x". "abcd" fails because "a?c" must cover the whole name, with "?" standing for one
// character.
TEST(ConfigName, WildcardsMatchTheWholeName)
{
    EXPECT_TRUE(matches_pattern_list("a?c;*.x", "abc"));
    EXPECT_TRUE(matches_pattern_list("a?c;*.x", "long.X"));
    EXPECT_FALSE(matches_pattern_list("a?c;*.x", "abcd"));
    EXPECT_TRUE(matches_pattern_list("*a*b*", "xxaxxbxx"));
    // The letters between stars must be found in order: here no b comes after the a, though both
    // are in the name.
    EXPECT_FALSE(matches_pattern_list("*a*b*", "xxbxxaxx"));
}

// Unlike the config name test, this one minds letter case: "race.CF6" has no companions. No dot is
// needed either, so "cf6" gives "bkg" and "bk6". The lists are compared in order, "bkg" first.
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

// Reads the first two items of a file holding the given bytes, with their spans; "!" plus the
// reason on failure, "!" and "end" when the file ends before an item.
struct TwoItems {
    std::string first;
    std::string second;
    ItemSpan first_span;
    ItemSpan second_span;
    std::string consumed;
};

TwoItems first_two_items(const std::string& bytes)
{
    Sandbox box;
    box.write("x.cfq", bytes);
    auto file = native_file_system().open_read(box.path("x.cfq"));
    EXPECT_TRUE(file.ok());
    ItemReader reader(**file);
    Item items[2];
    for (auto& item : items) {
        auto read = reader.next();
        // The answer has two levels: a failed read carries a reason, while a good but empty one
        // means the file ended before the item.
        if (!read)
            return {"!", read.error().reason, {}, {}, {}};
        // A missing second item discards the first one too, so a test for "end" has to look at the
        // second field.
        if (!*read)
            return {"!", "end", {}, {}, {}};
        item = **read;
    }
    // The consumed bytes are copied into a string because the reader and its file are gone once
    // this returns.
    return {items[0].text, items[1].text, items[0].span, items[1].span,
            std::string(reader.consumed())};
}

// A comma and a line end both close an item. In "A,\r\nC" the comma closes A and the line end
// closes an empty second item, so C would be the third. An unclosed quote keeps its commas but
// still stops at the line end.
TEST(ItemReader, ReadsItemsAcrossLinesAndCommas)
{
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
        {"\xEF\xBB\xBF\"C:\\a, b\",B", "C:\\a, b", "B"},  // a byte-order mark is no part of item 1
        {"\xEF\xBB\xBF\r\nB", "", "B"},
        {"A\r\n\xEF\xBB\xBF", "A", "\xEF\xBB\xBF"},  // only at the very start is it a mark
    };
    for (const auto& c : cases) {
        const auto items = first_two_items(c.bytes);
        EXPECT_EQ(items.first, c.first) << c.bytes;
        EXPECT_EQ(items.second, c.second) << c.bytes;
    }
}

TEST(ItemReader, RecordsWhereEachItemStands)
{
    // A span starts after the spaces before an item and runs to the comma or line end that
    // ends it; what the reader consumed runs through that comma or line end.
    const struct {
        const char* bytes;
        // Offsets count bytes from the start of the file, a byte-order mark included, and the end
        // is exclusive. In the third case the quote stands at 2 and the comma at 10, giving {2,
        // 10}: the quotes and the skipped " x" belong to the span though not to the text.
        ItemSpan first;
        ItemSpan second;
        const char* consumed;
    } cases[] = {
        {"A\r\nB\r\nC\r\n", {0, 1}, {3, 4}, "A\r\nB\r\n"},
        {"A,B\r\nSpeed=3\r\n", {0, 1}, {2, 3}, "A,B\r\n"},
        {"  \"C:\\a\" x,B,C", {2, 10}, {11, 12}, "  \"C:\\a\" x,B,"},
        {"\r\n\r\nC", {0, 0}, {2, 2}, "\r\n\r\n"},
        {"A\rB\nC", {0, 1}, {2, 3}, "A\rB\n"},
        {"A\r\nB", {0, 1}, {3, 4}, "A\r\nB"},
        {"\xEF\xBB\xBF"
         "A\r\nB\r",
         {3, 4},
         {6, 7},
         "\xEF\xBB\xBF"
         "A\r\nB\r"},
        {"A  \t,B", {0, 4}, {5, 6}, "A  \t,B"},
    };
    for (const auto& c : cases) {
        const auto items = first_two_items(c.bytes);
        EXPECT_EQ(items.first_span, c.first) << c.bytes;
        EXPECT_EQ(items.second_span, c.second) << c.bytes;
        EXPECT_EQ(items.consumed, c.consumed) << c.bytes;
    }
}

// A mark counts only when it is complete: EF BB or a single FF is plain, as is an empty file. The
// start is asked for before any item is read.
TEST(ItemReader, TellsHowTheFileStarts)
{
    const struct {
        std::string bytes;
        FileStart start;
    } cases[] = {
        {"", FileStart::plain},
        {"A", FileStart::plain},
        {"\xEF\xBB", FileStart::plain},
        {"\xEF\xBB\xBF", FileStart::utf8_mark},
        {"\xEF\xBB\xBF"
         "A\r\n",
         FileStart::utf8_mark},
        {"\xFF\xFE"
         "A\0",
         FileStart::utf16},
        {"\xFE\xFF\0A", FileStart::utf16},
        {"\xFF", FileStart::plain},
    };
    Sandbox box;
    for (const auto& c : cases) {
        box.write("x.cfq", c.bytes);
        auto file = native_file_system().open_read(box.path("x.cfq"));
        ASSERT_TRUE(file.ok());
        ItemReader reader(**file);
        const auto start = reader.start();
        ASSERT_TRUE(start.ok());
        EXPECT_EQ(*start, c.start) << c.bytes;
    }
}

// An item without text exists only if a comma or line end closes it. "A,   " therefore ends before
// a second item, and so does "A\r\n", whose line end merely closes A.
TEST(ItemReader, SaysWhenTheFileEndsBeforeAnItem)
{
    for (const char* bytes : {"", "A", "A\r\n", "A\n", "   ", "\"A\"\r\n", "A,   ", "\xEF\xBB\xBF",
                              "\xEF\xBB\xBF"
                              "A"})
        EXPECT_EQ(first_two_items(bytes).second, "end") << bytes;
}

// The limit is on the text without its quotes, so a quoted item of exactly the longest size still
// passes.
TEST(ItemReader, RefusesAnItemOverTheLimit)
{
    const std::string longest(max_item_size, 'x');
    EXPECT_EQ(first_two_items(longest + "\r\nB").first, longest);
    EXPECT_EQ(first_two_items("\"" + longest + "\",B").first, longest);

    // Bytes that never reach the text are limited too: 100000 spaces before an item, or as many
    // characters after its closing quote, are refused. The third case has its long item in second
    // place.
    for (const std::string& bytes :
         {longest + "x\r\nB", "\"" + longest + "x\",B", "A\r\n" + longest + "x",
          std::string(100000, '\0'), std::string(100000, ' ') + "A,B",
          "\"A\"" + std::string(100000, 'x') + ",B"}) {
        const auto items = first_two_items(bytes);
        EXPECT_EQ(items.first, "!");
        EXPECT_NE(items.second.find("32,767"), std::string::npos) << items.second;
    }
}

// Commas, and spaces or tabs at either end, need quotes, since the reader would split or trim
// there. An inner space survives as it is, and an empty text stays empty.
TEST(QuoteItem, QuotesOnlyWhatTheReaderWouldChange)
{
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
    for (const std::string text : {"a,b", " lead", "trail ", "tab\t", "plain", " , ", "a\"b"}) {
        // The "next" line shows that the text took up exactly one item; had it split, the second
        // item would be something else.
        const auto items = first_two_items(quote_item(text) + "\r\nnext\r\n");
        EXPECT_EQ(items.first, text);
        EXPECT_EQ(items.second, "next");
        EXPECT_TRUE(reads_back(text)) << text;
    }
}

// Take a"b,c: unquoted it splits at the comma, and within quotes its own quote closes the item
// after a. A line break ends an item even inside quotes.
TEST(QuoteItem, TextsNoQuotingCanCarryAreKnown)
{
    // Each would read back as another text, or as more than one item.
    for (const std::string text :
         {"\"a", "a\"b,c", " \"x", "\"", "a\r\nb", "a\nb", "a\rb", "\"C:\\a\" x"}) {
        EXPECT_FALSE(reads_back(text)) << text;
        const auto items = first_two_items(quote_item(text) + "\r\nnext\r\n");
        // Either item being wrong is enough, since some texts spoil the first and others spill
        // into the second.
        EXPECT_FALSE(items.first == text && items.second == "next") << text;
    }
}

}  // namespace
}  // namespace cfq
