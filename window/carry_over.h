// What the user typed, carried to a second run of the program that installs it with the rights
// the first run lacked; on a command line of the program's own form.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cfq::window {

struct CarryOver {
    std::string source_folder;  // absolute: the second run may start in another folder
    std::string file_name;
    std::string destination;  // the three fields as typed
    std::string program_location;
    std::string cartridge_location;
    // The Zorvan folder's files that the user agreed may be deleted for good where no trash
    // takes them, asked in the first run.
    std::vector<std::string> may_delete{};
    // A file the first run made, empty, into which the second one writes the Zorvan folder it
    // put every file into; "" for none.
    std::string report_to{};
    bool operator==(const CarryOver&) const = default;
};

// The first argument of that form; paths on the command line never start with it.
inline constexpr std::string_view carry_over_flag = "--elevated-install";

// The flag, then each text as "x" and the hexadecimal digits of its bytes: no quote, space or
// backslash is left for any command-line parser to take apart.
std::vector<std::string> carry_over_arguments(const CarryOver& carried);

// The texts back from the arguments after the program's name, or nothing when they are not of
// that form.
std::optional<CarryOver> read_carry_over(const std::vector<std::string>& arguments);

}  // namespace cfq::window
