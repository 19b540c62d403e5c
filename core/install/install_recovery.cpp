// Finishing and taking back an install by its record.
#include "core/install/install_recovery.h"

#include <algorithm>

#include "core/read_only.h"
#include "core/replace_file.h"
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
// replace (replacing says so); anything else goes to the trash first, and where no trash takes
// it, it stays and the install is not finished.
bool clear_for(FileSystem& fs, const Record& record, const RecordedFile& file,
               const std::string& name, const std::string& folder, Problems& problems,
               bool& replacing)
{
    replacing = false;
    const auto there = fs.entry_identity(file.target);
    if (!there && there.error().kind == ErrorKind::not_found)
        return true;
    if (there && file.replaced && same_file(record, *there, *file.replaced))
        return replacing = true;
    if (there)
        if (auto trashed = put_in_trash(fs, file.target, false); trashed)
            return true;
    problems.push_back(quoted(name) + " in " + quoted(folder) +
                       " is not the file an earlier install was to replace, and no trash takes "
                       "it; it stays, and that install is not finished");
    return false;
}

// Whether two files hold the same bytes; one that cannot be read is not known to.
bool same_bytes(FileSystem& fs, const std::string& one, const std::string& other)
{
    auto a = fs.open_read(one);
    auto b = fs.open_read(other);
    if (!a || !b)
        return false;
    auto compare = [&] {
        std::string x(1 << 16, '\0');
        std::string y(1 << 16, '\0');
        for (;;) {
            const auto n = (*a)->read(x.data(), x.size());
            if (!n)
                return false;
            std::size_t got = 0;
            // A read may return less than asked; the other file's bytes are read to the same end.
            while (got < *n) {
                const auto m = (*b)->read(y.data() + got, *n - got);
                if (!m || *m == 0)
                    return false;
                got += *m;
            }
            if (x.compare(0, *n, y, 0, *n) != 0)
                return false;
            if (*n == 0) {
                const auto m = (*b)->read(y.data(), 1);
                return m && *m == 0;
            }
        }
    };
    const bool same = compare();
    (void)(*a)->close();
    (void)(*b)->close();
    return same;
}

// A copy back under the name to, which nothing holds: written beside it, flushed and renamed
// to it, so that to is never a file cut short.
Status copy_to_new(FileSystem& fs, const std::string& from, const std::string& to)
{
    auto source = fs.open_read(from);
    if (!source)
        return source.error();
    auto written =
        write_beside(fs, to, from, [&](File& file) { return copy_contents(**source, file); });
    (void)(*source)->close();
    if (!written)
        return written.error();
    if (auto moved = fs.move_new(written->temp.path, to); !moved) {
        (void)fs.remove_file(written->temp.path);
        return moved;
    }
    if (written->read_only)
        (void)fs.set_read_only(to, true);
    return success();
}

Where where_now(FileSystem& fs, const Record& record, const RecordedFile& file)
{
    if (is(fs, record, file.target, file.identity))
        return Where::placed;
    if (!file.staged.empty() && is(fs, record, file.staged, file.identity))
        return Where::staged;
    return Where::download;
}

