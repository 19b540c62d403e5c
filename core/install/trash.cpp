// The freedesktop trash, built on the file-system layer's primitives, so that every step can be
// stopped and failed on purpose in the tests.
#include "core/install/trash.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "core/install/leftovers.h"
#include "core/replace_file.h"

namespace cfq {
namespace {

Error trash_error(const std::string& path, std::string reason, ErrorKind kind = ErrorKind::failed)
{
    return Error{"put into the trash", path, std::move(reason), kind};
}

Error trash_error(const std::string& path, const Error& cause)
{
    return trash_error(path, cause.reason,
                       cause.kind == ErrorKind::not_found ? ErrorKind::not_found
                                                          : ErrorKind::failed);
}

// Every byte but the unreserved ones and "/" as %XX.
std::string url_escaped(const std::string& path)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string escaped;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
            (byte >= '0' && byte <= '9') || c == '-' || c == '_' || c == '.' || c == '~' ||
            c == '/') {
            escaped += c;
        } else {
            escaped += '%';
            escaped += hex[byte >> 4];
            escaped += hex[byte & 0xF];
        }
    }
    return escaped;
}

std::string path_line(const std::string& recorded)
{
    return "Path=" + url_escaped(recorded) + "\n";
}

}  // namespace

std::string trash_entry_name(const std::string& name, std::size_t n, std::size_t longest)
{
    if (n == 1)
        return name;
    const auto dot = name.rfind('.');
    const auto stem = dot == 0 || dot == std::string::npos ? name.size() : dot;
    std::string front = name.substr(0, stem);
    const std::string back = "." + std::to_string(n) + name.substr(stem);
    const std::size_t room = back.size() + std::string_view(".trashinfo").size();
    if (longest != 0 && front.size() + room > longest) {
        std::size_t keep = longest > room ? longest - room : 0;
        while (keep > 0 && (static_cast<unsigned char>(front[keep]) & 0xC0) == 0x80)
            --keep;
        front.resize(keep);
    }
    return front + back;
}

namespace {

// A small file whole, or nothing where it cannot be read; at most limit bytes are taken.
std::optional<std::string> read_whole(FileSystem& fs, const std::string& path,
                                      std::size_t limit = 1 << 20)
{
    auto file = fs.open_read(path);
    if (!file)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        auto got = (*file)->read(buffer, sizeof buffer);
        if (!got || text.size() > limit) {
            (void)(*file)->close();  // read only: nothing to lose
            return std::nullopt;
        }
        if (*got == 0)
            break;
        text.append(buffer, *got);
    }
    (void)(*file)->close();
    return text;
}

enum class Step {
    reserve,  // to find an entry name and make its info file
    fill,     // its info file is made; the file is to go in
    placed,   // in the trash, to be flushed there
    done,     // result set
};

// One file on its way into the trash.
struct Item {
    std::string path;
    std::string name;  // the file's own name
    TrashFolder where;
    FileIdentity identity;
    std::size_t next = 1;  // the next entry name to try
    std::string entry;     // the entry name reserved
    Step step = Step::reserve;
    Trashed how = Trashed::moved;
    bool remove_after = false;  // copied, and to leave its place once the copy is on disk
    std::optional<Result<TrashEntry>> result;

    std::string files() const { return where.folder + "/files"; }
    std::string infos() const { return where.folder + "/info"; }
    std::string file() const { return files() + "/" + entry; }
    std::string info() const { return infos() + "/" + entry + ".trashinfo"; }
    TrashEntry trash_entry() const { return TrashEntry{how, file(), info()}; }
};

class Batch {
  public:
    Batch(FileSystem& fs, bool keep_in_place) : fs_(fs), keep_in_place_(keep_in_place) {}

    void run(std::vector<Item>& items)
    {
        // An entry name found taken only at the link starts again from its info file.
        for (int round = 0; round < 3; ++round) {
            for (auto& item : items)
                if (item.step == Step::reserve)
                    reserve(item);
            flush_infos(items);
            for (auto& item : items)
                if (item.step == Step::fill)
                    fill(item);
        }
        for (auto& item : items)
            if (item.step == Step::reserve || item.step == Step::fill)
                fail(item, trash_error(item.path, "the trash's names are taken"));
        flush_files(items);
        finish_moves(items);
    }

  private:
    void fail(Item& item, const Error& error)
    {
        item.result = error;
        item.step = Step::done;
    }

    // Takes back the info file of an entry that did not come about.
    void drop_info(Item& item)
    {
        // Left behind, it is an info file without its file, which the next trash of this path
        // takes back.
        (void)fs_.remove_file(item.info());
    }

