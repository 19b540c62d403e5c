// The system code page: config file contents are bytes in it, the window shows UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace cfq {

// Bytes that are not valid in the code page come out as U+FFFD.
std::string code_page_to_utf8(std::string_view bytes);
// Characters the code page cannot hold come out as "?".
std::string utf8_to_code_page(std::string_view text);

}  // namespace cfq
