// The install's steps, in the order they run, and the flushes the crash test shows each needs:
// 1. plan: each folder listed once; every file, what it replaces, and its names.
// 2. sweep: the temporary files stopped runs left for these files, but what a record names.
// 3. rewrite: a temporary file in the download folder, flushed and renamed over the config
//    file; the download folder flushed, so that nothing leaves it with the old locations. A
//    name in the download folder of the very file in its place is a second name, and goes.
// 4. the destination's files they replace into the trash, as second links where there are
//    links (a stop here leaves an entry for a file still in place, which no record names); for
//    the shell's Recycle Bin, which takes the file itself, only the entry it will give.
// 5. where the plan found that no rename moves a file between the folders (other file systems,
//    other mounts, torn moves), each file copied beside its target and flushed; decided once,
//    so that the record says from the start which files are copies.
// 6. the record written and flushed, and the destination flushed: from here on the next
//    install into the destination finishes this one or takes it back.
// 7. the files the record names as the Bin's sent there, so that none leaves its place before
//    the slow copies are made and the record saying where it goes is on disk; each companion
//    renamed to its staged name in the destination; each file to be replaced that no trash
//    took set aside.
// 8. the companions put into place, the destination flushed (so that none is left staged once
//    the config file has gone) and the download folder (so that none of their old names comes
//    back), and the config file put into place last: the commit.
// 9. what was set aside removed; the download folder flushed where files were renamed out of it
//    (btrfs can keep a renamed file's old name without it); the record removed, the destination
//    flushed; only then the sources of copies removed, the config file's last, the download
//    folder flushed around it.
// A failure or an exception before 9 takes back what was done, from the record.
#include "core/install/install_transaction.h"

#include <algorithm>

#include "core/install/case_variants.h"
#include "core/install/leftovers.h"
#include "core/read_only.h"
#include "core/config/rewrite.h"
#include "core/install/trash.h"
#include "core/install/user_files.h"
#include "platform/temp_name.h"
#include "platform/trash.h"

