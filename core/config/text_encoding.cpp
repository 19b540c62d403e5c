// Conversions between config file bytes and UTF-8: UTF-8, Windows-1252, the system code page.
#include "core/config/text_encoding.h"

#include <array>
#include <cstdint>

#include "platform/code_page.h"

namespace cfq {
namespace {

// Windows-1252's bytes 0x80 to 0x9F. The five it leaves undefined map to the C1 controls of the
// same value, so every byte has a character and comes back as itself.
constexpr std::array<char32_t, 32> windows_1252_high = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The lead byte carries the length and the top bits, each later byte six more bits: U+20AC becomes
// E2 82 AC. The value of c is not checked, so it must be a real character; the one caller passes
// nothing above U+2122.
void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The character of a valid sequence of the given length.
char32_t decode_utf8(std::string_view sequence)
{
    // Through unsigned char, as a negative char would spread its sign bits over the result. The
    // masks strip the length marks: C3 A9 gives 0x03 << 6 | 0x29, which is U+00E9.
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(sequence[i]); };
    switch (sequence.size()) {
    case 1:
        return byte(0);
    case 2:
        return char32_t(byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3:
        return char32_t(byte(0) & 0x0F) << 12 | char32_t(byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    // Any other size is taken as four, so the caller must pass a length that utf8_sequence
    // returned and that is not 0.
    default:
        return char32_t(byte(0) & 0x07) << 18 | char32_t(byte(1) & 0x3F) << 12 |
               char32_t(byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

// Valid sequences are copied unchanged. Text with many bad bytes outgrows the reserved size, as
// each bad byte becomes three.
std::string utf8_replacing_invalid(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        const std::size_t length = utf8_sequence(bytes);
        if (length == 0) {
            // U+FFFD in UTF-8. Just one byte is dropped for it, so that a valid character right
            // after is kept: E2 82 41 gives two replacement characters and "A".
            text += "\xEF\xBF\xBD";
            bytes.remove_prefix(1);
        } else {
            text.append(bytes.substr(0, length));
            bytes.remove_prefix(length);
        }
    }
    return text;
}

std::string windows_1252_to_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char b : bytes) {
        const auto byte = static_cast<unsigned char>(b);
        // Outside 0x80 to 0x9F a byte's value is its character's number, so only that range goes
        // through the table: 0x80 gives U+20AC, 0xE9 gives U+00E9.
        append_utf8(text, byte >= 0x80 && byte < 0xA0 ? windows_1252_high[byte - 0x80] : byte);
    }
    return text;
}

// The reverse of windows_1252_to_utf8. One character without a byte, or one invalid sequence,
// refuses the whole text, so no partial result gets out.
std::optional<std::string> utf8_to_windows_1252(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    while (!text.empty()) {
        const std::size_t length = utf8_sequence(text);
        if (length == 0)
            return std::nullopt;
        const char32_t c = decode_utf8(text.substr(0, length));
        text.remove_prefix(length);
        // U+0080 to U+009F are left to the table, because most of those bytes stand for other
        // characters: U+0081 is found there and written as 0x81, while U+0080 is not and is
        // refused.
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            bytes.push_back(static_cast<char>(c));
            continue;
        }
        std::size_t i = 0;
        while (i < windows_1252_high.size() && windows_1252_high[i] != c)
            ++i;
        if (i == windows_1252_high.size())
            return std::nullopt;
        // The place in the table gives the byte: U+2122 stands at 25, so it becomes 0x99.
        bytes.push_back(static_cast<char>(0x80 + i));
    }
    return bytes;
}

}  // namespace

std::size_t utf8_sequence(std::string_view text)
{
    if (text.empty())
        return 0;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    // The range allowed for the second byte; some lead bytes narrow it below. Third and fourth
    // bytes have the full range 0x80 to 0xBF.
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead < 0x80)
        return 1;
    // 0xC0 and 0xC1 are left out since they could only begin overlong forms of ASCII. They end at
    // the last return 0, as do stray continuation bytes and leads above 0xF4.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong forms
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        // After F0 a second byte below 0x90 would be an overlong form; after F4 one above 0x8F
        // would pass U+10FFFF.
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else
        return 0;
    // The size is tested first, so byte(1) is in range. A sequence cut off by the end of text
    // counts as invalid.
    if (text.size() < length || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(i) < 0x80 || byte(i) > 0xBF)
            return 0;
    return length;
}

// Empty text is valid. A character cut off at the end makes the whole text invalid.
bool is_valid_utf8(std::string_view text)
{
    while (!text.empty()) {
        const std::size_t length = utf8_sequence(text);
        if (length == 0)
            return false;
        text.remove_prefix(length);
    }
    return true;
}

Encoding file_encoding(std::string_view bytes, unsigned system_code_page)
{
    // Where the system's code page is UTF-8, its conversion flags that refuse look-alikes are
    // not allowed, and UTF-8 alone would lose the bytes of files made under another code page:
    // such files are told by their bytes, as where there is no code page at all.
    if (system_code_page != 0 && system_code_page != utf8_code_page)
        return {Encoding::Kind::code_page, system_code_page};
    // UTF-8 has to be tried first, because Windows-1252 as read here accepts every byte. Plain
    // ASCII and an empty file count as UTF-8; a lone E9 before a comma does not.
    if (is_valid_utf8(bytes))
        return {Encoding::Kind::utf8, 0};
    return {Encoding::Kind::windows_1252, 0};
}

std::string to_utf8(std::string_view bytes, const Encoding& encoding)
{
    switch (encoding.kind) {
    case Encoding::Kind::utf8:
        // Bytes that file_encoding found to be UTF-8 pass through unchanged; replacement affects
        // only bytes it did not judge so.
        return utf8_replacing_invalid(bytes);
    case Encoding::Kind::windows_1252:
        return windows_1252_to_utf8(bytes);
    case Encoding::Kind::code_page:
        break;
    }
    return code_page_to_utf8(bytes, encoding.code_page);
}

std::optional<std::string> from_utf8(std::string_view text, const Encoding& encoding)
{
    switch (encoding.kind) {
    case Encoding::Kind::utf8:
        // Invalid text is refused here and not repaired, so a replacement is never written without
        // notice.
        if (!is_valid_utf8(text))
            return std::nullopt;
        return std::string(text);
    case Encoding::Kind::windows_1252:
        return utf8_to_windows_1252(text);
    case Encoding::Kind::code_page:
        break;
    }
    return utf8_to_code_page(text, encoding.code_page);
}

}  // namespace cfq
