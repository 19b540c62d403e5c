// The fixture of the install's tests: a download folder beside a Zorvan folder, and the install
// run on the real file system.
#pragma once

#include <gtest/gtest.h>

#include "core/install/install.h"
#include "support/download.h"

namespace cfq::test {

class Install : public ::testing::Test, public Download {
  protected:
    InstallReport run(const InstallRequest& r) { return install(native_file_system(), r); }
};

}  // namespace cfq::test
