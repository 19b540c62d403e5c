// The command line's options, read before the toolkit starts: --help, --version, and the
// paths to open.
#pragma once

#include <string>
#include <vector>

namespace cfq {

struct Options {
    enum class Action {
        open,     // the window, on the paths
        help,     // print help_text and end
        version,  // print version_text and end
        refuse,   // print usage_text for the refused argument and end with usage_status
    };
    Action action = Action::open;
    std::vector<std::string> paths;
    std::string refused;
};

// The exit status of a command line that is refused.
inline constexpr int usage_status = 2;

// The arguments after the program's name. The first option decides; any argument beginning with
// "-" other than --help and --version is refused, unless it comes after "--", which ends the
// options: a file whose name begins with "-" is named as "./-name" or after "--".
Options read_options(const std::vector<std::string>& arguments);

// What the program does and how it is started; settings_place says where the Zorvan folder is
// kept. Each ends in a line end.
std::string help_text(const std::string& settings_place);
std::string version_text(const std::string& version);
std::string usage_text(const std::string& refused);
// The text for a box, which wraps lines itself: the lines of each paragraph joined by a space;
// blank lines and lines that begin with a space stay as they are.
std::string paragraphs_joined(const std::string& text);

}  // namespace cfq
