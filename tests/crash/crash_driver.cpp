// One install on real file systems, as the window makes it, and what a crash state of its disks
// must hold: every file whole, old or new, in the download folder, the Zorvan folder or the trash,
// each replaced file somewhere; and once the program has been started again in the download
// folder and Install pressed, every file installed once and each replaced file in the trash.
//
//   cfq_crash_driver set-up DOWNLOAD ZORVAN DATA_HOME OLDER   the files, before the install
//   cfq_crash_driver install DOWNLOAD ZORVAN DATA_HOME         the install; 0 when all arrived
//   cfq_crash_driver check DOWNLOAD ZORVAN DATA_HOME OLDER     the invariants, the run again and
//                                                              the invariants after it
// OLDER is 1 when older copies wait in the Zorvan folder. DATA_HOME holds the trash (on the
// Zorvan folder's disk). What a clean install leaves is found by one in a scratch folder.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

#include "core/config/startup.h"
#include "core/install/install.h"
#include "core/install/install_record.h"
#include "core/install/install_recovery.h"
#include "platform/temp_name.h"
#include "support/trash_check.h"

namespace cfq {
namespace {

using test::Disk;

const char* const names[] = {"r.cf6", "r.bkg", "r.bk6"};

std::string older(const std::string& name) { return "older " + name + "\n"; }

struct Folders {
    std::string download;  // no separator at the end
    std::string zorvan;
    std::string data_home;
    bool older_copies = false;
};

// Several blocks each, so that a torn write could show.
std::string config_text()
{
    std::string text = "C:\\Old\\Program\r\nD:\\Old\\Cartridge\r\n";
    for (int line = 3; line <= 5000; ++line)
        text +=
            "Setting" + std::to_string(line) + "=" + std::to_string(line * 7919 % 10007) + "\r\n";
    return text;
}

std::string companion_text(const std::string& name)
{
    std::string text;
    for (int line = 0; line < 800; ++line)
        text += name + " line " + std::to_string(line) + "\n";
    return text;
}

bool write_file(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out.flush());
}

std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool set_up(const Folders& folders)
{
    for (const auto& folder : {folders.download, folders.zorvan, folders.data_home})
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    bool written = write_file(folders.download + "/r.cf6", config_text()) &&
                   write_file(folders.download + "/r.bkg", companion_text("r.bkg")) &&
                   write_file(folders.download + "/r.bk6", companion_text("r.bk6"));
    if (folders.older_copies)
        for (const std::string name : names)
            written = written && write_file(folders.zorvan + "/" + name, older(name));
    return written;
}

// The install the window makes once the user has typed P and Q and pressed Install.
InstallReport install_as_typed(const Folders& folders, const std::string& file_name, bool edited)
{
    ::setenv("XDG_DATA_HOME", folders.data_home.c_str(), 1);
    FileSystem& fs = native_file_system();
    InstallRequest request;
    const auto started = start_up(fs, 0, {folders.download, file_name});
    if (const auto* preview = std::get_if<ConfigPreview>(&started)) {
        request.source_folder = preview->source_folder;
        request.file_name = preview->file_name;
        request.head = preview->head;
    }
    request.destination = folders.zorvan;
    if (edited) {
        request.program_location = "P";
        request.cartridge_location = "Q";
    }
    return install(fs, request);
}

bool every_file_installed(const InstallReport& report)
{
    return report.files.size() == std::size(names) &&
           std::all_of(report.files.begin(), report.files.end(), [](const FileOutcome& outcome) {
               return outcome.state == FileState::installed;
           });
}

void print(const InstallReport& report)
{
    for (const auto& outcome : report.files)
        std::cerr << "  " << outcome.name << ": " << static_cast<int>(outcome.state) << " "
                  << outcome.reason << "\n";
    if (!report.destination_reason.empty())
        std::cerr << "  destination: " << report.destination_reason << "\n";
    for (const auto& left : report.left_behind)
        std::cerr << "  left behind: " << left << "\n";
}

// The regular files of a folder, under another name for the folder.
void add_folder(Disk& disk, const std::string& folder, const std::string& as)
{
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string path = folder + "/" + entry->d_name;
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode))
            disk[as + "/" + entry->d_name] = read_file(path);
        else if (!S_ISDIR(info.st_mode))
            disk[as + "/" + entry->d_name] = "(not a regular file)";
    }
    ::closedir(listing);
}

