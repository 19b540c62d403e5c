// Test helper: what the file-system layer's listing of a folder says of each entry.
#pragma once

#include <map>
#include <string>
#include <utility>

#include "platform/file_system.h"

namespace cfq::test {

// Each entry's name with whether the listing calls it regular and hidden.
using Listing = std::map<std::string, std::pair<bool, bool>>;

inline Listing listing_of(const std::string& folder)
{
    Listing seen;
    const auto entries = native_file_system().list_folder(folder);
    if (entries)
        for (const auto& e : *entries)
            seen[e.name] = {e.regular, e.hidden};
    return seen;
}

}  // namespace cfq::test
