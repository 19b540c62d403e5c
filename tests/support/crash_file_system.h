// A file system in memory that tells what a power cut at any moment can leave on the disk, as
// pessimistically as POSIX allows:
// - a file's data is what it held at its last flush (nothing if it was never flushed), under
//   whatever name it has by then: a file renamed over another can come back empty; with
//   unflushed_data_as_nuls, data not flushed comes back as NUL bytes of its length instead, as
//   when a crash keeps a file's allocation but not its contents;
// - each create, rename and remove of a name is one event, which belongs to the folder that gets
//   the name (for a remove, the folder that loses it); a rename between two folders is two: its
//   new name, of the folder that gets it, and its old name's removal, of the folder that loses
//   it, which takes effect only with the new name. So a crash undoes it whole, or keeps the new
//   name and may keep the old one beside it (a second link), as btrfs does while the old folder
//   is not flushed;
// - of the events since a folder's last flush_folder, any subset may be lost; the kept ones take
//   effect in the order they happened; flush_folder(F) keeps every earlier event of F for sure.
// Folders are made by the test before it starts and are on the disk, as are the files it adds.
// A folder belongs to a file system, by number: a rename between two of them fails as across
// devices. Paths use "/"; "." and ".." are understood; there are no symbolic links and no
// permissions; hard links are made by link only, and a rename from one link of a file to another
// does nothing. Optionally, as on FAT, there are no hard links
// and a rename between folders is two events (without_atomic_moves).
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/file_system.h"
#include "platform/temp_name.h"

namespace cfq::test {

// Each file of a disk by its full path, with its bytes.
using Disk = std::map<std::string, std::string>;

class CrashFileSystem final : public FileSystem {
  public:
    void add_folder(const std::string& path, std::uint64_t device = 1)
    {
        folders_[resolve(path)].device = device;
    }
    void add_file(const std::string& path, std::string bytes)
    {
        const auto [folder, name] = split(path);
        folder_of(folder).at_start[name] = add_node(bytes, bytes);
        folder_of(folder).now = folder_of(folder).at_start;
    }
    // A file with the identity it had on the disk a crash left, as a record may name it.
    void add_file(const std::string& path, std::string bytes, std::uint64_t identity)
    {
        add_file(path, std::move(bytes));
        nodes_.back().id = identity;
        next_id_ = std::max(next_id_, identity);
    }

    // Told after every call, with what the call was.
    std::function<void(const std::string& call)> after_call;

    // The files as the program sees them now.
    Disk now() const
    {
        Disk disk;
        for (const auto& [path, folder] : folders_)
            for (const auto& [name, node] : folder.now)
                disk[path + "/" + name] = nodes_[node].data;
        return disk;
    }

    // A disk that a crash now could leave, with the events it lost.
    struct CrashState {
        Disk disk;
        std::string lost;
        std::map<std::string, std::uint64_t> identities;  // of each file of disk
    };

    // Every disk a crash now could leave: one for each subset of the events not yet flushed.
    std::vector<CrashState> crash_states() const
    {
        const auto open = static_cast<std::size_t>(std::count_if(
            events_.begin(), events_.end(), [](const Event& e) { return !e.settled; }));
        if (open > 20)
            throw std::runtime_error("too many events to try every subset of");

        std::vector<CrashState> states;
        for (std::size_t kept = 0; kept < (std::size_t{1} << open); ++kept) {
            std::map<std::string, std::map<std::string, std::size_t>> names;
            for (const auto& [path, folder] : folders_)
                names[path] = folder.at_start;
            CrashState state;
            std::size_t bit = 0;  // the next unsettled event's bit in kept
            std::vector<bool> took(events_.size(), false);
            for (std::size_t i = 0; i < events_.size(); ++i) {
                const Event& e = events_[i];
                const bool lost = !e.settled && ((kept >> bit++) & 1) == 0;
                // An old name's removal without its rename's new name is no event at all.
                if (lost || (e.needs != Event::none && !took[e.needs])) {
                    if (lost)
                        state.lost += (state.lost.empty() ? "" : "; ") + e.text();
                    continue;
                }
                took[i] = true;
                if (!e.from_name.empty())
                    names[e.from_folder].erase(e.from_name);
                if (!e.to_name.empty())
                    names[e.to_folder][e.to_name] = e.node;
            }
            for (const auto& [path, entries] : names)
                for (const auto& [name, node] : entries) {
                    const Node& n = nodes_[node];
                    state.disk[path + "/" + name] = !nuls_ || n.data == n.flushed
                                                        ? n.flushed
                                                        : std::string(n.data.size(), '\0');
                    state.identities[path + "/" + name] = nodes_[node].id;
                }
            states.push_back(std::move(state));
        }
        return states;
    }

    char separator() const override { return '/'; }

