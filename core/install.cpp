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
#include "platform/temp_name.h"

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

Status copy_from(File& from, File& to)
{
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
}

// Writes a copy of the file at from beside target, not yet in its place.
Result<WrittenFile> copy_beside(FileSystem& fs, const std::string& from, const std::string& target)
{
    auto source = fs.open_read(from);
    if (!source)
        return source.error();
    auto written =
        write_beside(fs, target, from, [&](File& to) { return copy_from(**source, to); });
    (void)(*source)->close();
    return written;
}

enum class Staging {
    none,     // missing, or held back
    renamed,  // waits in the destination under its staged name, gone from the download folder
    copied,   // a copy waits beside its target; the source stays until the end
    to_move,  // the config file, which leaves the download folder last, by its own rename
};

// One file of the install on its way: staged in the destination, then put into place.
struct Transfer {
    FileOutcome outcome;  // named as in the download folder
    std::string source;   // its path in the download folder
    std::string target;   // its path in the destination
    Staging staging = Staging::none;
    std::string staged;               // the staged file's path, for renamed
    std::optional<WrittenFile> copy;  // for copied
    std::optional<TrashEntry> kept;   // the destination's file it replaces, in the trash
    std::string former;               // or that file set aside, where no trash takes it
    std::string left_in_trash;        // why the Recycle Bin could not give that file back
    bool placed = false;
};

bool exists(FileSystem& fs, const std::string& path)
{
    auto file = fs.open_read(path);
    if (!file)
        return false;
    (void)(*file)->close();
    return true;
}

// Gives a file its place in the destination under a temporary name: by a rename where it can
// (renames_allowed), else by a copy. A file a stopped run staged, whose source is gone, is taken
// as staged.
Status stage(FileSystem& fs, Transfer& item, const std::string& staged, bool renames_allowed)
{
    auto source = fs.open_read(item.source);
    if (!source) {
        if (source.error().kind == ErrorKind::not_found && exists(fs, staged)) {
            item.staging = Staging::renamed;
            item.staged = staged;
            return success();
        }
        if (source.error().kind == ErrorKind::not_found ||
            source.error().kind == ErrorKind::not_regular)
            item.outcome.state = FileState::missing;
        return source.error();
    }
    (void)(*source)->close();
    if (renames_allowed) {
        auto moved = move_over(fs, item.source, staged);
        if (moved) {
            item.staging = Staging::renamed;
            item.staged = staged;
            return success();
        }
        if (moved.error().kind != ErrorKind::cross_device)
            return moved;
    }
    auto copy = copy_beside(fs, item.source, item.target);
    if (!copy)
        return copy.error();
    item.copy = std::move(*copy);
    item.staging = Staging::copied;
    return success();
}

// Puts a staged file into place, over the destination's file of its name.
Status place(FileSystem& fs, Transfer& item)
{
    Status placed = success();
    switch (item.staging) {
    case Staging::renamed:
        placed = move_over(fs, item.staged, item.target);
        break;
    case Staging::copied:
        placed = rename_into_place(fs, *item.copy, item.target);
        break;
    case Staging::to_move:
        placed = move_over(fs, item.source, item.target);
        if (!placed && placed.error().kind == ErrorKind::cross_device) {
            // Alone, it may still cross to another file system: copied now, in one step.
            auto copy = copy_beside(fs, item.source, item.target);
            if (!copy)
                return copy.error();
            item.copy = std::move(*copy);
            item.staging = Staging::copied;
            placed = rename_into_place(fs, *item.copy, item.target);
        }
        break;
    case Staging::none:
        return success();
    }
    item.placed = placed.ok();
    return placed;
}