// The disks' files as the crash model names them: /download, /zorvan and /trash.
Disk disk_of(const Folders& folders)
{
    Disk disk;
    add_folder(disk, folders.download, "/download");
    add_folder(disk, folders.zorvan, "/zorvan");
    add_folder(disk, folders.data_home + "/Trash/files", "/trash/files");
    add_folder(disk, folders.data_home + "/Trash/info", "/trash/info");
    return disk;
}

std::string as_model(const Folders& folders, const std::string& path)
{
    for (const auto& [real, model] : {std::pair{folders.download + "/", "/download/"},
                                      std::pair{folders.zorvan + "/", "/zorvan/"}})
        if (path.starts_with(real))
            return model + path.substr(real.size());
    return path;
}

std::optional<Record> record_in(const std::string& text, const Folders& folders)
{
    const std::string trash = folders.data_home + "/Trash";
    return parse_record(text, folders.zorvan + "/", '/',
                        [&](const std::string&) -> std::optional<std::string> { return trash; });
}

// The files in the Zorvan folder that its record names, where it has one.
std::vector<std::string> named_by_record(const Disk& disk, const Folders& folders)
{
    std::vector<std::string> named;
    const auto found = disk.find("/zorvan/" + std::string(record_name));
    if (found == disk.end())
        return named;
    const auto record = record_in(found->second, folders);
    if (!record)
        return {"/zorvan/" + std::string(record_name)};
    for (const auto& file : record->files)
        for (const auto* path : {&file.staged, &file.aside})
            if (!path->empty())
                named.push_back(as_model(folders, *path));
    return named;
}

// What is wrong with the disks, or "" when nothing is.
std::string problem_with(const Disk& disk, const Folders& folders, const Disk& before,
                         const Disk& after)
{
    Disk rest = disk;
    for (const auto& [path, bytes] : disk)
        if (path.starts_with("/trash/files/") &&
            !disk.contains("/trash/info/" + path.substr(13) + ".trashinfo") &&
            std::none_of(std::begin(names), std::end(names),
                         [&](const char* name) { return is_temp_name_for(path.substr(13), name); }))
            return path + " is in the trash without its info file";
    for (const std::string name : names) {
        if (!folders.older_copies)
            continue;
        const bool kept = std::any_of(disk.begin(), disk.end(), [&](const auto& entry) {
            return (entry.first == "/zorvan/" + name || entry.first.starts_with("/trash/files/")) &&
                   entry.second == older(name);
        });
        if (!kept)
            return "the older " + name + " is lost";
    }
    std::erase_if(rest, [](const auto& entry) { return entry.first.starts_with("/trash/"); });
    for (const std::string name : names) {
        const std::string& old_bytes = before.at("/download/" + name);
        const std::string& new_bytes = after.at("/zorvan/" + name);
        bool whole = false;
        std::vector<std::string> paths{"/download/" + name, "/zorvan/" + name};
        for (const auto& path : named_by_record(disk, folders))
            if (is_temp_name_for(path.substr(path.rfind('/') + 1), name))
                paths.push_back(path);
        for (const std::string& path : paths) {
            const auto found = rest.find(path);
            if (found == rest.end())
                continue;
            if (found->second == old_bytes || found->second == new_bytes)
                whole = true;
            else if (!(folders.older_copies && path.starts_with("/zorvan/") &&
                       found->second == older(name)))
                return found->first + " holds " + std::to_string(found->second.size()) +
                       " bytes, neither old nor new";
            rest.erase(found);
        }
        if (!whole)
            return name + " is lost";
    }
    for (const auto& [path, bytes] : rest) {
        const std::string name = path.substr(path.rfind('/') + 1);
        if (is_temp_name_for(name, record_name) || name == lock_file_name)
            continue;
        if (name == record_name && !record_in(bytes, folders))
            return path + " is not a whole record";
        if (name == record_name)
            continue;
        if (std::none_of(std::begin(names), std::end(names),
                         [&](const char* target) { return is_temp_name_for(name, target); }))
            return "left behind: " + path;
    }
    return "";
}

Disk outside_trash(Disk disk)
{
    std::erase_if(disk, [](const auto& entry) { return entry.first.starts_with("/trash/"); });
    return disk;
}

