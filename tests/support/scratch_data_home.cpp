// Linked into every Linux test program that installs: XDG_DATA_HOME is a scratch folder for the
// whole run, so that files the install replaces go to a trash of the tests' own, never the
// user's. It is in the temporary folder, on the file system of the tests' sandboxes, so that
// their files go to this home trash and not to a trash at the top of that file system.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

class ScratchDataHome {
  public:
    ScratchDataHome()
        : folder_(std::filesystem::temp_directory_path() /
                  ("cfq-test-data-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(folder_);
        ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    }
    ~ScratchDataHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ScratchDataHome(const ScratchDataHome&) = delete;
    ScratchDataHome& operator=(const ScratchDataHome&) = delete;

  private:
    std::filesystem::path folder_;
};

const ScratchDataHome scratch;

}  // namespace