// Takes back what was done for a file of an install that cannot be finished: it goes back to
// the download folder, and the file it replaced back into its place.
void undo(FileSystem& fs, Transfer& item)
{
    if (item.placed) {
        const bool back = item.staging == Staging::copied
                              ? remove_even_read_only(fs, item.target).ok()
                              : move_over(fs, item.target, item.source).ok();
        if (!back)
            return;  // installed after all, as the report will say
        if (!item.former.empty())
            (void)move_over(fs, item.former, item.target);
        else if (item.kept && !item.kept->file.empty() &&
                 fs.move_replace(item.kept->file, item.target))
            (void)fs.remove_file(item.kept->info);
    } else {
        if (item.staging == Staging::renamed && !move_over(fs, item.staged, item.source))
            return;  // it waits in the destination, for the next install to finish
        if (item.staging == Staging::copied)
            (void)fs.remove_file(item.copy->temp.path);
        if (!item.former.empty())
            (void)move_over(fs, item.former, item.target);
        put_back(fs, item.kept, item.target);
    }
    // The Recycle Bin gave no path to move the file back from: the Bin itself restores it.
    if (item.kept && item.kept->how == Trashed::moved && item.kept->file.empty() &&
        !item.kept->original.empty()) {
        if (auto restored = restore_from_trash(*item.kept, item.target); !restored)
            item.left_in_trash = describe(restored.error());
        item.kept.reset();
    }
    item.former.clear();
    item.placed = false;
    item.staging = Staging::none;
    item.copy.reset();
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
    // The folder took the file: that it could not be removed again does not make the folder
    // one that takes no file, and the next install's sweep removes it, since it is ours.
    if (!fs.remove_file(probe->path))
        (void)fs.remove_file(probe->path);
    return closed;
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

    // The config file first, then its companions, each under its name in the download folder.
    std::vector<Transfer> items;
    auto add_item = [&](const std::string& name, const std::string& source_name) {
        Transfer item;
        item.outcome = {source_name, FileState::not_installed, {}, false};
        item.source = folders.source + source_name;
        item.target = folders.destination + name;
        items.push_back(std::move(item));
    };
    add_item(request.file_name, request.file_name);
    for (const auto& companion : companion_files(request.file_name))
        add_item(companion, name_in_folder(fs, folders.source, companion));
    auto target_name = [&](const Transfer& item) {
        return item.target.substr(folders.destination.size());
    };
    auto staged_path = [&](const Transfer& item) {
        return folders.destination + staged_name(target_name(item));
    };

    // Temporary files that a stopped run left for these files are of no use to anyone now, but
    // for a staged file whose source is gone: it is the only copy, and this install puts it in
    // its place.
    std::vector<std::string> names;
    std::vector<std::string> spared;
    for (const auto& item : items) {
        names.push_back(target_name(item));
        names.push_back(item.outcome.name);
        if (folders.same != true && !exists(fs, item.source) && exists(fs, staged_path(item)))
            spared.push_back(staged_name(target_name(item)));
    }
    bool download_unflushed = remove_leftovers(fs, folders.source, names);
    if (folders.same != true)
        remove_leftovers(fs, folders.destination, names, spared);

    // The steps, and the flushes the crash test shows each needs, so that an install stopped
    // anywhere is whole and is finished by running it again in the download folder, which keeps
    // the config file until the rest is in place:
    // 1. The rewrite writes a temporary file in the download folder, flushes it and renames it
    //    over the config file: unflushed, a renamed file may come back empty.
    // 2. Each companion is staged: renamed to its staged name in the destination, or across
    //    file systems copied to a temporary file there and flushed. The config file is copied
    //    too when the companions were; else it stays where it is until 5.
    // 3. The destination's files they replace go to the trash; where no trash takes one, it is
    //    renamed aside, to be put back if the install is taken back.
    // 4. The companions are renamed into place.
    // 5. For a config file that moves by rename: the destination is flushed when a companion
    //    left the download folder (else a lost rename into place strands it under its staged
    //    name once the config file is gone), and the download folder is flushed (else a lost
    //    rewrite leaves its temporary file there with no config file to finish it); then it is
    //    renamed into place. A copied config file is renamed into place.
    // 6. The files set aside are removed, and the destination is flushed once: everything is in
    //    place on disk.
    // 7. Only then are the sources of copies removed, the config file's last, with the download
    //    folder flushed before it and after it: the companions' removals come first, and
    //    nothing is left to finish once it has gone.
    // Nothing else needs a folder flush: a lost step before 6 leaves every file whole in one of
    // its places, which the next run finishes from.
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
        download_unflushed = true;
    }
    auto note_unflushed = [&report](const Status& flushed) {
        if (!flushed && report.unflushed.empty())
            report.unflushed = describe(flushed.error());
        return flushed.ok();
    };
    auto flush_download = [&] {
        if (download_unflushed)
            download_unflushed = !note_unflushed(fs.flush_folder(folders.source));
    };

    if (folders.same != false) {
        for (auto& item : items) {
            auto source = fs.open_read(item.source);
            if (!source) {
                const auto kind = source.error().kind;
                if (kind == ErrorKind::not_found || kind == ErrorKind::not_regular)
                    item.outcome.state = FileState::missing;
                item.outcome.reason = describe(source.error());
            } else if (folders.same) {
                (void)(*source)->close();
                item.outcome.state = FileState::in_place;
            } else {
                (void)(*source)->close();
                item.outcome.reason =
                    "the download folder could not be told apart from the destination";
            }
            report.files.push_back(std::move(item.outcome));
        }
        flush_download();
        return report;
    }

    // Staged first, and only then does anything replace a file in the destination.
    Transfer* failed = nullptr;
    Error failure;
    auto fails = [&](Transfer& item, const Status& status) {
        if (status || item.outcome.state == FileState::missing)
            return false;
        failed = &item;
        failure = status.error();
        return true;
    };
    Transfer& config_item = items.front();
    // A stop by an exception takes back what was staged, as a failure does.
    try {
        bool copying = false;
        for (std::size_t i = 1; i < items.size() && !failed; ++i)
            if (!fails(items[i], stage(fs, items[i], staged_path(items[i]), true)))
                copying = copying || items[i].staging == Staging::copied;
        if (!failed && copying) {
            (void)fails(config_item, stage(fs, config_item, staged_path(config_item), false));
        } else if (!failed) {
            auto source = fs.open_read(config_item.source);
            if (source) {
                (void)(*source)->close();
                config_item.staging = Staging::to_move;
            } else {
                const auto kind = source.error().kind;
                if (kind == ErrorKind::not_found || kind == ErrorKind::not_regular)
                    config_item.outcome.state = FileState::missing;
                config_item.outcome.reason = describe(source.error());
                (void)fails(config_item, source.error());
            }
        }

        // A target that no file can replace (a folder, a link) is found before anything goes
        // to the trash: the shell's Recycle Bin gives nothing back to an install taken back.
        for (auto& item : items) {
            if (failed || item.staging == Staging::none)
                continue;
            if (auto target = fs.open_read(item.target))
                (void)(*target)->close();
            else if (target.error().kind == ErrorKind::not_regular)
                (void)fails(item, target.error());
            // Nor may a replace after it fail for a file in use (on Windows, where one cannot
            // be replaced): the target, and the config file that leaves by its own rename.
            if (!failed)
                (void)fails(item, free_to_replace(item.target));
            if (!failed && item.staging == Staging::to_move)
                (void)fails(item, free_to_replace(item.source));
        }
        for (auto& item : items) {
            if (failed)
                break;
            if (item.staging == Staging::none)
                continue;
            item.kept = keep_replaced(fs, item.target);
            // Where no trash takes it, it is set aside until the install cannot be undone.
            if (!item.kept && exists(fs, item.target)) {
                const std::string former = folders.destination + former_name(target_name(item));
                if (!fails(item, move_over(fs, item.target, former)))
                    item.former = former;
            }
        }
        for (std::size_t i = 1; i < items.size() && !failed; ++i)
            (void)fails(items[i], place(fs, items[i]));
        if (!failed) {
            if (config_item.staging == Staging::to_move) {
                const bool left =
                    std::any_of(items.begin() + 1, items.end(), [](const Transfer& item) {
                        return item.staging == Staging::renamed;
                    });
                if (left)
                    (void)note_unflushed(fs.flush_folder(folders.destination));
                flush_download();
            }
            (void)fails(config_item, place(fs, config_item));
        }
    } catch (...) {
        for (auto item = items.rbegin(); item != items.rend(); ++item)
            undo(fs, *item);
        throw;
    }

    if (failed) {
        // Together or not at all: everything goes back to where it was.
        for (auto item = items.rbegin(); item != items.rend(); ++item) {
            const bool moved_back = item->placed || item->staging == Staging::renamed;
            undo(fs, *item);
            download_unflushed = download_unflushed || moved_back;
        }
        flush_download();
        const std::string failed_name = failed->outcome.name;
        for (auto& item : items) {
            FileOutcome& outcome = item.outcome;
            if (item.placed) {
                outcome.state = FileState::installed;
            } else if (&item == failed) {
                outcome.reason = describe(failure);
            } else if (outcome.state != FileState::missing && item.staging == Staging::none &&
                       !exists(fs, item.source)) {
                outcome.state = FileState::missing;  // not reached before the failure
            } else if (outcome.state != FileState::missing) {
                outcome.state = FileState::not_installed;
                outcome.reason =
                    "it is installed only together with " + failed_name + ", which could not be";
            }
            if (!item.left_in_trash.empty())
                outcome.reason += "; the file it was to replace stays in the Recycle Bin (" +
                                  item.left_in_trash + ")";
            if (item.staging == Staging::renamed)
                outcome.reason += "; it waits in " + folders.destination +
                                  " under a temporary name for the next install";
            report.files.push_back(std::move(outcome));
        }
        return report;
    }

    // Nothing is taken back now: a file set aside was to be replaced all the same, and its
    // removal is flushed with the rest.
    for (const auto& item : items)
        if (!item.former.empty() && !remove_even_read_only(fs, item.former))
            (void)remove_even_read_only(fs, item.former);  // once more: it must not be left
    const bool moved =
        std::any_of(items.begin(), items.end(), [](const Transfer& item) { return item.placed; });
    bool arrived = true;
    if (moved)
        arrived = note_unflushed(fs.flush_folder(folders.destination));
    for (auto& item : items) {
        if (!item.placed)
            continue;
        item.outcome.state = FileState::installed;
        // A variant goes only once the file that takes its place is on disk.
        if (arrived)
            remove_case_variants(fs, folders.destination, target_name(item));
    }
    // The config file's source goes last, once the companions' removals are on disk.
    std::vector<Transfer*> copies;
    for (std::size_t i = 1; i <= items.size(); ++i) {
        Transfer& item = items[i % items.size()];
        if (item.placed && item.staging == Staging::copied)
            copies.push_back(&item);
    }
    for (Transfer* item : copies) {
        FileOutcome& outcome = item->outcome;
        if (item == &config_item)
            flush_download();
        if (!arrived) {
            // The copy may not survive a power cut, so the source stays: in both places.
            outcome.source_copy_left = true;
            outcome.reason = report.unflushed;
        } else if (auto removed = remove_even_read_only(fs, item->source); !removed) {
            outcome.source_copy_left = true;
            outcome.reason = describe(removed.error());
        } else {
            download_unflushed = true;
        }
    }
    flush_download();

    for (auto& item : items)
        report.files.push_back(std::move(item.outcome));
    return report;
}

}  // namespace cfq
