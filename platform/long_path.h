// Windows paths in the extended-length form, which the wide API takes at any length.
#pragma once

#include <string>
#include <string_view>

namespace cfq {

// A full path ("C:\a\b", "\\server\share\a") as "\\?\C:\a\b" or "\\?\UNC\server\share\a".
// The form turns off the API's own clean-up of "/", "." and "..", so full_path must already be
// clean, as GetFullPathNameW makes it. Paths already in a device form and relative paths are
// returned as they are.
std::wstring extended_length_path(std::wstring_view full_path);

}  // namespace cfq
