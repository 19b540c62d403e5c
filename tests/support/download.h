// Test helper: a download folder holding given files beside an empty Zorvan folder, and the
// install request for one of its files.
#pragma once

#include <string>
#include <utility>

#include "core/install.h"
#include "support/sandbox.h"

namespace cfq::test {

// "download" and "zorvan" in a sandbox of their own; the files go into "download".
class Download {
  public:
    explicit Download(const Files& files = {})
    {
        box.make_folder("download");
        box.make_folder("zorvan");
        for (const auto& [name, bytes] : files)
            box.write("download/" + name, bytes);
    }

    // Installs `name` into `destination` (the Zorvan folder when empty), showing "P" as the
    // program location and "Q" as the cartridge location.
    InstallRequest request(const std::string& name, std::string destination = "") const
    {
        InstallRequest r;
        r.source_folder = box.path("download");
        r.file_name = name;
        r.destination = destination.empty() ? box.path("zorvan") : std::move(destination);
        r.program_location = "P";
        r.program_location_shown = true;
        r.cartridge_location = "Q";
        r.cartridge_location_shown = true;
        return r;
    }

    Sandbox box;
};

}  // namespace cfq::test