    // The entry names a trash holds, in either of its parts, read once for the whole batch. A
    // part that cannot be listed counts as empty: making the info file exclusively still keeps
    // every name that is taken.
    std::set<std::string>& taken(const Item& item)
    {
        auto [found, added] = taken_.try_emplace(item.where.folder);
        if (added) {
            if (auto infos = fs_.list_folder(item.infos()))
                for (const auto& entry : *infos)
                    if (entry.name.ends_with(".trashinfo"))
                        found->second.insert(entry.name.substr(0, entry.name.size() - 10));
            if (auto files = fs_.list_folder(item.files()))
                for (const auto& entry : *files)
                    found->second.insert(entry.name);
        }
        return found->second;
    }

    // Finds the entry name: the first free one, once what a stopped run left for this very
    // file is taken back. Such a run took the first free name of its time, so only the last few
    // names taken are looked at. However many entries of the name the trash holds, a free one
    // follows them: the names it lists are passed over without a try.
    void reserve(Item& item)
    {
        auto& names = taken(item);
        std::size_t free = item.next;
        while (names.contains(trash_entry_name(item.name, free, item.where.longest_name)))
            ++free;
        for (std::size_t n = free - 1, looked = 0; n >= item.next && looked < 3; --n, ++looked) {
            item.entry = trash_entry_name(item.name, n, item.where.longest_name);
            if (take_back_stopped(item, left_by_a_stopped_run(item))) {
                names.erase(item.entry);
                free = n;
                break;
            }
        }
        // That run's first free name may have been a gap among older entries of the name, the
        // user's restores make such gaps: further down, a second link of this very file is
        // looked for, one name at a time and a bounded number.
        for (std::size_t n = free > 3 ? free - 3 : 0, looked = 0; n > item.next && looked < 64;
             ++looked) {
            item.entry = trash_entry_name(item.name, --n, item.where.longest_name);
            const auto kept = fs_.entry_identity(item.file());
            if (kept && *kept == item.identity &&
                take_back_stopped(item, left_by_a_stopped_run(item))) {
                names.erase(item.entry);
                free = n;
                break;
            }
        }
        const std::string text = "[Trash Info]\n" + path_line(item.where.recorded) +
                                 "DeletionDate=" + fs_.local_time() + "\n";
        // A name the listing did not show may be taken meanwhile; only such clashes are
        // counted, so that a trash another program keeps filling cannot hold the run.
        for (std::size_t clashes = 0; clashes < 1000; ++item.next) {
            item.entry = trash_entry_name(item.name, item.next, item.where.longest_name);
            if (!names.insert(item.entry).second)
                continue;
            auto made = fs_.create_new(item.info());
            if (!made && made.error().kind == ErrorKind::exists) {
                ++clashes;
                continue;
            }
            if (!made)
                return fail(item, trash_error(item.path, made.error()));
            auto written = (*made)->write(text);
            if (written)
                written = (*made)->flush();
            auto closed = (*made)->close();
            if (written && !closed)
                written = closed.error();
            if (!written) {
                drop_info(item);
                return fail(item, trash_error(item.path, written.error()));
            }
            item.step = Step::fill;
            fresh_infos_.push_back(item.infos());
            return;
        }
        fail(item, trash_error(item.path, "the trash's names are taken"));
    }

    enum class Left { nothing, info_alone, entry };

    // What the entry name of item holds that a stopped run of ours left: an info file for this
    // path without its file, or the whole entry, with a second link of this very file.
    Left left_by_a_stopped_run(Item& item)
    {
        const auto text = read_whole(fs_, item.info(), 64 * 1024);
        if (!text)
            return Left::nothing;
        const std::string head = "[Trash Info]\n" + path_line(item.where.recorded);
        const bool whole = text->starts_with("[Trash Info]\n") &&
                           text->find("\n" + path_line(item.where.recorded)) != std::string::npos;
        // One whose making was cut short before its text was on disk: empty, NUL bytes where
        // the crash kept its allocation but not its data, or the start of what is written.
        const bool cut =
            std::ranges::all_of(*text, [](char c) { return c == '\0'; }) || head.starts_with(*text);
        if (!whole && !cut)
            return Left::nothing;
        auto kept = fs_.entry_identity(item.file());
        if (!kept)
            return kept.error().kind == ErrorKind::not_found ? Left::info_alone : Left::nothing;
        if (!whole)
            return Left::nothing;
        // Only this very file, a second link of it, is one: a file of the same bytes is an
        // earlier deletion of the same name, which keeps an entry of its own.
        return *kept == item.identity ? Left::entry : Left::nothing;
    }

