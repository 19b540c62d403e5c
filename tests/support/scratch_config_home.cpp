// Linked into every Linux test program: XDG_CONFIG_HOME is a scratch folder for the whole run,
// so that a Zorvan folder an install keeps goes into settings of the tests' own, never the
// user's, and none kept by the user shows in a test's window.
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace {

class ScratchConfigHome {
  public:
    ScratchConfigHome()
        : folder_(std::filesystem::temp_directory_path() /
                  ("cfq-test-config-" + std::to_string(::getpid())))
    {
        std::filesystem::create_directories(folder_);
        ::setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    }
    ~ScratchConfigHome()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    ScratchConfigHome(const ScratchConfigHome&) = delete;
    ScratchConfigHome& operator=(const ScratchConfigHome&) = delete;

  private:
    std::filesystem::path folder_;
};

const ScratchConfigHome scratch;

}  // namespace