namespace cfq {
namespace {

// Writes a copy of the file at from beside target, not yet in its place, telling on_piece of
// each piece read.
Result<WrittenFile> copy_beside(FileSystem& fs, const std::string& from, const std::string& target,
                                const OnPiece& on_piece)
{
    auto source = fs.open_read(from);
    if (!source)
        return source.error();
    const auto watch = on_piece ? watched(**source, on_piece) : nullptr;
    auto written = write_beside(
        fs, target, from, [&](File& to) { return copy_contents(watch ? *watch : **source, to); });
    // Read to its end already, or failed on its own: a close of a file read loses nothing.
    (void)(*source)->close();
    return written;
}

bool gone(const Error& error)
{
    return error.kind == ErrorKind::not_found || error.kind == ErrorKind::not_regular;
}

// However an install ends, the trash folders it made and left empty go again.
struct TidyTrash {
    FileSystem& fs;
    ~TidyTrash() { fs.remove_trash_folders_made(); }
};

bool listed_regular(const std::vector<FolderEntry>& entries, const std::string& name)
{
    return std::ranges::any_of(entries, [&](const auto& e) { return e.regular && e.name == name; });
}

}  // namespace

Transaction::Transaction(FileSystem& fs, const InstallRequest& request,
                         const InstallFolders& folders, InstallReport& report)
    : fs_(fs), request_(request), folders_(folders), report_(report)
{
}

void Transaction::run()
{
    const TidyTrash tidy{fs_};
    plan();
    if (!failed_ && to_be_asked())
        return;
    sweep();
    count_bytes();
    if (!go_on()) {
        report_failure();
        return;
    }
    // The edits are written even when the plan found that nothing can move: they are kept.
    if (!rewrite())
        return;
    if (failed_) {
        report_failure();
        return;
    }
    if (folders_.same != false) {
        report_in_place();
        return;
    }
    drop_second_names();
    if (std::ranges::none_of(items_, [](const Item& item) { return item.present; })) {
        commit();
        return;
    }
    bool done = false;
    // A stop by an exception takes back what was done, as a failure does.
    try {
        // A stop is honoured up to the first file placed; from there the install finishes.
        done = go_on() && trash_replaced() && go_on() && (folders_.renames || stage_copies()) &&
               go_on() && begin() && go_on() && send_to_bin() && go_on() && stage_renames() &&
               go_on() && set_aside() && go_on() && place();
    } catch (...) {
        undo();
        throw;
    }
    if (done) {
        commit();
    } else {
        undo();
        report_failure();
    }
}

void Transaction::ask_only()
{
    const TidyTrash tidy{fs_};
    plan();
    if (!failed_)
        (void)to_be_asked();
}

void Transaction::plan()
{
    if (auto listed = fs_.list_folder(folders_.source))
        download_entries_ = std::move(*listed);
    if (folders_.same != true)
        if (auto listed = fs_.list_folder(folders_.destination))
            destination_entries_ = std::move(*listed);
    auto add = [&](const std::string& name, const std::string& source_name) {
        Item item;
        item.outcome = {source_name, FileState::not_installed, {}, false, {}};
        item.target_name = name;
        item.file.source = folders_.source + source_name;
        item.file.target = folders_.destination + name;
        items_.push_back(std::move(item));
    };
    add(request_.file_name, request_.file_name);
    for (const auto& companion : companion_files(request_.file_name))
        add(companion,
            download_entries_.empty() ? companion : name_among(download_entries_, companion));
    for (auto& item : items_)
        plan_item(item, destination_entries_);
    // Gone since start-up, the config file takes its companions with it: none goes alone, not
    // even one an earlier run staged (it waits there, spared), as the record ends in the config
    // file.
    if (!config().present && !failed_)
        for (std::size_t i = 1; i < items_.size(); ++i)
            if (Item& item = items_[i]; item.present) {
                item.present = false;
                item.outcome.state = FileState::not_installed;
                item.outcome.reason = "it is installed only together with " +
                                      config().outcome.name + ", which is no longer there";
            }
}

void Transaction::plan_item(Item& item, const std::vector<FolderEntry>& destination)
{
    if (auto identity = fs_.file_identity(item.file.source)) {
        item.present = true;
        item.file.identity = *identity;
        item.file.source_identity = *identity;
    } else if (!gone(identity.error())) {
        (void)noted(item, identity.error());
        return;
    } else {
        item.outcome.state = FileState::missing;
        item.outcome.reason = plain_reason(identity.error());
        // A companion that a stopped run of the earlier naming staged, whose source is gone:
        // it is the only copy, and this install puts it into its place.
        const std::string earlier = staged_name(item.target_name);
        if (&item == &config() || folders_.same != false || !listed_regular(destination, earlier))
            return;
        auto staged = fs_.file_identity(folders_.destination + earlier);
        if (!staged)
            return;
        item.present = true;
        item.where = Where::staged;
        item.file.staged = folders_.destination + earlier;
        item.file.identity = *staged;
        item.file.source_identity = *staged;
        item.outcome.state = FileState::not_installed;
        item.outcome.reason.clear();
        spared_.push_back(earlier);
    }
    if (folders_.same != false)
        return;
    // A link or a named pipe under the name is kept as an older file is: in the trash, or
    // replaced only when the user has said so.
    auto replaced = fs_.entry_identity(item.file.target);
    if (replaced) {
        item.file.replaced = *replaced;
    } else if (replaced.error().kind != ErrorKind::not_found) {
        // A folder or a device under the name is nothing a file replaces.
        Error error = replaced.error();
        if (error.kind == ErrorKind::not_regular)
            error = Error{"install", item.file.target,
                          "a folder or another special file has that name", ErrorKind::failed};
        (void)noted(item, error);
        return;
    }
    const std::string key =
        folders_.source + '\n' + item.outcome.name + '\n' + std::to_string(item.file.identity.node);
    if (item.where == Where::download && &item != &config())
        item.file.staged = folders_.destination + staged_name(item.target_name, key);
    if (item.file.replaced) {
        item.file.aside = folders_.destination + former_name(item.target_name, key);
        item.trash_takes = fs_.trash_takes(item.file.target);
    }
    // Where names ignore case the listing shows the target itself in other letters.
    for (const auto& variant : variants_among(destination, item.target_name)) {
        const auto other = fs_.file_identity(folders_.destination + variant);
        if (other && (!item.file.replaced || *other != *item.file.replaced))
            item.variants.push_back(variant);
    }
}

// Nothing is deleted for good unless the user has said so: what no trash takes is asked about
// before anything is written.
bool Transaction::to_be_asked()
{
    bool unasked = false;
    for (const auto& item : items_) {
        if (!item.present)
            continue;
        std::vector<std::string> paths;
        if (item.file.replaced && !item.trash_takes)
            paths.push_back(item.file.target);
        for (const auto& variant : item.variants)
            if (!fs_.trash_takes(folders_.destination + variant))
                paths.push_back(folders_.destination + variant);
        for (const auto& path : paths) {
            report_.to_delete.push_back(path);
            unasked = unasked || !may_delete(path);
        }
    }
    if (!unasked)
        report_.to_delete.clear();
    return unasked;
}

bool Transaction::may_delete(const std::string& path) const
{
    return std::ranges::find(request_.may_delete, path) != request_.may_delete.end();
}

void Transaction::sweep()
{
    std::vector<std::string> download_names;
    std::vector<std::string> destination_names{std::string(record_name)};
    for (const auto& item : items_) {
        download_names.push_back(item.outcome.name);
        download_names.push_back(item.target_name);
        destination_names.push_back(item.target_name);
    }
    // The download folder may be the destination of another install that has not finished:
    // what its record names stays.
    std::vector<std::string> named;
    bool readable = true;  // a record that cannot be read could name anything: nothing goes
    if (folders_.same != true && listed_regular(download_entries_, std::string(record_name))) {
        const auto other = read_record(fs_, folders_.source);
        // One this installer did not write for this user is not honoured either.
        readable = other.state == RecordState::found || other.state == RecordState::none;
        if (readable)
            for (const auto& file : other.record.files)
                for (const auto* path : {&file.staged, &file.aside})
                    if (path->starts_with(folders_.source))
                        named.push_back(path->substr(folders_.source.size()));
    }
    if (readable)
        download_unflushed_ =
            remove_leftovers_among(fs_, folders_.source, download_entries_, download_names, named);
    // Removals in the destination on disk before this run makes a file there: else a crash
    // could bring one back under a name this run's record gives its own file.
    if (folders_.same != true &&
        remove_leftovers_among(fs_, folders_.destination, destination_entries_, destination_names,
                               spared_))
        (void)fs_.flush_folder(folders_.destination);
}

bool Transaction::rewrite()
{
    Item& item = config();
    auto rewritten = rewrite_config(fs_, item.file.source, request_.head, request_.program_location,
                                    request_.cartridge_location, on_piece());
    // Its share of the bytes is done, however many it read.
    done_ = std::max(done_, rewrite_bytes_);
    if (cancelled_) {
        (void)noted(item, rewritten);
        report_failure();
        return false;
    }
    if (!rewritten) {
        report_.rewrite_problem = plain_reason(rewritten.error());
        // Saved by another program since it was read: installed as it is now, it would be
        // neither what was shown nor what was typed.
        if (rewritten.error().kind == ErrorKind::changed) {
            (void)noted(item, rewritten.error());
            report_failure();
            return false;
        }
        // The edits live only in the window: moving now would install the old locations.
        if (request_.program_location || request_.cartridge_location) {
            report_.edits_kept_back = true;
            return false;
        }
    } else {
        report_.rewritten = true;
        download_unflushed_ = true;
        flush_download();
        // The rewrite made it a new file.
        if (auto identity = fs_.file_identity(item.file.source))
            item.file.identity = item.file.source_identity = *identity;
        else
            (void)noted(item, identity.error());
    }
    count_bytes();
    tell();
    return true;
}

// A file of the download folder that is the very file in its place (one node of one file system
// under both names, as a crash after a finished install can leave it) is installed already: its
// name in the download folder is only a second name, and goes. Sent to the trash as the file it
// replaces, it would go there as an older copy of itself. The config file's name goes only
// with every companion's: the record ends in it, as its rename into place is the commit.
void Transaction::drop_second_names()
{
    if (!folders_.renames)
        return;
    for (const std::size_t i : commit_order()) {
        Item& item = items_[i];
        if (!item.present || item.where != Where::download || !item.file.replaced)
            continue;
        if (&item == &config() && std::ranges::any_of(items_, [&](const Item& other) {
                return &other != &item && other.present;
            }))
            continue;
        const auto source = fs_.file_identity(item.file.source);
        const auto target = fs_.file_identity(item.file.target);
        if (!source || !target || *source != *target)
            continue;
        item.present = false;
        item.outcome.state = FileState::installed;
        if (auto removed = fs_.remove_file(item.file.source); !removed) {
            item.outcome.source_copy_left = true;
            item.outcome.reason = plain_reason(removed.error());
        }
    }
    // Not flushed: a name that a crash brings back is again only a second name, which the next
    // run drops in the same way.
}

void Transaction::report_in_place()
{
    for (auto& item : items_) {
        if (item.present)
            item.outcome.state = folders_.same ? FileState::in_place : FileState::not_installed;
        if (item.present && !folders_.same)
            item.outcome.reason =
                "the download folder could not be told apart from the destination";
        report_.files.push_back(std::move(item.outcome));
    }
}

Status Transaction::stage_copies()
{
    for (auto& item : items_) {
        if (!item.present || item.where != Where::download)
            continue;
        auto copy = copy_beside(fs_, item.file.source, item.file.target, on_piece());
        if (!copy) {
            return noted(item, copy.error());
        }
        item.file.staged = copy->temp.path;
        item.file.copied = true;
        item.copy = std::move(*copy);
        item.where = Where::staged;
        auto identity = fs_.file_identity(item.file.staged);
        if (!identity) {
            // A copy not known by its identity is taken back by nothing else: it goes now.
            (void)fs_.remove_file(item.file.staged);
            item.file.staged.clear();
            item.file.copied = false;
            item.copy.reset();
            item.where = Where::download;
            return noted(item, identity.error());
        }
        item.file.identity = *identity;
    }
    return success();
}

Status Transaction::begin()
{
    auto written = write_record(fs_, folders_.destination, record());
    if (written) {
        recorded_ = true;
        written = fs_.flush_folder(folders_.destination);
    }
    if (!noted(config(), written))
        record_failed_ = failed_ == &config();
    return written;
}

Status Transaction::stage_renames()
{
    for (std::size_t i = 1; i < items_.size(); ++i) {
        Item& item = items_[i];
        if (!item.present || item.where != Where::download)
            continue;
        auto moved = fs_.move_new(item.file.source, item.file.staged);
        if (!noted(item, moved))
            return moved;
        item.where = Where::staged;
    }
    return success();
}

// Nor may a rename after the Recycle Bin's step fail for a file in use (on Windows, where a file
// held open cannot be renamed): each file replaced, and each that leaves the download folder by
// a rename. Asked before the trash step and the copies, and again just before the Bin.
Status Transaction::free_to_go()
{
    for (auto& item : items_) {
        if (!item.present)
            continue;
        if (item.file.replaced)
            if (auto free = noted(item, free_to_replace(item.file.target)); !free)
                return free;
        if (folders_.renames)
            if (auto free = noted(item, free_to_replace(item.file.source)); !free)
                return free;
    }
    return success();
}

// Before the record, which then names each entry: the trash takes a second link where it can,
// so that the file stays in its place until the rename over it. The shell's Recycle Bin takes
// the file itself, out of its place: only its entry is known now, for the record, and the file
// goes there once the copies are made and the record is on disk (send_to_bin).
Status Transaction::trash_replaced()
{
    if (auto free = free_to_go(); !free)
        return free;
    // All at once, so that the trash flushes each of its folders once for all of them.
    std::vector<Item*> replaced;
    std::vector<std::string> targets;
    for (auto& item : items_) {
        if (!item.present || !item.file.replaced)
            continue;
        auto bin = fs_.shell_trash_entry(item.file.target);
        if (bin) {
            item.to_bin = true;
            item.file.trashed = true;
            item.file.trash = *bin;
            continue;
        }
        if (bin.error().kind != ErrorKind::unsupported) {
            // It was to go to the Bin: never deleted instead.
            if (!may_delete(item.file.target))
                return noted(item, bin.error());
            continue;
        }
        replaced.push_back(&item);
        targets.push_back(item.file.target);
    }
    auto entries = put_in_trash(fs_, targets, true);
    // Every entry made is known before any failure counts, so that undo takes each out again.
    for (std::size_t i = 0; i < replaced.size(); ++i) {
        if (entries[i]) {
            replaced[i]->file.trashed = true;
            replaced[i]->file.trash = *entries[i];
        }
    }
    for (std::size_t i = 0; i < replaced.size(); ++i) {
        // It was to go to the trash: never deleted instead.
        if (!entries[i] && !may_delete(replaced[i]->file.target)) {
            return noted(*replaced[i], entries[i].error());
        }
    }
    return success();
}

// The files the record names as the Bin's go there now: a stop before leaves them in place.
Status Transaction::send_to_bin()
{
    if (std::ranges::none_of(items_, [](const Item& item) { return item.to_bin; }))
        return success();
    if (auto free = free_to_go(); !free)
        return free;
    std::vector<Item*> sent;
    std::vector<std::string> targets;
    for (auto& item : items_) {
        if (item.to_bin) {
            item.to_bin = false;
            sent.push_back(&item);
            targets.push_back(item.file.target);
        }
    }
    auto entries = put_in_trash(fs_, targets, false);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        if (entries[i])
            sent[i]->file.trash = *entries[i];
        else
            sent[i]->file.trashed = false;  // set aside instead, where the user agreed
    }
    for (std::size_t i = 0; i < sent.size(); ++i)
        if (!entries[i] && !may_delete(sent[i]->file.target))
            return noted(*sent[i], entries[i].error());
    return success();
}