    // Takes back what a stopped run left under item's entry name, so that the name is free: an
    // info file without its file, or a second link of this very file, which is no deletion (the
    // file never left its place) and loses nothing when it goes. The file then gets an entry
    // of its own, with its own time, which the flushes of this run make durable with the
    // removals. The file goes before its info file, and is gone on disk first: a stop between
    // them leaves an info file alone, which the next run takes back, never a file the trash
    // shows nothing of.
    bool take_back_stopped(Item& item, Left left)
    {
        if (left == Left::entry &&
            (!fs_.remove_file(item.file()) || !fs_.flush_folder(item.files())))
            return false;
        return left != Left::nothing && fs_.remove_file(item.info()).ok();
    }

    void flush_infos(std::vector<Item>& items)
    {
        std::sort(fresh_infos_.begin(), fresh_infos_.end());
        fresh_infos_.erase(std::unique(fresh_infos_.begin(), fresh_infos_.end()),
                           fresh_infos_.end());
        for (const auto& folder : fresh_infos_) {
            auto flushed = fs_.flush_folder(folder);
            if (flushed)
                continue;
            // An info file that may not be on disk would leave the file with no way back.
            for (auto& item : items) {
                if (item.infos() != folder || item.step != Step::fill)
                    continue;
                drop_info(item);
                fail(item, trash_error(item.path, flushed.error()));
            }
        }
        fresh_infos_.clear();
    }

    // The name is ours now; a file of that name without an info file is somebody else's.
    void fill(Item& item)
    {
        Status done = success();
        if (keep_in_place_) {
            done = fs_.link(item.path, item.file());
            item.how = Trashed::linked;
        }
        if (!keep_in_place_ || (!done && done.error().kind == ErrorKind::unsupported)) {
            done = fs_.move_entry_new(item.path, item.file());
            item.how = Trashed::moved;
        }
        if (!done && done.error().kind == ErrorKind::cross_device)
            done = copy_in(item);
        if (!done && done.error().kind == ErrorKind::exists) {
            drop_info(item);
            taken(item).insert(item.entry);
            ++item.next;
            item.step = Step::reserve;
            return;
        }
        if (!done) {
            drop_info(item);
            return fail(item, trash_error(item.path, done.error()));
        }
        item.step = Step::placed;
    }

    // Where a rename between the folders is not atomic, a copy under a temporary name, renamed
    // within the files folder; the file itself leaves its place only once that is on disk.
    Status copy_in(Item& item)
    {
        (void)remove_leftovers(fs_, item.files() + "/", {item.entry});
        auto source = fs_.open_read(item.path);
        if (!source)
            return source.error();
        auto written = write_beside(fs_, item.file(), item.path,
                                    [&](File& to) { return copy_contents(**source, to); });
        (void)(*source)->close();  // read only: nothing to lose
        if (!written)
            return written.error();
        auto renamed = fs_.move_new(written->temp.path, item.file());
        if (!renamed) {
            (void)fs_.remove_file(written->temp.path);
            return renamed;
        }
        item.how = keep_in_place_ ? Trashed::copied : Trashed::moved;
        item.remove_after = !keep_in_place_;
        return success();
    }

    void flush_files(std::vector<Item>& items)
    {
        std::vector<std::string> folders;
        for (const auto& item : items)
            if (item.step == Step::placed)
                folders.push_back(item.files());
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        for (const auto& folder : folders) {
            auto flushed = fs_.flush_folder(folder);
            for (auto& item : items) {
                if (item.step != Step::placed || item.files() != folder)
                    continue;
                // A second link or a copy that may not be on disk cannot be counted on: the
                // entry goes again, while the file is still in its place. A moved file goes
                // back, as a crash could take it back anyway; where it cannot, it is in the
                // trash. Its info file goes once that is on disk, or a crash could keep the
                // entry without it; else it stays, for the next trash of this path to take.
                if (!flushed && (item.how != Trashed::moved || item.remove_after)) {
                    if (fs_.remove_file(item.file()) && fs_.flush_folder(folder))
                        drop_info(item);
                    fail(item, trash_error(item.path, flushed.error()));
                    continue;
                }
                if (!flushed && fs_.move_entry_new(item.file(), item.path)) {
                    if (fs_.flush_folder(folder_part(item.path, fs_.separator())) &&
                        fs_.flush_folder(folder))
                        drop_info(item);
                    fail(item, trash_error(item.path, flushed.error()));
                    continue;
                }
                if (!item.remove_after) {
                    item.result = item.trash_entry();
                    item.step = Step::done;
                }
            }
        }
    }

