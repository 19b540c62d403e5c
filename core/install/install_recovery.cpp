// Finishing and taking back an install by its record.
#include "core/install/install_recovery.h"

#include <algorithm>

#include "core/read_only.h"
#include "core/install/trash.h"
#include "platform/trash.h"
#include "core/install/user_files.h"

namespace cfq {
namespace {

std::string name_of(const std::string& path, char separator)
{
    return path.substr(path.rfind(separator) + 1);
}

bool is(FileSystem& fs, const Record& record, const std::string& path, const FileIdentity& identity)
{
    const auto found = fs.file_identity(path);
    return found && same_file(record, *found, identity);
}

bool exists(FileSystem& fs, const std::string& path) { return fs.file_identity(path).ok(); }

// What a file replaced may be: a regular file, a link or a named pipe.
bool is_entry(FileSystem& fs, const Record& record, const std::string& path,
              const FileIdentity& identity)
{
    const auto found = fs.entry_identity(path);
    return found && same_file(record, *found, identity);
}

bool entry_exists(FileSystem& fs, const std::string& path) { return fs.entry_identity(path).ok(); }

// The trash's entry is the file replaced: its second link or itself; a copy (where there are
// no links) has its own node, and only its size tells it.
bool trash_holds(FileSystem& fs, const Record& record, const RecordedFile& file)
{
    if (file.trash.how != Trashed::copied)
        return is_entry(fs, record, file.trash.file, *file.replaced);
    const auto found = fs.entry_identity(file.trash.file);
    return found && (record.nodes_only || found->size == file.replaced->size) &&
           entry_exists(fs, file.trash.info);
}

void note(Problems& problems, const Status& status, const std::string& what)
{
    if (!status)
        problems.push_back(what + in_parentheses(plain_reason(status.error())));
}

// Whether the target may take the staged file: nothing is there, or the file it was recorded to
// replace; anything else goes to the trash first, and where no trash takes it, it stays and the
// install is not finished.
bool clear_for(FileSystem& fs, const Record& record, const RecordedFile& file,
               const std::string& name, const std::string& folder, Problems& problems)
{
    const auto there = fs.entry_identity(file.target);
    if (!there && there.error().kind == ErrorKind::not_found)
        return true;
    if (there && file.replaced && same_file(record, *there, *file.replaced))
        return true;
    if (there)
        if (auto trashed = put_in_trash(fs, file.target, false); trashed)
            return true;
    problems.push_back(quoted(name) + " in " + quoted(folder) +
                       " is not the file an earlier install was to replace, and no trash takes "
                       "it; it stays, and that install is not finished");
    return false;
}

// The file itself back into the download folder, or its copy out of the destination.
void take_back_file(FileSystem& fs, const Record& record, const RecordedFile& file, char separator,
                    Problems& problems, bool trash_displaced)
{
    const std::string name = name_of(file.source, separator);
    const std::string download = file.source.substr(0, file.source.size() - name.size());
    const std::string destination = file.target.substr(0, file.target.rfind(separator) + 1);
    const std::string waits = quoted(name) + " could not be put back into " + quoted(download) +
                              "; it is in " + quoted(destination) +
                              " until the next install into that folder";
    // A copy goes only while its source is still there.
    if (file.copied && !exists(fs, file.source)) {
        problems.push_back(quoted(name) + " is no longer in " + quoted(download) +
                           "; its copy is in " + quoted(destination));
        return;
    }
    // A name in the destination that leads to the file the download folder still has (a
    // second link, as a lost rename can leave) is only a name: it goes.
    const bool still_there = !file.copied && is(fs, record, file.source, file.identity);
    auto back = [&](const std::string& from) {
        // Two links of one file agree in all they tell; a record that knows nodes alone could
        // otherwise take a file of another disk for one.
        const auto here = fs.file_identity(from);
        const auto there = fs.file_identity(file.source);
        const bool second_link = still_there && here && there && *here == *there;
        if (file.copied || second_link) {
            note(problems, remove_even_read_only(fs, from), waits);
            return;
        }
        auto moved = fs.move_new(from, file.source);
        if (moved || moved.error().kind != ErrorKind::exists || !trash_displaced) {
            note(problems, moved, waits);
            return;
        }
        // Downloaded again since the stop: the new download keeps the name, and the earlier
        // one goes to the trash rather than stopping every later install here.
        if (!put_in_trash(fs, from, false))
            problems.push_back(quoted(name) + " could not be put back into " + quoted(download) +
                               ", which holds another " + quoted(name) +
                               " now, and no trash takes it; it is in " + quoted(destination) +
                               ": move one of the two away and install again");
    };
    if (is(fs, record, file.target, file.identity))
        back(file.target);
    if (!file.staged.empty() && is(fs, record, file.staged, file.identity))
        back(file.staged);
}

// What the file replaced, back into its place.
void put_back_replaced(FileSystem& fs, const Record& record, const RecordedFile& file,
                       char separator, Problems& problems, Problems& notes)
{
    if (!file.replaced)
        return;
    const std::string name = name_of(file.target, separator);
    const std::string folder = file.target.substr(0, file.target.size() - name.size());
    const bool in_place = is_entry(fs, record, file.target, *file.replaced);
    if (!file.aside.empty() && !in_place && is_entry(fs, record, file.aside, *file.replaced)) {
        note(problems, fs.move_entry_new(file.aside, file.target),
             quoted(name) + " could not be put back into " + quoted(folder) +
                 "; it is there under another name until the next install into that folder");
        return;
    }
    if (!file.trashed)
        return;
    if (file.trash.file.empty()) {
        // The Recycle Bin gives no path to move the file back from: the Bin itself restores it.
        if (in_place || entry_exists(fs, file.target))
            return;
        if (auto restored = restore_from_trash(file.trash, file.target); !restored)
            notes.push_back(quoted(name) + " could not be put back into " + quoted(folder) +
                            "; it stays in the Recycle Bin" +
                            in_parentheses(plain_reason(restored.error())));
        return;
    }
    if (in_place) {
        // The trash took a second link or a copy of a file that stays: that entry goes again.
        // A stop while it went may have taken either part already, which then needs nothing;
        // a file of another node under the entry's name is not the record's, and stays.
        if (file.trash.how == Trashed::moved)
            return;
        if (trash_holds(fs, record, file)) {
            const auto removed = fs.remove_file(file.trash.file);
            if (!removed && removed.error().kind != ErrorKind::not_found)
                return;
            // Its file's removal on disk before the info file's, or a crash could leave the
            // file in the trash with nothing to show for it.
            if (removed)
                (void)fs.flush_folder(folder_part(file.trash.file, separator));
        } else if (entry_exists(fs, file.trash.file)) {
            return;
        }
        if (auto info = fs.remove_file(file.trash.info);
            !info && info.error().kind != ErrorKind::not_found)
            note(problems, info, "the trash keeps a note of " + quoted(name) + " without the file");
        return;
    }
    if (!entry_exists(fs, file.target) && trash_holds(fs, record, file)) {
        if (auto moved = take_out_of_trash(fs, file.trash, file.target); !moved)
            note(problems, moved,
                 quoted(name) + " could not be put back into " + quoted(folder) +
                     "; it is in the trash");
    }
}

}  // namespace

bool committed(FileSystem& fs, const Record& record)
{
    return !record.files.empty() &&
           is(fs, record, record.files.back().target, record.files.back().identity);
}

void take_back(FileSystem& fs, const Record& record, char separator, Problems& problems,
               Problems& notes, bool trash_displaced)
{
    for (auto file = record.files.rbegin(); file != record.files.rend(); ++file) {
        const bool placed =
            !file->copied && file->replaced && is(fs, record, file->target, file->identity);
        take_back_file(fs, record, *file, separator, problems, trash_displaced);
        // The file's move back on disk before the one it replaced takes its name again: else a
        // crash could keep that and lose the move, leaving the file with no name at all.
        if (placed)
            (void)fs.flush_folder(folder_part(file->source, separator));
        put_back_replaced(fs, record, *file, separator, problems, notes);
    }
}

void finish(FileSystem& fs, const Record& record, char separator, Problems& problems)
{
    for (const auto& file : record.files) {
        const std::string name = name_of(file.target, separator);
        const std::string folder = file.target.substr(0, file.target.size() - name.size());
        if (!is(fs, record, file.target, file.identity) && !file.staged.empty() &&
            is(fs, record, file.staged, file.identity) &&
            clear_for(fs, record, file, name, folder, problems))
            note(problems, move_over(fs, file.staged, file.target),
                 quoted(name) + " could not be put into its place in " + quoted(folder));
        if (!file.aside.empty() && file.replaced &&
            is_entry(fs, record, file.aside, *file.replaced) &&
            !remove_even_read_only(fs, file.aside))
            // Once more: a file set aside must not be left under a name of ours.
            (void)remove_even_read_only(fs, file.aside);
    }
}

void remove_copied_sources(FileSystem& fs, const Record& record, Problems& problems)
{
    bool removed = false;
    for (const auto& file : record.files) {
        // Only the very file that was copied: another one there now is the user's.
        if (!file.copied || !is(fs, record, file.target, file.identity) ||
            !is(fs, record, file.source, file.source_identity))
            continue;
        const std::string name = name_of(file.source, fs.separator());
        // The last file's source (the config file's) goes once the others' removals are on
        // disk: a download folder without it is one with nothing of the install left.
        if (removed && &file == &record.files.back())
            (void)fs.flush_folder(file.source.substr(0, file.source.size() - name.size()));
        removed = true;
        note(problems, remove_even_read_only(fs, file.source),
             quoted(name) + " was installed, but its copy in " +
                 quoted(file.source.substr(0, file.source.size() - name.size())) +
                 " could not be removed");
    }
}

void recover(FileSystem& fs, const std::string& destination, const Record& record,
             Problems& problems)
{
    const char separator = fs.separator();
    if (!fs.folder_identity(record.download)) {
        std::string waiting;
        for (const auto& file : record.files)
            waiting += (waiting.empty() ? "" : ", ") + name_of(file.target, separator);
        problems.push_back("an earlier install from " + quoted(record.download) + " into " +
                           quoted(destination) +
                           " is unfinished, and that folder cannot be "
                           "reached now; " +
                           waiting + " wait in " + quoted(destination) +
                           ". Make that folder reachable and install again");
        return;
    }
    const std::size_t before = problems.size();
    Problems notes;  // the earlier install's, which its own run may already have told
    const bool done = committed(fs, record);
    if (done)
        finish(fs, record, separator, problems);
    else
        take_back(fs, record, separator, problems, notes, true);
    note(problems, fs.flush_folder(destination), "the destination could not be flushed");
    if (done)
        remove_copied_sources(fs, record, problems);
    note(problems, fs.flush_folder(record.download), "the download folder could not be flushed");
    if (problems.size() != before)
        return;
    note(problems, fs.remove_file(destination + std::string(record_name)),
         "the record of an earlier install could not be removed from " + quoted(destination));
}

}  // namespace cfq
