// UTF-8 and UTF-16 texts, for code that speaks to the Windows API directly.
#pragma once

#include <string>
#include <string_view>

namespace cfq {

std::wstring utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::wstring_view text);

}  // namespace cfq
