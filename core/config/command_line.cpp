// Paths on the command line: which folder start-up reads and which config file it takes.
#include "core/config/command_line.h"

#include <algorithm>
#include <optional>

#include "core/ascii.h"
#include "core/config/config_file.h"
#include "core/config/folder_text.h"

namespace cfq {
namespace {

// The part of a path that names a root: "/" on POSIX; "C:\", "C:", "\\" or "\" with "\".
std::size_t root_length(const std::string& path, char separator)
{
    if (separator != '\\')
        return path.starts_with('/') ? 1 : 0;
    if (path.starts_with("\\\\"))
        return 2;
    if (path.size() >= 2 && path[1] == ':') {
        const char drive = fold_ascii(path[0]);
        if (drive >= 'a' && drive <= 'z')
            return path.size() > 2 && path[2] == '\\' ? 3 : 2;
    }
    return path.starts_with('\\') ? 1 : 0;
}

bool same_name(const std::string& a, const std::string& b)
{
    return std::ranges::equal(a, b, [](char x, char y) { return fold_ascii(x) == fold_ascii(y); });
}

const std::string patterns_text = "(*.cfq, *.cf5, *.cf6)";

// One path as found on disk.
struct Found {
    std::string path;
    std::string folder;  // for a file: its folder, a root only ending in the separator
    std::string name;    // for a file: its name; empty for a folder
    bool is_folder = false;
};

std::variant<Found, StartupFailure> find(FileSystem& fs, const std::string& current,
                                         const std::string& given)
{
    const char separator = fs.separator();
    const std::string path = absolute_path(current, given, separator);
    if (fs.folder_identity(path))
        return Found{path, path, {}, true};

    const std::string folder_text = folder_part(path, separator);
    const std::size_t root = root_length(path, separator);
    Found found{path,
                folder_text.size() > root ? folder_text.substr(0, folder_text.size() - 1)
                                          : folder_text,
                path.substr(folder_text.size()), false};
    if (folder_text.size() < root)  // "C:name" is the name in the drive's current folder
        found = Found{path, path.substr(0, root), path.substr(root), false};

    auto file = fs.open_read(path);
    if (!file) {
        switch (file.error().kind) {
        case ErrorKind::not_found:
            return StartupFailure{path + " does not exist."};
        case ErrorKind::not_regular:
            return StartupFailure{path + " is not a config file " + patterns_text +
                                  ": it is not a regular file."};
        case ErrorKind::failed:
        case ErrorKind::cross_device:
        case ErrorKind::exists:
        case ErrorKind::unsupported:
        case ErrorKind::in_use:
        case ErrorKind::changed:
            break;
        }
        return StartupFailure{"The file " + path + " could not be opened: " + file.error().reason +
                              "."};
    }
    (void)(*file)->close();
    return found;
}

// The config file that a companion named without it stands for: the one beside it whose
// companion it is, a cf6 before a cf5 (x.bkg belongs to both), the name in its own letter case
// before another.
std::optional<Found> config_beside(FileSystem& fs, const Found& companion)
{
    auto entries = fs.list_folder(companion.folder);
    if (!entries)
        return std::nullopt;
    std::optional<Found> best;
    int best_rank = 0;
    for (const auto& entry : *entries) {
        if (!entry.regular || !is_config_name(entry.name))
            continue;
        const auto companions = companion_files(entry.name);
        const auto match = std::ranges::find_if(
            companions, [&](const auto& c) { return same_name(c, companion.name); });
        if (match == companions.end())
            continue;
        const int rank = (entry.name.ends_with("cf6") ? 2 : 1) * 2 + (*match == companion.name);
        if (rank > best_rank) {
            best_rank = rank;
            best = Found{normalise_folder(companion.folder, fs.separator()) + entry.name,
                         companion.folder, entry.name, false};
        }
    }
    return best;
}

}  // namespace

std::string absolute_path(const std::string& current, std::string path, char separator)
{
    if (separator == '\\')
        std::ranges::replace(path, '/', '\\');
    if (root_length(path, separator) == 0)
        path = normalise_folder(current, separator) + path;

    const std::size_t root = root_length(path, separator);
    std::string tidy = path.substr(0, root);
    std::size_t start = root;
    while (start <= path.size()) {
        std::size_t end = path.find(separator, start);
        if (end == std::string::npos)
            end = path.size();
        const std::string part = path.substr(start, end - start);
        if (!part.empty() && part != ".") {
            if (tidy.size() > root)
                tidy += separator;
            tidy += part;
        }
        start = end + 1;
    }
    return tidy;
}

std::variant<StartupSelection, StartupFailure>
select_from_command_line(FileSystem& fs, const std::vector<std::string>& paths)
{
    if (paths.empty())
        return StartupSelection{};
    auto current = fs.current_folder();
    if (!current)
        return StartupFailure{"The current folder could not be found: " + current.error().reason +
                              "."};

    std::vector<Found> found;
    for (const auto& path : paths) {
        auto one = find(fs, *current, path);
        if (auto* failure = std::get_if<StartupFailure>(&one))
            return *failure;
        found.push_back(std::move(std::get<Found>(one)));
    }

    if (found.size() == 1 && found.front().is_folder)
        return StartupSelection{found.front().folder, {}};
    for (const auto& f : found) {
        if (f.is_folder)
            return StartupFailure{f.path +
                                  " is a folder. Give a folder on its own, or a config file with "
                                  "its companion files."};
    }

    std::vector<const Found*> configs;
    for (const auto& f : found) {
        if (is_config_name(f.name))
            configs.push_back(&f);
    }
    // Files chosen together may reach the program one at a time (a file manager that starts it
    // once for each): a companion then stands for its config file.
    std::optional<Found> beside;
    if (configs.empty() && (beside = config_beside(fs, found.front())))
        configs.push_back(&*beside);
    if (configs.empty()) {
        const std::string& name = found.front().name;
        const std::string kind = name.size() >= 3 ? name.substr(name.size() - 3) : "";
        if (found.size() == 1 && (same_name(kind, "bkg") || same_name(kind, "bk6")))
            return StartupFailure{found.front().path + " is not a config file " + patterns_text +
                                  ", and no config file it belongs to is beside it."};
        if (found.size() == 1)
            return StartupFailure{found.front().path + " is not a config file " + patterns_text +
                                  "."};
        return StartupFailure{"None of the files given is a config file " + patterns_text +
                              ", starting with " + found.front().path + "."};
    }
    if (configs.size() > 1)
        return StartupFailure{"Only one config file can be installed at a time, but both " +
                              configs[0]->path + " and " + configs[1]->path + " were given."};

    const Found& config = *configs.front();
    const auto companions = companion_files(config.name);
    // The same folder by identity: "dl/x.cf6" and "../here/dl/x.bkg" may well be side by side.
    const auto config_folder = fs.folder_identity(config.folder);
    for (const auto& f : found) {
        if (&f == &config)
            continue;
        const auto folder = fs.folder_identity(f.folder);
        const bool companion =
            config_folder && folder && *folder == *config_folder &&
            std::ranges::any_of(companions, [&](const auto& c) { return same_name(c, f.name); });
        if (!companion)
            return StartupFailure{f.path + " is not a companion file of " + config.path +
                                  ", so the two cannot be installed together."};
    }
    return StartupSelection{config.folder, config.name};
}

}  // namespace cfq