// The file itself back into the download folder, or its copy out of the destination.
Where take_back_file(FileSystem& fs, const Record& record, const RecordedFile& file, char separator,
                     Problems& problems, bool trash_displaced)
{
    const std::string name = name_of(file.source, separator);
    const std::string download = folder_part(file.source, separator);
    const std::string destination = folder_part(file.target, separator);
    const std::string waits = quoted(name) + " could not be put back into " + quoted(download) +
                              "; it is in " + quoted(destination) +
                              " until the next install into that folder";
    // A name in the destination that leads to the file the download folder still has (a
    // second link, as a lost rename can leave) is only a name: it goes.
    const bool still_there = !file.copied && is(fs, record, file.source, file.identity);
    auto back = [&](const std::string& from) {
        if (file.copied) {
            // A copy whose source has gone is the only one: it goes back under its own name,
            // on disk there before it leaves the destination.
            if (!exists(fs, file.source)) {
                const auto copied = copy_to_new(fs, from, file.source);
                note(problems, copied, waits);
                if (!copied)
                    return;
                if (auto flushed = fs.flush_folder(download); !flushed) {
                    note(problems, flushed, waits);
                    return;
                }
            } else if (!same_bytes(fs, from, file.source)) {
                problems.push_back(quoted(name) + " in " + quoted(download) +
                                   " is not the file an earlier install copied into " +
                                   quoted(destination) + "; both stay");
                return;
            }
            note(problems, remove_even_read_only(fs, from), waits);
            return;
        }
        // Two links of one file agree in all they tell; a record that knows nodes alone could
        // otherwise take a file of another disk for one.
        const auto here = fs.file_identity(from);
        const auto there = fs.file_identity(file.source);
        const bool second_link = still_there && here && there && *here == *there;
        if (second_link) {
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
    return where_now(fs, record, file);
}

// What the file replaced, back into its place.
void put_back_replaced(FileSystem& fs, const Record& record, const RecordedFile& file,
                       char separator, Problems& problems, Problems& notes)
{
    if (!file.replaced)
        return;
    const std::string name = name_of(file.target, separator);
    const std::string folder = folder_part(file.target, separator);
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
        if (auto restored = fs.restore_from_shell_trash(file.trash, file.target); !restored)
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

// A file under a staged or set-aside name that is not the one recorded cannot be told for what
// it is (a later run's own is never one: none makes a file here before this record's removal
// and its sweep's are on disk), so it is never deleted: it goes back under its own name where
// that is free (a staged one into place once committed, else into the download folder; a
// set-aside one into its place); where that name holds the same bytes it is a second version,
// and goes; else it stays, named, and so does the record.
void keep_unmatched(FileSystem& fs, const Record& record, bool done, char separator,
                    Problems& problems)
{
    auto back = [&](const std::string& name, const std::string& from, const std::string& home,
                    bool entry) {
        const std::string folder = folder_part(from, separator);
        if (!entry_exists(fs, home)) {
            Status moved = entry ? fs.move_entry_new(from, home) : fs.move_new(from, home);
            if (!moved && moved.error().kind == ErrorKind::cross_device) {
                // Into another file system: copied, on disk there, and only then removed here.
                moved = copy_to_new(fs, from, home);
                if (moved)
                    moved = fs.flush_folder(folder_part(home, separator));
                if (moved)
                    moved = remove_even_read_only(fs, from);
            }
            if (moved)
                return;
        } else if (same_bytes(fs, from, home)) {
            if (remove_even_read_only(fs, from))
                return;
        }
        problems.push_back("an earlier install left a file for " + quoted(name) + " in " +
                           quoted(folder) + " as " + quoted(name_of(from, separator)) +
                           ", which is not the file it recorded; it stays there until it is "
                           "moved");
    };
    for (const auto& file : record.files) {
        if (!file.staged.empty() && entry_exists(fs, file.staged) &&
            !is(fs, record, file.staged, file.identity))
            back(name_of(file.target, separator), file.staged, done ? file.target : file.source,
                 false);
        if (!file.aside.empty() && file.replaced && entry_exists(fs, file.aside) &&
            !is_entry(fs, record, file.aside, *file.replaced))
            back(name_of(file.target, separator), file.aside, file.target, true);
    }
}

}  // namespace

bool committed(FileSystem& fs, const Record& record)
{
    if (record.files.empty())
        return false;
    const RecordedFile& config = record.files.back();
    if ((!config.copied && is(fs, record, config.source, config.identity)) ||
        (!config.staged.empty() && is(fs, record, config.staged, config.identity)))
        return false;
    if (is(fs, record, config.target, config.identity))
        return true;
    const auto there = fs.entry_identity(config.target);
    return there && !(config.replaced && same_file(record, *there, *config.replaced));
}

std::vector<Where> take_back(FileSystem& fs, const Record& record, char separator,
                             Problems& problems, Problems& notes, bool trash_displaced)
{
    std::vector<Where> ended(record.files.size(), Where::download);
    for (std::size_t i = record.files.size(); i-- > 0;) {
        const RecordedFile& file = record.files[i];
        const bool placed =
            !file.copied && file.replaced && is(fs, record, file.target, file.identity);
        ended[i] = take_back_file(fs, record, file, separator, problems, trash_displaced);
        // The file's move back on disk before the one it replaced takes its name again: else a
        // crash could keep that and lose the move, leaving the file with no name at all.
        if (placed)
            (void)fs.flush_folder(folder_part(file.source, separator));
        put_back_replaced(fs, record, file, separator, problems, notes);
    }
    return ended;
}

void finish(FileSystem& fs, const Record& record, char separator, Problems& problems)
{
    for (const auto& file : record.files) {
        const std::string name = name_of(file.target, separator);
        const std::string folder = folder_part(file.target, separator);
        // A place found free is taken only while it still is: a file another program puts
        // there meanwhile is never replaced unseen.
        bool replacing = false;
        if (!is(fs, record, file.target, file.identity) && !file.staged.empty() &&
            is(fs, record, file.staged, file.identity) &&
            clear_for(fs, record, file, name, folder, problems, replacing))
            note(problems,
                 replacing ? move_over(fs, file.staged, file.target)
                           : fs.move_new(file.staged, file.target),
                 quoted(name) + " could not be put into its place in " + quoted(folder));
        // A file set aside that cannot be removed keeps the record, so that the next run
        // removes it rather than a sweep that no longer knows it.
        if (!file.aside.empty() && file.replaced &&
            is_entry(fs, record, file.aside, *file.replaced))
            note(problems, remove_even_read_only(fs, file.aside),
                 "the older " + quoted(name) + " that the user agreed to replace is still in " +
                     quoted(folder) +
                     " under another name until the next install into that "
                     "folder");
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
        const std::string download = folder_part(file.source, fs.separator());
        // The identities agree, but a node number is used again once freed: the bytes tell.
        if (!same_bytes(fs, file.source, file.target)) {
            problems.push_back(quoted(name) + " in " + quoted(download) +
                               " is not the file now in " +
                               quoted(folder_part(file.target, fs.separator())) +
                               " that an earlier install put there; both stay");
            continue;
        }
        // The last file's source (the config file's) goes once the others' removals are on
        // disk: a download folder without it is one with nothing of the install left.
        if (removed && &file == &record.files.back())
            (void)fs.flush_folder(download);
        removed = true;
        note(problems, remove_even_read_only(fs, file.source),
             quoted(name) + " was installed, but its copy in " + quoted(download) +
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
    keep_unmatched(fs, record, done, separator, problems);
    note(problems, fs.flush_folder(destination), "the destination could not be flushed");
    if (done)
        remove_copied_sources(fs, record, problems);
    note(problems, fs.flush_folder(record.download), "the download folder could not be flushed");
    if (problems.size() != before)
        return;
    note(problems, fs.remove_file(destination + std::string(record_name)),
         "the record of an earlier install could not be removed from " + quoted(destination));
    // Its removal on disk before this run makes any file here: else a crash could bring the
    // record back beside a file of this run under a name it gives its own.
    if (problems.size() == before)
        note(problems, fs.flush_folder(destination), "the destination could not be flushed");
}

}  // namespace cfq
