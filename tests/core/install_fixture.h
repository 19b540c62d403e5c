// A download folder and a Zorvan folder side by side, for tests of the install.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "core/install.h"
#include "support/sandbox.h"

namespace cfq::test {

// A download folder and a Zorvan folder side by side.
class Install : public ::testing::Test {
  protected:
    Install()
    {
        box.make_folder("download");
        box.make_folder("zorvan");
    }

    InstallRequest request(const std::string& name, std::string destination = "")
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

    InstallReport run(const InstallRequest& r)
    {
        LineTable table;
        return install(native_file_system(), r, table);
    }

    Sandbox box;
};

}  // namespace cfq::test
