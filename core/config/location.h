// A location the user typed, as the bytes the config file gets, or why the file cannot hold it.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "core/config/text_encoding.h"

namespace cfq {

struct Refusal {
    std::string reason;  // in plain words, to follow "it cannot be written: "
};

// The bytes of a typed location (UTF-8) in the file's encoding. Refused when it holds a line
// end, a character the encoding has no exact byte form for, or a text that no quoting lets the
// item reader read back the same.
std::variant<std::string, Refusal> location_bytes(std::string_view typed, const Encoding& encoding);

}  // namespace cfq
