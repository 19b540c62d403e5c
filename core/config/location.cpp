// The checks a typed location passes before the config file is written.
#include "core/config/location.h"

#include <algorithm>

#include "core/config/config_file.h"

namespace cfq {

std::variant<std::string, Refusal> location_bytes(std::string_view typed, const Encoding& encoding)
{
    if (typed.find_first_of("\r\n") != std::string_view::npos)
        return Refusal{"it holds a line break, and the config file keeps each location on one "
                       "line"};
    // A NUL would make the config file one that start-up refuses as not text.
    if (typed.find('\0') != std::string_view::npos)
        return Refusal{"it holds a NUL character, which a text file cannot hold"};
    auto bytes = from_utf8(typed, encoding);
    if (!bytes) {
        // Names the first character that has no byte form, so the user knows what to change.
        std::string_view rest = typed;
        while (!rest.empty()) {
            const std::size_t length = std::max<std::size_t>(1, utf8_sequence(rest));
            if (!from_utf8(rest.substr(0, length), encoding))
                return Refusal{"it holds the character \"" + std::string(rest.substr(0, length)) +
                               "\", which the config file's encoding cannot hold"};
            rest.remove_prefix(length);
        }
        return Refusal{"it holds a character that the config file's encoding cannot hold"};
    }
    // The item reader takes no item longer than this; the file would be refused at the next start.
    if (bytes->size() > max_item_size)
        return Refusal{"it is " + std::to_string(bytes->size()) +
                       " bytes long, and a location in a config file holds at most 32,767"};
    if (!reads_back(*bytes)) {
        if (bytes->find('"') != std::string::npos)
            return Refusal{"it holds a double quote where the config file cannot keep one"};
        return Refusal{"the config file could not give it back as typed"};
    }
    return std::move(*bytes);
}

}  // namespace cfq
