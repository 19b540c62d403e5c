// The install: the rewrite in place, then the moves of the config file and its companions.
#include "core/install.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "core/case_variants.h"
#include "core/folder_text.h"
#include "core/keep_replaced.h"
#include "core/leftovers.h"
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

// A file whose name differs only in letter case is, to a program that ignores case, the file
// just installed: it goes, so that one file of the name is left.
void remove_case_variants(FileSystem& fs, const std::string& folder, const std::string& name)
{
    for (const auto& variant : case_variants_beside(fs, folder, name))
        (void)trash_or_remove(fs, folder + variant);
}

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

// A file placed in the destination: renamed there, or copied there (its name flushed later)
// with the source still to be removed once the copy is on disk.
struct Placed {
    FileOutcome outcome;  // named as in the download folder
    std::string target;   // its name in the destination
    bool copied = false;
};

// Places the file source_name of the download folder as name in the destination.
Placed place_file(FileSystem& fs, const Folders& folders, const std::string& name,
                  const std::string& source_name)
{
    const std::string from = folders.source + source_name;
    const std::string to = folders.destination + name;
    Placed placed{{source_name, FileState::not_installed, {}, false}, name};
    FileOutcome& outcome = placed.outcome;
    auto not_there = [&](const Error& error) {
        if (error.kind == ErrorKind::not_found || error.kind == ErrorKind::not_regular)
            outcome.state = FileState::missing;
        outcome.reason = describe(error);
        return placed;
    };

    if (!folders.same || *folders.same) {
        auto source = fs.open_read(from);
        if (!source)
            return not_there(source.error());
        (void)(*source)->close();
        if (folders.same)
            outcome.state = FileState::in_place;
        else
            outcome.reason = "the download folder could not be told apart from the destination";
        return placed;
    }

    // The file it replaces goes to the trash first, and only for a file that is there to
    // replace it.
    auto source = fs.open_read(from);
    if (!source)
        return not_there(source.error());
    (void)(*source)->close();
    const auto kept = keep_replaced(fs, to);

    auto moved = move_over(fs, from, to);
    if (moved) {
        outcome.state = FileState::installed;
        return placed;
    }
    if (moved.error().kind != ErrorKind::cross_device) {
        put_back(fs, kept, to);
        return not_there(moved.error());
    }

    source = fs.open_read(from);
    if (!source) {
        put_back(fs, kept, to);
        return not_there(source.error());
    }
    auto copied = copy_into(fs, **source, to, from);
    (void)(*source)->close();
    if (!copied) {
        put_back(fs, kept, to);
        outcome.reason = describe(copied.error());
        return placed;
    }
    outcome.state = FileState::installed;
    placed.copied = true;
    return placed;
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

    // Temporary files that a stopped run left for these files are of no use to anyone now.
    std::vector<std::string> names{request.file_name};
    for (const auto& companion : companion_files(request.file_name)) {
        names.push_back(companion);
        names.push_back(name_in_folder(fs, folders.source, companion));
    }
    remove_leftovers(fs, folders.source, names);
    if (folders.same != true)
        remove_leftovers(fs, folders.destination, names);

    // The steps, and the flushes the crash test shows each needs:
    // 1. The rewrite writes a temporary file in the download folder, flushes it and renames it
    //    over the config file: unflushed, a renamed file may come back empty.
    // 2. Each file is renamed into the destination. Across file systems it is copied instead:
    //    a temporary file there, flushed, renamed over the target.
    // 3. The destination is flushed once: the renames and the copies' names are on disk.
    // 4. Only then are the sources of copies removed.
    // 5. The download folder is flushed: the rewrite's rename and the removals are on disk.
    // Nothing before 3 needs a folder flush: until then a lost rename leaves the file whole
    // where it was, old or new, and every copy's source is still there.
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

    std::vector<Placed> placed;
    placed.push_back(place_file(fs, folders, request.file_name, request.file_name));
    for (const auto& companion : companion_files(request.file_name))
        placed.push_back(
            place_file(fs, folders, companion, name_in_folder(fs, folders.source, companion)));

    const bool moved = std::any_of(placed.begin(), placed.end(), [](const Placed& p) {
        return p.outcome.state == FileState::installed;
    });
    Status arrived = success();
    if (moved)
        arrived = fs.flush_folder(folders.destination);
    if (!arrived)
        report.unflushed = describe(arrived.error());
    // A variant goes only once the file that takes its place is on disk.
    if (arrived)
        for (const auto& p : placed)
            if (p.outcome.state == FileState::installed)
                remove_case_variants(fs, folders.destination, p.target);
    bool removed_any = false;
    for (auto& [outcome, target, copied] : placed) {
        if (!copied)
            continue;
        if (!arrived) {
            // The copy may not survive a power cut, so the source stays: in both places.
            outcome.source_copy_left = true;
            outcome.reason = report.unflushed;
        } else if (auto removed = remove_even_read_only(fs, folders.source + outcome.name);
                   !removed) {
            outcome.source_copy_left = true;
            outcome.reason = describe(removed.error());
        } else {
            removed_any = true;
        }
    }
    if (report.rewritten || removed_any)
        if (auto flushed = fs.flush_folder(folders.source); !flushed && report.unflushed.empty())
            report.unflushed = describe(flushed.error());

    for (auto& p : placed)
        report.files.push_back(std::move(p.outcome));
    return report;
}

}  // namespace cfq
