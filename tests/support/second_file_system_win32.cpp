// A second file system on Windows: none can be made from a test; the drives Wine maps are fixed
// before the test starts.
#include "support/second_file_system.h"

namespace cfq::test {

std::shared_ptr<void> second_file_system(const std::string&, std::string& why_not)
{
    why_not = "a test cannot mount a file system on Windows";
    return nullptr;
}

}  // namespace cfq::test
