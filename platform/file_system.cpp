// Portable helpers of the file-system layer.
#include "platform/file_system.h"

namespace cfq {

std::string folder_part(const std::string& path, char separator)
{
    const auto last = path.rfind(separator);
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

}  // namespace cfq
