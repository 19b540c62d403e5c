// File encodings: which one a file is in, and conversions that lose nothing or refuse.
#include "core/config/text_encoding.h"

#include <gtest/gtest.h>

#include <string_view>

#include "core/config/location.h"

namespace cfq {
namespace {

const Encoding utf8{Encoding::Kind::utf8, 0};
const Encoding windows_1252{Encoding::Kind::windows_1252, 0};

// Without a code page, or with 65001 (UTF-8), valid UTF-8 is taken as UTF-8 and everything else as
// Windows-1252; plain ASCII is valid UTF-8. Any other code page is taken at its word without a
// look at the bytes: 1252 stays a code page even where the bytes would pass as UTF-8.
TEST(FileEncoding, TheBytesTellWhereThereIsNoCodePageOrItIsUtf8)
{
    const struct {
        const char* bytes;
        unsigned code_page;
        Encoding encoding;
    } cases[] = {
        {"C:\\plain\r\nB\r\n", 0, utf8},
        {"C:\\J\xc3\xa4ger\r\nB\r\n", 0, utf8},
        {"\xEF\xBB\xBF"
         "A\r\nB\r\n",
         0, utf8},
        {"C:\\J\xe4ger\r\nB\r\n", 0, windows_1252},
        {"A\r\n\xc3", 0, windows_1252},     // cut short
        {"\xc0\xaf", 0, windows_1252},      // overlong
        {"\xed\xa0\x80", 0, windows_1252},  // a surrogate
        {"C:\\J\xe4ger\r\nB\r\n", 65001, windows_1252},
        {"C:\\J\xc3\xa4ger\r\nB\r\n", 65001, utf8},
        {"C:\\J\xc3\xa4ger\r\nB\r\n", 1252, {Encoding::Kind::code_page, 1252}},
        {"C:\\J\xe4ger\r\nB\r\n", 1250, {Encoding::Kind::code_page, 1250}},
        {"anything", 932, {Encoding::Kind::code_page, 932}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(file_encoding(c.bytes, c.code_page), c.encoding) << c.bytes << " " << c.code_page;
}

TEST(TextEncoding, EveryWindows1252ByteComesBackAsItself)
{
    std::string every;
    // The counter is an int because an unsigned char could never reach 256 and the loop would not
    // end.
    for (int b = 0; b < 256; ++b)
        every.push_back(static_cast<char>(b));
    const std::string text = to_utf8(every, windows_1252);
    EXPECT_TRUE(is_valid_utf8(text));
    // Windows-1252 assigns no character to five bytes, 0x81 among them. They must still survive
    // the round trip, so 0x81 becomes the control character U+0081 (C2 81) instead of an error.
    EXPECT_EQ(from_utf8(text, windows_1252), every);

    // 0x80 and 0x9F are where Windows-1252 parts from Latin-1: they are the euro sign U+20AC and
    // U+0178, not control characters.
    EXPECT_EQ(to_utf8("J\xe4ger \x80 \x9f \x81", windows_1252),
              "J\xc3\xa4ger \xe2\x82\xac \xc5\xb8 \xc2\x81");
}

// A near match would silently name another folder, so one character without a byte form refuses
// the whole text. U+FFFD is refused too: text shown in place of damaged bytes cannot be written
// back as if it were the original. For UTF-8 the bytes pass unchanged, provided they are valid.
TEST(TextEncoding, ACharacterWithNoByteFormIsRefusedNotReplaced)
{
    const struct {
        const char* text;
        Encoding encoding;
        std::optional<std::string> bytes;
    } cases[] = {
        {"C:\\J\xc3\xa4ger", windows_1252, "C:\\J\xe4ger"},
        {"\xe2\x82\xac", windows_1252, "\x80"},
        {"\xc5\x81\xc3\xb3\x64\xc5\xba", windows_1252, std::nullopt},  // Łódź: no "Lodz"
        {"\xd0\x9c\xd0\xb8\xd1\x80", windows_1252, std::nullopt},      // Cyrillic: no "???"
        {"\xe4\xb8\xad", windows_1252, std::nullopt},
        {"\xef\xbf\xbd", windows_1252, std::nullopt},
        {"\xc5\x81\xc3\xb3\x64\xc5\xba", utf8, "\xc5\x81\xc3\xb3\x64\xc5\xba"},
        {"\xf0\x9f\x98\x80", utf8, "\xf0\x9f\x98\x80"},
        {"\xff", utf8, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(from_utf8(c.text, c.encoding), c.bytes) << c.text;
}

// Each invalid byte gives its own U+FFFD, not one for the whole broken sequence: the three bytes
// of the surrogate become three, the two of the cut-off character become two.
TEST(TextEncoding, InvalidUtf8IsShownWithReplacementCharacters)
{
    const struct {
        const char* bytes;
        const char* text;
    } cases[] = {
        {"C:\\plain", "C:\\plain"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"caf\xe9", "caf\xef\xbf\xbd"},
        {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                  // overlong
        {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // surrogate
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},  // cut short
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_utf8(c.bytes, utf8), c.text) << c.bytes;
        // Text is valid exactly when showing it changes nothing. This holds as long as no case
        // contains U+FFFD in its input.
        EXPECT_EQ(is_valid_utf8(c.bytes), std::string(c.bytes) == c.text) << c.bytes;
    }
}

TEST(LocationBytes, RefusesWhatTheFileCannotHoldAndSaysWhy)
{
    // A quote inside is fine while the item can be written bare, as in a"b. With a comma or a
    // leading blank the item needs quotes around it, and the reader would then stop at the inner
    // quote: a"b,c would come back as a. An accepted location is returned without added quotes, as
    // "C:\My, Games" shows.
    const struct {
        const char* typed;
        Encoding encoding;
        const char* bytes;   // nullptr: refused
        const char* reason;  // part of the refusal
    } cases[] = {
        {"C:\\Zorvan\\run.exe", utf8, "C:\\Zorvan\\run.exe", ""},
        {"C:\\My, Games", utf8, "C:\\My, Games", ""},
        {"a\"b", utf8, "a\"b", ""},
        {"C:\\J\xc3\xa4ger", windows_1252, "C:\\J\xe4ger", ""},
        {"C:\\a\r\nD:\\b", utf8, nullptr, "line break"},
        {"C:\\a\n", utf8, nullptr, "line break"},
        {"\"C:\\a", utf8, nullptr, "double quote"},
        {"a\"b,c", utf8, nullptr, "double quote"},
        {" \"x", utf8, nullptr, "double quote"},
        {"C:\\\xc5\x81\xc3\xb3\x64\xc5\xba", windows_1252, nullptr, "\"\xc5\x81\""},
        {"\xEF\xBB\xBF"
         "C:\\a",
         utf8, nullptr, "give it back"},
        // In Windows-1252 these begin with FF FE, which would make the file look like UTF-16.
        {"\xc3\xbf\xc3\xbe"
         "C:\\a",
         windows_1252, nullptr, "give it back"},
    };
    // A NUL would make the next start refuse the file as not text.
    for (const Encoding& encoding : {utf8, windows_1252}) {
        // The table holds C strings, which end at the first NUL, so this case stands apart with
        // its length of 6 given.
        const auto nul = location_bytes(std::string_view("C:\\a\0b", 6), encoding);
        ASSERT_TRUE(std::holds_alternative<Refusal>(nul));
        EXPECT_NE(std::get<Refusal>(nul).reason.find("NUL"), std::string::npos);
    }
    for (const auto& c : cases) {
        const auto result = location_bytes(c.typed, c.encoding);
        // A null bytes pointer marks a refusal. The ASSERT in each branch must come first, since
        // std::get throws when the variant holds the other type.
        if (c.bytes != nullptr) {
            ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.typed;
            EXPECT_EQ(std::get<std::string>(result), c.bytes);
        } else {
            ASSERT_TRUE(std::holds_alternative<Refusal>(result)) << c.typed;
            EXPECT_NE(std::get<Refusal>(result).reason.find(c.reason), std::string::npos)
                << std::get<Refusal>(result).reason;
        }
    }
}

}  // namespace
}  // namespace cfq
