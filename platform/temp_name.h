// The names of the temporary files written beside a file before they are renamed over it: short,
// of one fixed length whatever the file's name, hidden where a leading dot hides, and telling
// which file they were for, so that a later run can recognise its own leftovers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace cfq {

// ".cfq-" + 8 hex digits of a digest of the target's name + "-" + a unique part.
inline constexpr std::size_t temp_unique_length = 6;
inline constexpr std::size_t temp_name_length = 5 + 8 + 1 + temp_unique_length;

// Everything of the name but its unique part, for the file named target_name (a name, not a
// path).
std::string temp_name_stem(std::string_view target_name);

// The one name a file takes in the destination while it waits there for the others of its
// install, having left the download folder by a rename: fixed, so that the next install can find
// it when a stopped run left it there.
std::string staged_name(std::string_view target_name);

// The staged name of the file named target_name of one download: key tells that download from
// any other (its folder, the file's name and identity), so that two downloads of the same names
// never share a staged name.
std::string staged_name(std::string_view target_name, std::string_view key);

// The name the destination's file of target_name has while its replacement is not yet sure to
// stay, where no trash takes it, for the download key tells.
std::string former_name(std::string_view target_name, std::string_view key);

// The name the destination's file of target_name has while its replacement is not yet sure to
// stay, where no trash takes it.
std::string former_name(std::string_view target_name);

// Whether name is one of our temporary files for the file named target_name. The unique part
// is of ASCII letters and digits.
bool is_temp_name_for(std::string_view name, std::string_view target_name);

}  // namespace cfq
