// The install: the destination checked and locked, an earlier install into it finished or
// taken back, then this one run as a transaction.
#include "core/install/install.h"

#include <cstdlib>
#include <optional>
#include <thread>

#include "core/config/folder_text.h"
#include "core/install/install_transaction.h"
#include "core/install/user_files.h"

namespace cfq {
namespace {

// The destination as the install takes it: the home folder's "~" expanded where there is one.
std::optional<std::string> destination_folder(const std::string& typed, char separator)
{
    const char* home = std::getenv("HOME");
    return full_destination(typed, separator, home != nullptr ? home : "");
}

// Takes the destination's lock, waiting for another install's end up to the request's time;
// making the lock file is also the check that files can be made there. Null with the report
// saying why when it cannot be had.
std::unique_ptr<FileLock> lock_destination(FileSystem& fs, const std::string& folder,
                                           const InstallRequest& request, InstallReport& report)
{
    const auto until = std::chrono::steady_clock::now() + request.lock_wait;
    for (;;) {
        const std::string path = folder + std::string(lock_file_name);
        auto lock = fs.lock_file(path);
        if (!lock) {
            // Another account's lock file that this one may not open says nothing of the
            // folder's rights either: it is named, with whose it is.
            const auto owner = fs.owner(path);
            const auto me = fs.running_user();
            if (lock.error().kind != ErrorKind::not_regular && owner && me && owner->user != *me) {
                report.destination_problem = DestinationProblem::lock_in_the_way;
                report.destination_reason = "a file of the account " + quoted(owner->name) +
                                            " that this account may not open has its name";
                return nullptr;
            }
            // Something else under the lock file's name, or a file there that cannot be opened
            // or locked, says nothing of the folder's rights: only an error about the folder
            // does.
            const bool in_the_way =
                lock.error().kind == ErrorKind::not_regular || lock.error().path == path;
            report.destination_problem =
                in_the_way ? DestinationProblem::lock_in_the_way : DestinationProblem::not_writable;
            report.destination_reason = lock.error().reason;
            return nullptr;
        }
        if (*lock && (*lock)->read_only()) {
            // A lock file that may only be read was not made here: a file made and removed
            // tells whether the install can write into the folder. It is named as the record's
            // temporary files are, which the next sweep takes should its removal fail.
            auto probe = fs.create_temp(folder + std::string(record_name), path);
            if (!probe) {
                report.destination_problem = DestinationProblem::not_writable;
                report.destination_reason = probe.error().reason;
                return nullptr;
            }
            (void)probe->file->close();  // empty, and removed at once
            (void)fs.remove_file(probe->path);
        }
        if (*lock)
            return std::move(*lock);
        if (std::chrono::steady_clock::now() >= until) {
            report.destination_problem = DestinationProblem::busy;
            return nullptr;
        }
        // Nothing is done yet: a stop while waiting ends it here.
        if (request.stop_requested && request.stop_requested()) {
            report.cancelled = true;
            return nullptr;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// Finishes or takes back what a record in the destination describes; false, with the report
// saying what waits where, when that cannot be done, and nothing is to be installed then.
bool recover_earlier(FileSystem& fs, const std::string& folder, InstallReport& report)
{
    const auto found = read_record(fs, folder);
    Problems problems;
    switch (found.state) {
    case RecordState::none:
        return true;
    case RecordState::found:
        recover(fs, folder, found.record, problems);
        break;
    case RecordState::unreadable:
        problems.push_back("an earlier install into " + quoted(folder) +
                           " left a record that cannot be read" +
                           in_parentheses(plain_reason(found.error)));
        break;
    case RecordState::foreign:
        // Nothing it says is done: it may name any file.
        problems.push_back(quoted(folder) + " holds a record of an install (" +
                           quoted(std::string(record_name)) +
                           ") that was not written by this installer for this user, so nothing "
                           "in it was done");
        break;
    case RecordState::other_account: {
        std::string names;
        for (const auto& file : found.record.files)
            names += (names.empty() ? "" : ", ") +
                     quoted(file.target.substr(file.target.rfind(fs.separator()) + 1));
        problems.push_back(
            "an unfinished install into " + quoted(folder) + " belongs to the account " +
            quoted(found.owner) + " (its record " + quoted(std::string(record_name)) +
            (names.empty() ? " may be read by that account alone" : " names " + names) +
            "); that account must run CFQ Installer there once to finish it");
        break;
    }
    }
    if (problems.empty())
        return true;
    report.destination_found = false;
    report.destination_problem = DestinationProblem::unfinished;
    for (const auto& problem : problems)
        report.destination_reason += (report.destination_reason.empty() ? "" : "; ") + problem;
    return false;
}

}  // namespace

bool destination_exists(FileSystem& fs, const std::string& destination)
{
    const auto folder = destination_folder(destination, fs.separator());
    return folder && fs.folder_identity(normalise_folder(*folder, fs.separator())).ok();
}

InstallReport install(FileSystem& fs, const InstallRequest& request)
{
    const char separator = fs.separator();
    InstallReport report;
    const auto typed = destination_folder(request.destination, separator);
    if (!typed) {
        // Taken against the download folder or as the drive's root, it is not what anyone means.
        report.destination = request.destination;
        return report;
    }
    report.destination_full_path = true;

    InstallFolders folders;
    folders.source = normalise_folder(request.source_folder, separator);
    folders.destination = normalise_folder(*typed, separator);
    report.destination = folders.destination;
    // Both folders are held from here on: every later step acts on the folders found now, even
    // where one is renamed or replaced by a link meanwhile.
    const auto destination = fs.hold_folder(folders.destination);
    if (!destination) {
        const bool missing = destination.error().kind == ErrorKind::not_found;
        report.destination_problem =
            missing ? DestinationProblem::missing : DestinationProblem::unreachable;
        // A file typed as the folder is not a folder that is missing.
        const std::string named = folders.destination.substr(0, folders.destination.size() - 1);
        if (missing && !named.empty() && fs.file_identity(named))
            report.destination_problem = DestinationProblem::not_a_folder;
        report.destination_reason = destination.error().reason;
        return report;
    }
    const auto source = fs.hold_folder(folders.source);
    if (source) {
        folders.same = source->identity == destination->identity;
        // Decided once, before anything is written: the record names each file as moved or
        // copied, and stays so.
        folders.renames = fs.moves_between(folders.source, folders.destination);
    }
    const auto lock = lock_destination(fs, folders.destination, request, report);
    if (!lock) {
        if (report.destination_problem == DestinationProblem::not_writable)
            Transaction(fs, request, folders, report).ask_only();
        return report;
    }
    // One install at a time from a download folder too: another moving its files meanwhile
    // leaves companions missing here, and the config file would go without them.
    std::unique_ptr<FileLock> download_lock;
    if (source && folders.same == false) {
        const auto until = std::chrono::steady_clock::now() + request.lock_wait;
        for (;;) {
            auto locked = fs.lock_folder(folders.source);
            if (locked && *locked) {
                download_lock = std::move(*locked);
                break;
            }
            if (!locked || std::chrono::steady_clock::now() >= until) {
                report.destination_problem = DestinationProblem::source_busy;
                return report;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    report.destination_found = true;
    if (!recover_earlier(fs, folders.destination, report))
        return report;
    Transaction(fs, request, folders, report).run();
    return report;
}

}  // namespace cfq