// The program started again in the download folder and Install pressed on what start-up shows;
// what is wrong then, or "" when every file is installed, once, with nothing else left outside
// the trash and each replaced file in it once.
std::string unfinished_after_running_again(const Folders& folders, const Disk& before,
                                           const Disk& after)
{
    const Disk crashed = disk_of(folders);
    Disk expected = after;
    FileSystem& fs = native_file_system();
    const auto started = start_up(fs, 0, {folders.download, ""});
    if (const auto* preview = std::get_if<ConfigPreview>(&started)) {
        const bool edited = preview->program_location == "P" && preview->cartridge_location == "Q";
        const bool any_left = std::any_of(std::begin(names), std::end(names), [&](const char* n) {
            return !crashed.contains("/download/" + std::string(n));
        });
        if (!edited && any_left)
            return "start-up shows the old locations, though a file has left the download folder";
        if (!edited)
            expected["/zorvan/r.cf6"] = crashed.at("/download/r.cf6");
        const auto report = install_as_typed(folders, preview->file_name, false);
        if (!every_file_installed(report)) {
            std::cerr << "the run again:\n";
            print(report);
        }
    }
    Disk now = disk_of(folders);
    if (auto problem = problem_with(now, folders, before, expected); !problem.empty())
        return problem;
    if (auto problem = test::trash_problem(now); !problem.empty())
        return problem;
    // The lock file a stopped install leaves is taken by the next one, whoever holds it.
    now.erase("/zorvan/" + std::string(lock_file_name));
    const std::string record_path = "/zorvan/" + std::string(record_name);
    if (now.contains(record_path)) {
        const auto record = record_in(now.at(record_path), folders);
        if (record && committed(fs, *record)) {
            for (const auto& path : named_by_record(now, folders))
                now.erase(path);
            now.erase(record_path);
        }
    }
    for (const std::string name : names) {
        const auto entries = std::count_if(now.begin(), now.end(), [&](const auto& entry) {
            return entry.first.starts_with("/trash/files/") && entry.second == older(name);
        });
        if (folders.older_copies && entries != 1)
            return "the trash keeps the older " + name + " " + std::to_string(entries) + " times";
    }
    if (outside_trash(now) == outside_trash(expected))
        return "";
    std::string files;
    for (const auto& [path, bytes] : outside_trash(now))
        files += " " + path + " (" + std::to_string(bytes.size()) + " bytes)";
    return "not finished:" + files;
}

// Before and after a clean install of the same files, in a scratch folder.
bool clean_install(bool older_copies, Disk& before, Disk& after)
{
    char scratch[] = "/tmp/cfq-crash-scratch-XXXXXX";
    if (::mkdtemp(scratch) == nullptr)
        return false;
    const std::string at = scratch;
    const Folders folders{at + "/download", at + "/zorvan", at + "/data", older_copies};
    bool done = set_up(folders);
    before = disk_of(folders);
    done = done && every_file_installed(install_as_typed(folders, "r.cf6", true));
    after = disk_of(folders);
    const std::string remove = "rm -rf '" + at + "'";
    done = std::system(remove.c_str()) == 0 && done;
    return done;
}

int usage()
{
    std::cerr << "usage: cfq_crash_driver set-up|install|check DOWNLOAD ZORVAN DATA_HOME [OLDER]\n";
    return 2;
}

}  // namespace
}  // namespace cfq

int main(int argc, char** argv)
{
    using namespace cfq;
    if (argc < 5)
        return usage();
    const std::string command = argv[1];
    const Folders folders{argv[2], argv[3], argv[4], argc > 5 && std::strcmp(argv[5], "1") == 0};
    if (command == "set-up")
        return set_up(folders) ? 0 : 1;
    if (command == "install") {
        const auto report = install_as_typed(folders, "r.cf6", true);
        if (every_file_installed(report))
            return 0;
        print(report);
        return 1;
    }
    if (command != "check")
        return usage();
    Disk before;
    Disk after;
    if (!clean_install(folders.older_copies, before, after)) {
        std::cerr << "the clean install in a scratch folder failed\n";
        return 2;
    }
    if (auto problem = problem_with(disk_of(folders), folders, before, after); !problem.empty()) {
        std::cout << "crashed: " << problem << "\n";
        return 1;
    }
    if (auto problem = unfinished_after_running_again(folders, before, after); !problem.empty()) {
        std::cout << "run again: " << problem << "\n";
        return 1;
    }
    return 0;
}
