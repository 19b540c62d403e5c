// The encodings of config file contents and their conversion to and from the window's UTF-8
// text, without loss: what cannot be converted is refused, never replaced by a look-alike.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace cfq {

struct Encoding {
    enum class Kind { utf8, windows_1252, code_page };
    Kind kind = Kind::utf8;
    unsigned code_page = 0;  // for Kind::code_page: the system code page
    bool operator==(const Encoding&) const = default;
};

// The UTF-8 code page's number.
inline constexpr unsigned utf8_code_page = 65001;

// The encoding of a file that starts with the given bytes, on a system whose code page for file
// contents is system_code_page (0: the system has none). Where that is a real code page, it is
// used; otherwise (no code page, or the UTF-8 one) the bytes tell: Windows-1252 when they hold
// a sequence that is not valid UTF-8, else UTF-8.
Encoding file_encoding(std::string_view bytes, unsigned system_code_page);

// Length of the valid UTF-8 sequence at the start of text, or 0.
std::size_t utf8_sequence(std::string_view text);
bool is_valid_utf8(std::string_view text);

// Bytes in the encoding as UTF-8 text. Only a system code page can hold bytes with no character;
// they come out as a replacement character that it cannot write back, so such a text is only
// written when it is not edited.
std::string to_utf8(std::string_view bytes, const Encoding& encoding);
// UTF-8 text as bytes in the encoding, or nothing when a character has no exact byte form.
std::optional<std::string> from_utf8(std::string_view text, const Encoding& encoding);

}  // namespace cfq