// Where no trash takes it, the file is set aside until the install cannot be undone.
Status Transaction::set_aside()
{
    for (auto& item : items_) {
        if (!item.present || !item.file.replaced || item.file.trashed)
            continue;
        if (auto moved = noted(item, fs_.move_entry_new(item.file.target, item.file.aside)); !moved)
            return moved;
    }
    return success();
}

Status Transaction::place()
{
    bool companions = false;
    for (std::size_t i = 1; i < items_.size(); ++i) {
        if (!items_[i].present)
            continue;
        if (auto placed = noted(items_[i], place_one(items_[i])); !placed)
            return placed;
        // A companion copied is still in the download folder.
        companions = companions || !items_[i].file.copied;
    }
    if (!config().present)
        return success();
    if (companions) {
        auto flushed = fs_.flush_folder(folders_.destination);
        if (!noted(config(), flushed))
            return flushed;
        // Their old names too: btrfs can bring a renamed file's old name back beside the new
        // one, which a run again in the download folder without the config file cannot finish.
        download_unflushed_ = true;
        flush_download();
    }
    return noted(config(), place_one(config()));
}

// A target that the plan found free is taken only while it still is: a file that another program
// has put under its name since is never replaced unseen.
Status Transaction::place_one(Item& item)
{
    const std::string& from = item.where == Where::staged ? item.file.staged : item.file.source;
    const bool free = !item.file.replaced;
    Status placed = success();
    if (item.where == Where::staged && item.copy)
        placed = free ? rename_into_free_place(fs_, *item.copy, item.file.target)
                      : rename_into_place(fs_, *item.copy, item.file.target);
    else
        placed =
            free ? fs_.move_new(from, item.file.target) : move_over(fs_, from, item.file.target);
    if (!placed && free && placed.error().kind == ErrorKind::exists) {
        Error error = placed.error();
        error.reason = "another file of that name has been put there meanwhile";
        placed = error;
    }
    if (placed)
        item.where = Where::placed;
    return placed;
}

