// The command line's options and the texts the program prints for them.
#include "core/config/options.h"

namespace cfq {
namespace {

constexpr const char* usage_lines =
    "Usage: cfq-installer [folder | config-file [companion-file ...]]\n"
    "       cfq-installer --help | --version\n";

}  // namespace

Options read_options(const std::vector<std::string>& arguments)
{
    Options options;
    bool only_paths = false;
    for (const auto& argument : arguments) {
        if (only_paths || !argument.starts_with('-')) {
            options.paths.push_back(argument);
        } else if (argument == "--") {
            only_paths = true;
        } else {
            options.action = argument == "--help"      ? Options::Action::help
                             : argument == "--version" ? Options::Action::version
                                                       : Options::Action::refuse;
            if (options.action == Options::Action::refuse)
                options.refused = argument;
            options.paths.clear();
            return options;
        }
    }
    return options;
}

std::string help_text(const std::string& settings_place)
{
    return std::string(usage_lines) +
           "\n"
           "Installs a downloaded Zorvan config file (*.cfq, *.cf5 or *.cf6) and its companion\n"
           "files (*.bkg, *.bk6) into the Zorvan folder. The window shows the file's program and\n"
           "cartridge locations; correct them if needed, type the Zorvan folder, which must\n"
           "exist, and press Enter: the locations are written into the file and the files are\n"
           "moved into that folder. A file of the same name there goes to the trash.\n"
           "\n"
           "With no argument it takes the first config file in the current folder, in name\n"
           "order; given a folder, the first one there; given a config file, that one, with any\n"
           "of its companion files given beside it; given a companion file alone, the config\n"
           "file beside it that it belongs to. Name a file that begins with \"-\" as ./-name,\n"
           "or after \"--\".\n"
           "\n"
           "The Zorvan folder of the last install that put every file in place is kept in\n" +
           settings_place +
           "\n"
           "and shown at the next start.\n"
           "\n"
           "  --help     show this help and end\n"
           "  --version  show the program's version and end\n";
}

std::string paragraphs_joined(const std::string& text)
{
    std::string joined = text;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
        const bool within = at > 0 && text[at - 1] != '\n' && at + 1 < text.size() &&
                            text[at + 1] != '\n' && text[at + 1] != ' ';
        if (within)
            joined[at] = ' ';
    }
    return joined;
}

std::string version_text(const std::string& version)
{
    return "CFQ Installer " + version +
           "\nCopyright (c) 2026-2027 CFQ Installer developers\n"
           "Free software under the MIT licence, with no warranty.\n";
}

std::string usage_text(const std::string& refused)
{
    return "cfq-installer: unknown option " + refused + "\n" + usage_lines +
           "Try cfq-installer --help for more.\n";
}

}  // namespace cfq
