// Test helpers: a download folder holding given files, made the current folder, beside an empty
// Zorvan folder; and what a folder listing says of each entry.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/file_system.h"
#include "support/sandbox.h"

namespace cfq::test {

class Download {
  public:
    explicit Download(const Files& files)
    {
        box.make_folder("download");
        box.make_folder("zorvan");
        for (const auto& [name, bytes] : files)
            box.write("download/" + name, bytes);
        here = std::make_unique<InFolder>(box.root() / "download");
    }

    Sandbox box;
    std::unique_ptr<InFolder> here;
};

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
