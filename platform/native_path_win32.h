// Paths as the Windows wide API takes them, at any length.
#pragma once

#include <string>

namespace cfq {

// The UTF-8 path made full by the system's own rules (so "/", "." and ".." mean what they mean in
// a short path, and a relative path is taken in the current folder), in the extended-length
// form. An empty path is the current folder. A path the system cannot make full is returned as
// it is, for the call that takes it to report.
std::wstring native_path(const std::string& path);

}  // namespace cfq