void Transaction::commit()
{
    // Nothing is taken back now: a file set aside was to be replaced all the same.
    for (auto& item : items_) {
        if (item.where != Where::placed || item.file.trashed || !item.file.replaced)
            continue;
        auto removed = remove_even_read_only(fs_, item.file.aside);
        if (!removed)
            removed = remove_even_read_only(fs_, item.file.aside);  // once more: it must not stay
        if (!removed && removed.error().kind != ErrorKind::not_found)
            item.outcome.replaced_left = plain_reason(removed.error());
    }
    // Copies put into place went unflushed: they are on disk before the record goes, or a
    // crash could keep its removal and lose them, leaving copies no record names in place. So
    // do files placed where the Bin took the older file out of its place, or a crash could
    // leave that place empty, the older file in the Bin, and no record saying so.
    if (recorded_ && std::ranges::any_of(items_, [](const Item& i) {
            return i.where == Where::placed &&
                   (i.file.copied || (i.file.trashed && i.file.trash.file.empty()));
        }))
        (void)note_unflushed(fs_.flush_folder(folders_.destination));
    // A rename out of the download folder is durable with the destination's flush on most file
    // systems, but btrfs can bring the old name back beside the new one: the download folder is
    // flushed while the record, from which the next run takes such a name back, is still there.
    if (std::ranges::any_of(
            items_, [](const Item& i) { return i.where == Where::placed && !i.file.copied; }) &&
        folders_.same != true) {
        download_unflushed_ = true;
        flush_download();
    }
    if (recorded_)
        remove_record();
    const bool moved =
        std::ranges::any_of(items_, [](const Item& i) { return i.where == Where::placed; });
    const bool arrived = !moved || note_unflushed(fs_.flush_folder(folders_.destination));
    for (auto& item : items_) {
        if (item.where != Where::placed)
            continue;
        item.outcome.state = FileState::installed;
        // A variant goes only once the file that takes its place is on disk, and only into a
        // trash: nothing goes for good unasked.
        if (!arrived)
            continue;
        for (const auto& variant : item.variants) {
            const std::string path = folders_.destination + variant;
            // One the user agreed to lose goes for good; any other that no trash takes stays.
            // A variant that cannot be removed stays beside the file: nothing is lost.
            if (!put_in_trash(fs_, path, false) && may_delete(path))
                (void)remove_even_read_only(fs_, path);
        }
    }
    // The config file's source goes last, once the companions' removals are on disk.
    const auto order = commit_order();
    for (const std::size_t i : order) {
        Item& item = items_[i];
        if (item.where != Where::placed || !item.file.copied)
            continue;
        if (i == order.back())
            flush_download();
        if (!arrived) {
            // The copy may not survive a power cut, so the source stays: in both places.
            item.outcome.source_copy_left = true;
            item.outcome.reason = report_.unflushed;
        } else if (auto removed = remove_even_read_only(fs_, item.file.source); !removed) {
            item.outcome.source_copy_left = true;
            item.outcome.reason = plain_reason(removed.error());
        } else {
            download_unflushed_ = true;
        }
    }
    flush_download();
    for (auto& item : items_)
        report_.files.push_back(std::move(item.outcome));
}

