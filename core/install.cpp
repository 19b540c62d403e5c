// The install: the rewrite in place, then the moves of the config file and its companions.
#include "core/install.h"

#include <cstdlib>
#include <optional>

#include "core/folder_text.h"
#include "core/rewrite.h"
#include "platform/read_only.h"
#include "platform/replace_file.h"

namespace cfq {
namespace {

struct Folders {
    std::string source;
    std::string destination;
    std::optional<bool> same;  // unknown when the source folder could not be identified
};

Status copy_into(FileSystem& fs, File& from, const std::string& target, const std::string& model)
{
    return replace_file(fs, target, model, [&from](File& to) -> Status {
        std::string buffer(64 * 1024, '\0');
        for (;;) {
            auto got = from.read(buffer.data(), buffer.size());
            if (!got)
                return got.error();
            if (*got == 0)
                return success();
            if (auto put = to.write(std::string_view(buffer.data(), *got)); !put)
                return put;
        }
    });
}

FileOutcome move_file(FileSystem& fs, const Folders& folders, const std::string& name)
{
    const std::string from = folders.source + name;
    const std::string to = folders.destination + name;
    FileOutcome outcome{name, FileState::not_installed, {}, false};

    auto source = fs.open_read(from);
    if (!source) {
        if (source.error().kind != ErrorKind::failed)
            outcome.state = FileState::missing;
        outcome.reason = describe(source.error());
        return outcome;
    }
    if (!folders.same) {
        (void)(*source)->close();
        outcome.reason = "the download folder could not be told apart from the destination";
        return outcome;
    }
    if (*folders.same) {
        (void)(*source)->close();
        outcome.state = FileState::in_place;
        return outcome;
    }

    auto copied = copy_into(fs, **source, to, from);
    (void)(*source)->close();
    if (!copied) {
        outcome.reason = describe(copied.error());
        return outcome;
    }
    // The copy is only safe to rely on once its name in the destination is on disk too; until
    // then the source stays, and the file is in both places.
    if (auto flushed = fs.flush_folder(folders.destination); !flushed) {
        outcome.state = FileState::installed;
        outcome.source_copy_left = true;
        outcome.reason = describe(flushed.error());
        return outcome;
    }
    outcome.state = FileState::installed;
    if (auto removed = remove_even_read_only(fs, from); !removed) {
        outcome.source_copy_left = true;
        outcome.reason = describe(removed.error());
    }
    return outcome;
}

// The destination as the install takes it: the home folder's "~" expanded where there is one.
std::optional<std::string> destination_folder(const std::string& typed, char separator)
{
    const char* home = std::getenv("HOME");
    return full_destination(typed, separator, home != nullptr ? home : "");
}

// Whether a file can be made in the destination, found by making one the way the install makes
// its copies, beside the file it will write, and removing it again.
Status may_write(FileSystem& fs, const Folders& folders, const std::string& name)
{
    auto probe = fs.create_temp(folders.destination + name, folders.source + name);
    if (!probe)
        return probe.error();
    auto closed = probe->file->close();
    probe->file.reset();
    auto removed = fs.remove_file(probe->path);
    if (!removed)
        removed = fs.remove_file(probe->path);  // once more: it must not be left behind
    if (!closed)
        return closed;
    return removed;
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

    Folders folders;
    folders.source = normalise_folder(request.source_folder, separator);
    folders.destination = normalise_folder(*typed, separator);
    report.destination = folders.destination;
    const auto destination = fs.folder_identity(folders.destination);
    if (!destination) {
        const bool missing = destination.error().kind != ErrorKind::failed;
        report.destination_problem =
            missing ? DestinationProblem::missing : DestinationProblem::unreachable;
        report.destination_reason = destination.error().reason;
        return report;
    }
    if (const auto source = fs.folder_identity(folders.source))
        folders.same = *source == *destination;
    if (auto writable = may_write(fs, folders, request.file_name); !writable) {
        report.destination_problem = DestinationProblem::not_writable;
        report.destination_reason = writable.error().reason;
        return report;
    }
    report.destination_found = true;

    // The download folder is not flushed after the rewrite: should its rename be lost in a
    // crash, the old file is still whole there, and the copy made next is of the new content.
    const std::string config = folders.source + request.file_name;
    if (auto rewritten = rewrite_config(fs, config, request.head, request.program_location,
                                        request.cartridge_location);
        !rewritten) {
        report.rewrite_problem = describe(rewritten.error());
        // The edits live only in the window: moving now would install the old locations.
        if (request.program_location || request.cartridge_location) {
            report.edits_kept_back = true;
            return report;
        }
    } else {
        report.rewritten = true;
    }

    report.files.push_back(move_file(fs, folders, request.file_name));
    for (const auto& companion : companion_files(request.file_name))
        report.files.push_back(move_file(fs, folders, companion));
    return report;
}

}  // namespace cfq