    // Copies whose file is to leave its place, and moved files, whose old folder is flushed.
    void finish_moves(std::vector<Item>& items)
    {
        std::vector<std::string> folders;
        for (auto& item : items) {
            if (item.step != Step::placed || !item.remove_after)
                continue;
            if (auto removed = fs_.remove_file(item.path);
                !removed && removed.error().kind != ErrorKind::not_found) {
                // In the trash and in its place: the caller decides what the place holds.
                item.how = Trashed::copied;
            }
            item.result = item.trash_entry();
            item.step = Step::done;
        }
        for (const auto& item : items)
            if (item.result && item.result->ok() && item.how == Trashed::moved)
                folders.push_back(folder_part(item.path, fs_.separator()));
        std::sort(folders.begin(), folders.end());
        folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
        for (const auto& folder : folders)
            (void)fs_.flush_folder(folder);  // the file is in the trash either way
    }

    FileSystem& fs_;
    bool keep_in_place_;
    std::vector<std::string> fresh_infos_;
    std::map<std::string, std::set<std::string>> taken_;  // by trash folder
};

}  // namespace

std::vector<Result<TrashEntry>> put_in_trash(FileSystem& fs, const std::vector<std::string>& paths,
                                             bool keep_in_place)
{
    std::vector<Item> items;
    for (const auto& path : paths) {
        Item item;
        item.path = path;
        item.name = path.substr(folder_part(path, fs.separator()).size());
        auto where = fs.trash_folder(path);
        auto identity = where && !where->folder.empty() ? fs.entry_identity(path)
                                                        : Result<FileIdentity>(FileIdentity{});
        if (where && where->folder.empty()) {
            item.result = fs.shell_trash(path);
            item.step = Step::done;
        } else if (!identity) {
            item.result = trash_error(path, identity.error());
            item.step = Step::done;
        } else if (!where) {
            item.result = trash_error(path, where.error());
            item.step = Step::done;
        } else {
            item.identity = *identity;
            item.where = *where;
        }
        items.push_back(std::move(item));
    }
    Batch(fs, keep_in_place).run(items);
    std::vector<Result<TrashEntry>> results;
    for (auto& item : items)
        results.push_back(std::move(*item.result));
    return results;
}

Result<TrashEntry> put_in_trash(FileSystem& fs, const std::string& path, bool keep_in_place)
{
    return std::move(put_in_trash(fs, std::vector<std::string>{path}, keep_in_place).front());
}

bool is_trash_entry_for(std::string_view entry, std::string_view name)
{
    if (entry == name)
        return true;
    const auto dot = name.rfind('.');
    const auto stem = dot == 0 || dot == std::string_view::npos ? name.size() : dot;
    const std::string_view before = name.substr(0, stem);
    const std::string_view after = name.substr(stem);
    if (entry.size() < before.size() + after.size() + 2 || !entry.starts_with(before) ||
        !entry.ends_with(after) || entry[before.size()] != '.')
        return false;
    const std::string_view number =
        entry.substr(before.size() + 1, entry.size() - before.size() - 1 - after.size());
    if (number.front() == '0' || number == "1")
        return false;
    return std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; });
}

Status take_out_of_trash(FileSystem& fs, const TrashEntry& entry, const std::string& target)
{
    if (entry.file.empty())
        return Error{"put back", target, "the shell's trash keeps it", ErrorKind::failed};
    auto moved = fs.move_entry_new(entry.file, target);
    if (!moved && moved.error().kind == ErrorKind::cross_device) {
        auto source = fs.open_read(entry.file);
        if (!source)
            return source.error();
        moved = replace_file(fs, target, entry.file,
                             [&](File& to) { return copy_contents(**source, to); });
        (void)(*source)->close();  // read only: nothing to lose
        if (!moved)
            return moved;
        // The copy is in place on disk before the trash lets go of its own.
        if (auto flushed = fs.flush_folder(folder_part(target, fs.separator())); !flushed)
            return success();  // both copies stay: the trash's is the user's to remove
        // A second copy left in the trash loses nothing; its note stays until it is gone on
        // disk, so that a crash never leaves the trash a file it shows nothing of.
        if (!fs.remove_file(entry.file) ||
            !fs.flush_folder(folder_part(entry.file, fs.separator())))
            return success();
    } else if (moved && !fs.flush_folder(folder_part(target, fs.separator()))) {
        return success();  // the move may not last: its note stays with it
    } else if (moved && !fs.flush_folder(folder_part(entry.file, fs.separator()))) {
        // A crash may bring the entry's name back beside the file put back (btrfs keeps a
        // renamed file's old name until its folder is flushed): its note stays with it.
        return success();
    }
    if (!moved)
        return moved;
    (void)fs.remove_file(entry.info);  // a note without its file restores nothing
    return success();
}

}  // namespace cfq