void Transaction::undo()
{
    Problems problems;
    Problems notes;
    const auto ended = take_back(fs_, record(), fs_.separator(), problems, notes, false);
    // Where each file is now, as the report is to say: the record lists them in commit order.
    const auto order = commit_order();
    for (std::size_t i = 0; i < order.size(); ++i) {
        Item& item = items_[order[i]];
        if (item.where != Where::download)
            download_unflushed_ = true;
        item.where = ended[i];
    }
    flush_download();
    if (recorded_) {
        (void)note_unflushed(fs_.flush_folder(folders_.destination));
        // Where something could not be taken back the record stays, for the next install.
        if (problems.empty())
            remove_record();
    }
    report_.left_behind = std::move(problems);
    report_.left_behind.insert(report_.left_behind.end(), notes.begin(), notes.end());
}

void Transaction::report_failure()
{
    if (cancelled_) {
        report_cancelled();
        return;
    }
    // Every failing step names its file; should one not, the install is the config file's.
    if (failed_ == nullptr)
        failed_ = &config();
    const std::string failed_name = failed_->outcome.name;
    for (auto& item : items_) {
        FileOutcome& outcome = item.outcome;
        if (&item == failed_ && record_failed_) {
            // The record is the installer's own, and nothing of the user's failed.
            outcome.state = FileState::not_installed;
            outcome.reason = "CFQ Installer could not write its own note of the install, " +
                             quoted(std::string(record_name)) + ", into " +
                             quoted(folders_.destination) + after_colon(failure_.reason);
        } else if (&item == failed_) {
            outcome.state = FileState::not_installed;
            outcome.reason = failure_reason(failure_,
                                            {item.file.source, item.target_name,
                                             folders_.destination, item.file.replaced.has_value()},
                                            fs_.separator());
        } else if (item.where == Where::placed) {
            outcome.state = FileState::installed;  // it could not be taken back
        } else if (item.present) {
            outcome.state = FileState::not_installed;
            outcome.reason =
                std::string(only_together_with) + quoted(failed_name) + ", which could not be";
        }
        report_.files.push_back(std::move(outcome));
    }
}