    Result<std::string> current_folder() override
    {
        Call call{*this, "current_folder"};
        return std::string("/");
    }

    Result<std::vector<FolderEntry>> list_folder(const std::string& folder) override
    {
        const std::string path = resolve(folder);
        Call call{*this, "list_folder " + path};
        const auto found = folders_.find(path);
        if (found == folders_.end())
            return missing("list the folder", folder);
        std::vector<FolderEntry> entries;
        for (const auto& [name, node] : found->second.now)
            entries.push_back({name, true, name.front() == '.'});
        for (const auto& [other, unused] : folders_)
            if (other != path && split(other).first == path)
                entries.push_back({split(other).second, false, false});
        return entries;
    }

    Result<std::unique_ptr<File>> open_read(const std::string& path) override
    {
        Call call{*this, "open_read " + path};
        if (folders_.contains(resolve(path)))
            return Error{"open", path, "a folder", ErrorKind::not_regular};
        const auto node = find(path);
        if (!node)
            return missing("open", path);
        return std::unique_ptr<File>(std::make_unique<ModelFile>(*this, *node, path, false));
    }

    Result<TempFile> create_temp(const std::string& target, const std::string&) override
    {
        Call call{*this, "create_temp beside " + target};
        const auto [folder, name] = split(target);
        if (!folders_.contains(folder))
            return missing("create a file in", folder);
        std::string temp;
        do {
            std::string unique = std::to_string(++temps_);
            unique.insert(0, temp_unique_length - unique.size(), '0');
            temp = temp_name_stem(name) + unique;
        } while (folders_[folder].now.contains(temp));
        const std::size_t node = add_node("", "");
        folders_[folder].now[temp] = node;
        events_.push_back({"", "", folder, temp, node});
        const std::string path = folder + "/" + temp;
        return TempFile{path, std::make_unique<ModelFile>(*this, node, path, true), nullptr};
    }

    Status rename_replace(const std::string& from, const std::string& to) override
    {
        Call call{*this, "rename_replace " + from + " -> " + to};
        return rename(from, to);
    }

    Status move_replace(const std::string& from, const std::string& to) override
    {
        Call call{*this, "move_replace " + from + " -> " + to};
        return move(from, to);
    }

    Status remove_file(const std::string& path) override
    {
        Call call{*this, "remove_file " + path};
        if (!find(path))
            return missing("remove", path);
        const auto [folder, name] = split(path);
        folders_[folder].now.erase(name);
        events_.push_back({folder, name, "", "", 0});
        return success();
    }

    // A run stopped by a crash holds nothing any more.
    Result<bool> remove_leftover(const std::string& path) override
    {
        if (auto removed = remove_file(path); !removed)
            return removed.error();
        return true;
    }

    // The trash's primitives; the trash itself is the program's own code over them. A trash
    // is there once the test has made the folders /trash/files and /trash/info; every file goes
    // to it, and its info file records the file's full path.
    Result<TrashFolder> trash_folder(const std::string& path) override
    {
        Call call{*this, "trash_folder " + resolve(path)};
        if (!find(path))
            return missing("put into the trash", path);
        if (!folders_.contains("/trash/files") || !folders_.contains("/trash/info"))
            return Error{"put into the trash", path, "no trash", ErrorKind::failed};
        return TrashFolder{"/trash", resolve(path)};
    }

    Result<std::unique_ptr<File>> create_new(const std::string& path) override
    {
        Call call{*this, "create_new " + resolve(path)};
        if (!exclusive_)
            return Error{"create", path, "not offered by this file system", ErrorKind::unsupported};
        const auto [folder, name] = split(path);
        if (!folders_.contains(folder))
            return missing("create", path);
        if (find(path) || folders_.contains(resolve(path)))
            return taken("create", path);
        const std::size_t node = add_node("", "");
        folders_[folder].now[name] = node;
        events_.push_back({"", "", folder, name, node});
        return std::unique_ptr<File>(std::make_unique<ModelFile>(*this, node, path, true));
    }

    Status link(const std::string& from, const std::string& to) override
    {
        Call call{*this, "link " + resolve(from) + " -> " + resolve(to)};
        const auto node = find(from);
        const auto [to_folder, to_name] = split(to);
        if (!node || !folders_.contains(to_folder))
            return missing("link", to);
        if (!links_)
            return Error{"link", to, "Operation not permitted", ErrorKind::unsupported};
        if (folders_[split(from).first].device != folders_[to_folder].device)
            return Error{"link", to, "Invalid cross-device link", ErrorKind::cross_device};
        if (find(to) || folders_.contains(resolve(to)))
            return taken("link", to);
        folders_[to_folder].now[to_name] = *node;
        events_.push_back({"", "", to_folder, to_name, *node});
        return success();
    }

    // A clock that stands still, so that two runs write the same bytes, until a test moves it.
    std::string clock = "2000-01-01T00:00:00";
    std::string local_time() override { return clock; }

