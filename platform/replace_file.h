// Replacing a file whole or not at all, over the file-system layer.
#pragma once

#include <functional>
#include <string>

#include "platform/file_system.h"

namespace cfq {

// Writes a temporary file beside target through fill, flushes it to disk and renames it over
// target, so target is always either its old self or the new content in full. The new file takes
// target's permissions, or model's when target does not exist, and model's read-only attribute
// (a read-only target is replaced all the same). On failure no temporary file is left. The
// folder itself is not flushed: the caller decides when that must happen.
Status replace_file(FileSystem& fs, const std::string& target, const std::string& model,
                    const std::function<Status(File&)>& fill);

}  // namespace cfq