void Transaction::report_cancelled()
{
    report_.cancelled = true;
    for (auto& item : items_) {
        FileOutcome& outcome = item.outcome;
        if (item.where == Where::placed) {
            outcome.state = FileState::installed;  // it could not be taken back
        } else if (item.present) {
            outcome.state = FileState::not_installed;
            outcome.reason = std::string(cancelled_reason);
        }
        report_.files.push_back(std::move(outcome));
    }
}

void Transaction::count_bytes()
{
    // The rewrite reads the config file as it was; each copy, the file as it is then.
    const Item& item = config();
    if (rewrite_bytes_ == 0 && item.present)
        rewrite_bytes_ = item.file.source_identity.size;
    std::uint64_t copies = 0;
    if (!folders_.renames && folders_.same == false)
        for (const auto& i : items_)
            if (i.present && i.where == Where::download)
                copies += i.file.identity.size;
    total_ = std::max(done_, rewrite_bytes_ + copies);
}

void Transaction::tell()
{
    if (request_.progress)
        request_.progress(done_, total_);
}

Status Transaction::go_on()
{
    if (!cancelled_ && request_.stop_requested && request_.stop_requested())
        cancelled_ = true;
    if (!cancelled_)
        return success();
    return Error{"install", folders_.destination, std::string(cancelled_reason), ErrorKind::failed};
}

