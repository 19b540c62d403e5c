// The system code page: on Windows the encoding that programs like Zorvan read file contents in.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cfq {

// The code page file contents are in, or 0 where the system has none (contents are then told
// by their bytes).
unsigned system_code_page();

// Bytes in a code page as UTF-8. Not for the UTF-8 code page, whose files are told by their bytes.
std::string code_page_to_utf8(std::string_view bytes, unsigned code_page);
// UTF-8 text as bytes in a code page, or nothing when a character has no exact byte form there
// (no look-alike, no default character). Not for the UTF-8 code page.
std::optional<std::string> utf8_to_code_page(std::string_view text, unsigned code_page);

}  // namespace cfq