    // The file systems have no hard links, as FAT.
    void without_links() { links_ = false; }
    void unflushed_data_as_nuls() { nuls_ = true; }
    // The file systems make no file only where none is (create_new), as some network shares.
    void without_exclusive_create() { exclusive_ = false; }

    // The file systems write a rename between two folders in two steps, as FAT does: the new
    // name and the removal of the old are events of their own folders, so that a crash can
    // keep both or neither. With refused, moves between folders (move_replace, move_new) fail
    // as across file systems, as the file-system layer makes them there; rename_replace is
    // torn.
    void without_atomic_moves(bool refused = true)
    {
        torn_ = true;
        refused_ = refused;
    }

    Status flush_folder(const std::string& folder) override
    {
        const std::string path = resolve(folder);
        Call call{*this, "flush_folder " + path};
        if (!folders_.contains(path))
            return missing("flush the folder", folder);
        for (auto& e : events_)
            if (e.home() == path)
                e.settled = true;
        return success();
    }

    Result<FolderIdentity> folder_identity(const std::string& path) override
    {
        const std::string resolved = resolve(path);
        Call call{*this, "folder_identity " + resolved};
        const auto found = folders_.find(resolved);
        if (found == folders_.end())
            return missing("find the folder", path);
        return FolderIdentity{
            found->second.device,
            static_cast<std::uint64_t>(std::distance(folders_.begin(), found) + 1)};
    }

    bool moves_between(const std::string& from, const std::string& to) override
    {
        const std::string a = resolve(from);
        const std::string b = resolve(to);
        Call call{*this, "moves_between " + a + " -> " + b};
        return folders_.contains(a) && folders_.contains(b) &&
               folders_[a].device == folders_[b].device && (a == b || !(torn_ && refused_));
    }

    // For the install's record, its lock and the trash.
    Result<FileIdentity> file_identity(const std::string& path) override
    {
        Call call{*this, "file_identity " + resolve(path)};
        if (folders_.contains(resolve(path)))
            return Error{"find", path, "a folder", ErrorKind::not_regular};
        const auto node = find(path);
        if (!node)
            return missing("find", path);
        // No clock here: the size stands in for the rest of what a file system tells.
        return FileIdentity{nodes_[*node].id, nodes_[*node].data.size(), 0};
    }

    Status move_new(const std::string& from, const std::string& to) override
    {
        Call call{*this, "move_new " + from + " -> " + to};
        if (find(to) || folders_.contains(resolve(to)))
            return taken("move", to);
        return move(from, to);
    }

    bool trash_takes(const std::string& path) override
    {
        Call call{*this, "trash_takes " + resolve(path)};
        return folders_.contains("/trash/files") && folders_.contains("/trash/info") && find(path);
    }

    // A lock lives in the running system, not on the disk: a crash leaves none.
    Result<std::unique_ptr<FileLock>> lock_file(const std::string& path) override
    {
        Call call{*this, "lock_file " + resolve(path)};
        if (!folders_.contains(split(path).first))
            return missing("create a file in", path);
        return std::make_unique<FileLock>();
    }

  private:
    // A rename that the file-system layer refuses between folders where they are torn.
    Status move(const std::string& from, const std::string& to)
    {
        if (torn_ && refused_ && find(from) && folders_.contains(split(to).first) &&
            split(from).first != split(to).first)
            return Error{"move", to, "not atomic between folders", ErrorKind::cross_device};
        return rename(from, to);
    }

    Status rename(const std::string& from, const std::string& to)
    {
        const auto node = find(from);
        const auto [to_folder, to_name] = split(to);
        if (!node || !folders_.contains(to_folder))
            return missing("replace", to);
        const auto [from_folder, from_name] = split(from);
        if (folders_[from_folder].device != folders_[to_folder].device)
            return Error{"replace", to, "Invalid cross-device link", ErrorKind::cross_device};
        // As POSIX says: a rename between two links of one file does nothing, and keeps both.
        if (find(to) == node)
            return success();
        folders_[from_folder].now.erase(from_name);
        folders_[to_folder].now[to_name] = *node;
        if (torn_ && from_folder != to_folder) {
            events_.push_back({"", "", to_folder, to_name, *node});
            events_.push_back({from_folder, from_name, "", "", 0});
        } else if (from_folder != to_folder) {
            events_.push_back({"", "", to_folder, to_name, *node, false, Event::none, true});
            events_.push_back({from_folder, from_name, "", "", 0, false, events_.size() - 1});
        } else {
            events_.push_back({from_folder, from_name, to_folder, to_name, *node});
        }
        return success();
    }

