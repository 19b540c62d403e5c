// Test helper: a download folder holding given files beside an empty Zorvan folder, and the
// install request for one of its files.
#pragma once

#include <string>
#include <utility>
#include <variant>

#include "core/install/install.h"
#include "core/config/startup.h"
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

    // Installs `name` from `source` in the sandbox into `destination` (the Zorvan folder when
    // empty), with "P" typed as the program location and "Q" as the cartridge location. The
    // items' places are read from the file now, as start-up would; a file that is not there
    // leaves none known.
    InstallRequest request(const std::string& name, std::string destination = "",
                           const std::string& source = "download") const
    {
        InstallRequest r;
        r.source_folder = box.path(source);
        r.file_name = name;
        r.destination = destination.empty() ? box.path("zorvan") : std::move(destination);
        auto read = read_items(native_file_system(), box.path(source + "/" + name), 0);
        if (auto* items = std::get_if<ConfigItems>(&read))
            r.head = items->head;
        r.program_location = "P";
        r.cartridge_location = "Q";
        return r;
    }

    Sandbox box;
};

}  // namespace cfq::test
