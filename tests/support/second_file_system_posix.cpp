// A second file system on POSIX: a small tmpfs, which needs root.
#include "support/second_file_system.h"

#include "support/mounts.h"

namespace cfq::test {

std::shared_ptr<void> second_file_system(const std::string& folder, std::string& why_not)
{
    auto mount = std::make_shared<Mount>(Mount::tmpfs(folder, 1024 * 1024));
    if (mount->ok())
        return mount;
    why_not = "needs root to mount a tmpfs: " + mount->error();
    return nullptr;
}

}  // namespace cfq::test