    struct Node {
        std::string data;
        std::string flushed;
        std::uint64_t id = 0;  // what file_identity tells, kept across a crash
    };
    struct Folder {
        std::uint64_t device = 1;
        std::map<std::string, std::size_t> at_start;
        std::map<std::string, std::size_t> now;
    };
    // A create has only a "to" name, a remove only a "from" name, a rename within a folder both.
    struct Event {
        static constexpr std::size_t none = static_cast<std::size_t>(-1);

        std::string from_folder, from_name, to_folder, to_name;
        std::size_t node = 0;
        bool settled = false;
        std::size_t needs = none;  // the event without which this one has no effect
        bool renamed = false;      // the new name of a rename between folders

        const std::string& home() const { return to_name.empty() ? from_folder : to_folder; }
        std::string text() const
        {
            if (renamed)
                return "rename's new name " + to_folder + "/" + to_name;
            if (from_name.empty())
                return "create " + to_folder + "/" + to_name;
            if (to_name.empty() && needs != none)
                return "rename's removal of " + from_folder + "/" + from_name;
            if (to_name.empty())
                return "remove " + from_folder + "/" + from_name;
            return "rename " + from_folder + "/" + from_name + " -> " + to_folder + "/" + to_name;
        }
    };

    class ModelFile final : public File {
      public:
        ModelFile(CrashFileSystem& fs, std::size_t node, std::string path, bool writable)
            : fs_(fs), node_(node), path_(std::move(path)), writable_(writable)
        {
        }
        Result<std::size_t> read(char* buffer, std::size_t size) override
        {
            Call call{fs_, "read " + path_};
            if (!open_ || writable_)
                return misuse("read");
            const std::string& data = fs_.nodes_[node_].data;
            const std::size_t count = data.copy(buffer, size, std::min(position_, data.size()));
            position_ += count;
            return count;
        }
        Status write(std::string_view data) override
        {
            Call call{fs_, "write " + path_};
            if (!open_ || !writable_)
                return misuse("write");
            fs_.nodes_[node_].data.append(data);
            return success();
        }
        Status flush() override
        {
            Call call{fs_, "flush " + path_};
            if (!open_)
                return misuse("flush");
            fs_.nodes_[node_].flushed = fs_.nodes_[node_].data;
            return success();
        }
        Status close() override
        {
            Call call{fs_, "close " + path_};
            if (!open_)
                return misuse("close");
            open_ = false;
            return success();
        }

      private:
        Error misuse(const char* operation) const
        {
            return Error{operation, path_, "not open for that", ErrorKind::failed};
        }

        CrashFileSystem& fs_;
        std::size_t node_;
        std::string path_;
        bool writable_;
        bool open_ = true;
        std::size_t position_ = 0;
    };

    // Tells the hook of a call when the call is over, its effect made.
    struct Call {
        CrashFileSystem& fs;
        std::string what;
        ~Call()
        {
            if (fs.after_call)
                fs.after_call(what);
        }
    };

    static std::string resolve(const std::string& path)
    {
        std::vector<std::string> parts;
        std::size_t at = 0;
        while (at <= path.size()) {
            const std::size_t end = std::min(path.find('/', at), path.size());
            const std::string part = path.substr(at, end - at);
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            at = end + 1;
        }
        std::string resolved;
        for (const auto& part : parts)
            resolved += "/" + part;
        return resolved;
    }

    // A path's folder, resolved, and its last name.
    static std::pair<std::string, std::string> split(const std::string& path)
    {
        const std::string resolved = resolve(path);
        const std::size_t last = resolved.rfind('/');
        return {resolved.substr(0, last), resolved.substr(last + 1)};
    }

    Folder& folder_of(const std::string& path)
    {
        const auto found = folders_.find(path);
        if (found == folders_.end())
            throw std::runtime_error("no folder " + path);
        return found->second;
    }

    std::optional<std::size_t> find(const std::string& path) const
    {
        const auto [folder, name] = split(path);
        const auto in = folders_.find(folder);
        if (in == folders_.end())
            return std::nullopt;
        const auto entry = in->second.now.find(name);
        if (entry == in->second.now.end())
            return std::nullopt;
        return entry->second;
    }

    std::size_t add_node(std::string data, std::string flushed)
    {
        nodes_.push_back({std::move(data), std::move(flushed), ++next_id_});
        return nodes_.size() - 1;
    }

    static Error missing(const char* operation, const std::string& path)
    {
        return Error{operation, path, "No such file or directory", ErrorKind::not_found};
    }
    static Error taken(const char* operation, const std::string& path)
    {
        return Error{operation, path, "File exists", ErrorKind::exists};
    }

    std::map<std::string, Folder> folders_;
    std::vector<Node> nodes_;
    std::vector<Event> events_;
    std::size_t temps_ = 0;
    std::uint64_t next_id_ = 0;
    bool links_ = true;
    bool exclusive_ = true;
    bool nuls_ = false;
    bool torn_ = false;
    bool refused_ = true;
};

}  // namespace cfq::test