OnPiece Transaction::on_piece()
{
    if (!request_.progress && !request_.stop_requested)
        return {};
    return [this](std::size_t bytes) {
        done_ += bytes;
        total_ = std::max(total_, done_);
        tell();
        return go_on();
    };
}

Status Transaction::noted(Item& item, Status status)
{
    if (!status && !failed_) {
        failed_ = &item;
        failure_ = status.error();
    }
    return status;
}

// The companions first, the config file last: its rename into place is the commit.
std::vector<std::size_t> Transaction::commit_order() const
{
    std::vector<std::size_t> order;
    for (std::size_t i = 1; i <= items_.size(); ++i)
        if (items_[i % items_.size()].present)
            order.push_back(i % items_.size());
    return order;
}

Record Transaction::record() const
{
    Record record{folders_.source, {}};
    for (const std::size_t i : commit_order())
        record.files.push_back(items_[i].file);
    return record;
}

void Transaction::remove_record()
{
    // A record left behind is finished by the next install into the folder, with nothing to
    // do; a second try keeps a passing fault from leaving it.
    const std::string path = folders_.destination + std::string(record_name);
    if (!fs_.remove_file(path))
        (void)fs_.remove_file(path);
}

bool Transaction::note_unflushed(const Status& flushed)
{
    if (!flushed && report_.unflushed.empty())
        report_.unflushed =
            (flushed.error().path.empty() ? std::string()
                                          : "the folder " + quoted(flushed.error().path) + ": ") +
            plain_reason(flushed.error());
    return flushed.ok();
}

void Transaction::flush_download()
{
    if (download_unflushed_)
        download_unflushed_ = !note_unflushed(fs_.flush_folder(folders_.source));
}

}  // namespace cfq
