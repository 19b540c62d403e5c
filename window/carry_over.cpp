// The command line that carries what the user typed to a second run of the program.
#include "window/carry_over.h"

#include <iterator>

namespace cfq::window {
namespace {

// The digits are lower case only, and digit() accepts no others, so the two must change together.
constexpr char digits[] = "0123456789abcdef";

// Writes each byte as two hex digits after a leading x, so "a b" becomes "x612062". The result
// holds no space, quote or non-ASCII character, and empty text still gives a visible argument,
// "x".
std::string encode(const std::string& text)
{
    std::string encoded = "x";
    for (const char c : text) {
        // Where char is signed, a byte from 0x80 up would be negative and index outside the table.
        const auto byte = static_cast<unsigned char>(c);
        encoded += digits[byte >> 4];
        encoded += digits[byte & 15];
    }
    return encoded;
}

int digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> decode(const std::string& encoded)
{
    // The x plus whole pairs makes an odd length, which keeps encoded[i + 1] inside the string
    // below.
    if (encoded.empty() || encoded[0] != 'x' || encoded.size() % 2 != 1)
        return std::nullopt;
    std::string text;
    for (std::size_t i = 1; i < encoded.size(); i += 2) {
        const int high = digit(encoded[i]);
        const int low = digit(encoded[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        text += static_cast<char>(high * 16 + low);
    }
    return text;
}

// The paths one after another, each ended by a NUL, which no path holds.
std::string joined(const std::vector<std::string>& paths)
{
    std::string text;
    for (const auto& path : paths)
        text += path + '\0';
    return text;
}

// Undoes joined(): empty text gives an empty list, while text left after the last NUL makes the
// whole list fail.
std::optional<std::vector<std::string>> split(const std::string& text)
{
    std::vector<std::string> paths;
    std::size_t from = 0;
    for (std::size_t end; (end = text.find('\0', from)) != std::string::npos; from = end + 1)
        paths.push_back(text.substr(from, end - from));
    if (from != text.size())
        return std::nullopt;
    return paths;
}

}  // namespace

std::vector<std::string> carry_over_arguments(const CarryOver& carried)
{
    return {std::string(carry_over_flag),     encode(carried.source_folder),
            encode(carried.file_name),        encode(carried.destination),
            encode(carried.program_location), encode(carried.cartridge_location),
            encode(carried.report_to),        encode(joined(carried.may_delete))};
}

std::optional<CarryOver> read_carry_over(const std::vector<std::string>& arguments)
{
    // The flag, six single texts and the list of paths make eight.
    if (arguments.size() != 8 || arguments[0] != carry_over_flag)
        return std::nullopt;
    CarryOver carried;
    // Same order as in carry_over_arguments(). A swap would go unnoticed here, since the arguments
    // carry no field names.
    std::string* const texts[] = {&carried.source_folder,      &carried.file_name,
                                  &carried.destination,        &carried.program_location,
                                  &carried.cartridge_location, &carried.report_to};
    for (std::size_t i = 0; i < std::size(texts); ++i) {
        auto text = decode(arguments[i + 1]);
        if (!text)
            return std::nullopt;
        *texts[i] = std::move(*text);
    }
    const auto listed = decode(arguments[7]);
    auto paths = listed ? split(*listed) : std::nullopt;
    if (!paths)
        return std::nullopt;
    carried.may_delete = std::move(*paths);
    return carried;
}

}  // namespace cfq::window
