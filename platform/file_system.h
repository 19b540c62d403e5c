// The file-system layer: every call the program makes to the operating system's files.
// One implementation per platform; tests wrap it to make any single call fail.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "platform/trash.h"

namespace cfq {

// A file as the install's record knows it again: its node (file ID), size and modification
// time, never its device number, which a remount can change (btrfs does, and so can a stick put
// back in); the record's folder says which file system it is on.
struct FileIdentity {
    std::uint64_t node = 0;
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // in nanoseconds since 1970
    bool operator==(const FileIdentity&) const = default;
};

class File {
  public:
    virtual ~File() = default;
    // The open file's identity, which another program's save (a new file under the name, or
    // new bytes in the old one) changes; unsupported where the file system keeps none.
    virtual Result<FileIdentity> stamp();
    // Reads up to size bytes; 0 means the end of the file.
    virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
    // Writes all of data or fails.
    virtual Status write(std::string_view data) = 0;
    // Pushes what was written to the disk itself.
    virtual Status flush() = 0;
    virtual Status close() = 0;
};

struct FolderEntry {
    std::string name;
    bool regular = false;  // a plain file, not a folder, link or other special file
    bool hidden = false;
};

// A folder, to tell whether two paths name the same one, and whether two are on one device.
struct FolderIdentity {
    std::uint64_t device = 0;
    std::uint64_t node = 0;
    bool operator==(const FolderIdentity&) const = default;
};

// Who owns a file, where files have owners.
struct FileOwner {
    std::uint64_t user = 0;
    std::string name;               // the account's name, or its number where it has none
    bool regular = false;           // a regular file: no link, folder or special file
    bool others_may_write = false;  // its group or everyone else may write it
};

// A folder held open (FileSystem::hold_folder) for as long as hold lives, and its identity.
struct HeldFolder {
    FolderIdentity identity;
    std::shared_ptr<void> hold;
};

// A lock held on a file for as long as this lives.
class FileLock {
  public:
    virtual ~FileLock() = default;
    // Held through a descriptor that only reads, as where the lock file may not be written:
    // then its making said nothing of whether files can be made beside it.
    virtual bool read_only() const { return false; }
};

struct TempFile {
    std::string path;
    std::unique_ptr<File> file;
    // Marks the file as in use by this run, so that another run's sweep leaves it alone, for as
    // long as the TempFile lives (on Windows: until file is closed).
    std::shared_ptr<void> in_use;
};

class FileSystem {
  public:
    virtual ~FileSystem() = default;

    virtual char separator() const = 0;
    // Absolute; a root ends in the separator, any other folder does not.
    virtual Result<std::string> current_folder() = 0;
    virtual Result<std::vector<FolderEntry>> list_folder(const std::string& folder) = 0;
    // Opens a regular file without following a symbolic link in its last component.
    virtual Result<std::unique_ptr<File>> open_read(const std::string& path) = 0;
    // A new, hidden file beside target, with target's permissions if it exists, else model's.
    virtual Result<TempFile> create_temp(const std::string& target, const std::string& model) = 0;
    virtual Status rename_replace(const std::string& from, const std::string& to) = 0;
    // Moves the regular file from to the name to, replacing a file of that name, by one rename,
    // never a copy: not_regular for a link or a special file, cross_device when the two names are
    // on different file systems, and between two folders of a file system whose renames between
    // folders are not atomic (FAT, exFAT), which only a copy can do safely. Where files have
    // permissions, the file takes the permission bits of the file it replaces (never set-user-ID,
    // set-group-ID or sticky; set before the rename), else keeps its own; on Windows it keeps its
    // own.
    virtual Status move_replace(const std::string& from, const std::string& to) = 0;
    virtual Status remove_file(const std::string& path) = 0;
    // Removes a temporary file an earlier run left, unless a running instance still has it in
    // use: then it is left and the result is false.
    virtual Result<bool> remove_leftover(const std::string& path) = 0;
    // Makes renames and new names in the folder durable, where the platform needs that.
    virtual Status flush_folder(const std::string& folder) = 0;
    // Fails unless path names an existing folder; follows symbolic links.
    virtual Result<FolderIdentity> folder_identity(const std::string& path) = 0;
    // Opens the folder (following a link to it) once and holds it for as long as the result
    // lives: every call on a name in it (folder, ending in the separator, followed by a name) is
    // then made relative to that open folder, its identity is the open folder's, and a flush of
    // it flushes that one; so a rename of the folder, or a link put in its place, changes nothing
    // where those calls act. On Windows the folder is held without delete sharing, which keeps
    // it from being renamed or removed meanwhile. Fails as folder_identity does.
    virtual Result<HeldFolder> hold_folder(const std::string& folder);
    // Whether move_new and move_replace can move a file from the folder from to the folder to
    // by one rename; false where they would fail with cross_device (other file systems, other
    // mounts of one, moves between folders that are torn) and where that cannot be told, so
    // that an install knows before it writes anything whether its files are copied.
    virtual bool moves_between(const std::string& from, const std::string& to);
    // rename_replace, only while to is still the file that stamp describes: else it fails with
    // changed and nothing has moved. Where the system can swap two names in one step (Linux),
    // the file swapped out is checked and swapped back when it is not that file; elsewhere the
    // check comes just before the rename, and a save in between is not seen.
    virtual Status replace_if_unchanged(const std::string& from, const std::string& to,
                                        const FileIdentity& stamp);

    // For the install's record, its lock and the trash.
    // The identity of the regular file at path, not following a link: not_regular for anything
    // else, not_found when nothing has that name.
    virtual Result<FileIdentity> file_identity(const std::string& path) = 0;
    // Moves the regular file from to the name to, by one rename, never replacing a file that has
    // that name (then it fails with exists and nothing changes); as move_replace otherwise
    // (cross_device also between folders of a file system whose renames between folders are not
    // atomic), but the file keeps its own permissions.
    virtual Status move_new(const std::string& from, const std::string& to) = 0;
    // Opens the file at path, making it where it is missing, and locks it against every other
    // open of it, in this process or another: a null lock when another holds it. The file is
    // removed again when the lock ends. Where it may only be read, it is locked so; a link, a
    // folder or a special file under the name fails with not_regular.
    virtual Result<std::unique_ptr<FileLock>> lock_file(const std::string& path) = 0;
    // Locks the folder itself against every other such lock of it, in this process or another,
    // without making a file there: a null lock when another holds it. Where the platform has no
    // such lock, or the folder cannot be locked, an empty lock, which holds nothing.
    virtual Result<std::unique_ptr<FileLock>> lock_folder(const std::string& folder);
    // trash_takes (platform/trash.h): whether the trash would take the file at path, asked
    // before anything is changed.
    virtual bool trash_takes(const std::string& path) = 0;

    // The read-only attribute of Windows, which keeps a file from being replaced or removed
    // even where its folder allows it. Other platforms have no such attribute.
    virtual Result<bool> read_only(const std::string&) { return false; }
    virtual Status set_read_only(const std::string&, bool) { return success(); }
    // Takes away the hidden attribute create_temp gave a file, where the platform hides by an
    // attribute (Windows) rather than by the name.
    virtual Status unhide(const std::string&) { return success(); }

    // The owner of what path names, not following a link in its last component; unsupported
    // where files have no owners.
    virtual Result<FileOwner> owner(const std::string& path);
    // The account the program runs as, where files have owners.
    virtual std::optional<std::uint64_t> running_user() { return std::nullopt; }

    // What the desktop's trash is built from (core/install/trash.h). Where a file system does not
    // offer one, it fails with unsupported.

    // Where the trash keeps a file from path: the freedesktop trash folder of its volume or the
    // home trash, made where missing and checked to be the user's, or the shell's trash.
    virtual Result<TrashFolder> trash_folder(const std::string& path);
    // The shell's trash (the Recycle Bin), where trash_folder says so.
    virtual Result<TrashEntry> shell_trash(const std::string& path);
    // The entry shell_trash will give the file at path, told before the file is sent there, so
    // that the install's record names it before the file leaves its place; unsupported where
    // there is no shell's trash.
    virtual Result<TrashEntry> shell_trash_entry(const std::string& path);
    // restore_from_trash (platform/trash.h): the file shell_trash sent, back at target.
    virtual Status restore_from_shell_trash(const TrashEntry& entry, const std::string& target);
    // A new file, private to the user, made only where no name path exists (else exists),
    // without following a link.
    virtual Result<std::unique_ptr<File>> create_new(const std::string& path);
    // A second name for the regular file from: exists where to is taken, unsupported where the
    // file system has no hard links.
    virtual Status link(const std::string& from, const std::string& to);
    // The local time as the trash's info files give it: "2024-05-01T13:45:00".
    virtual std::string local_time();
    // remove_trash_folders_made (platform/trash.h): the trash folders trash_folder and
    // trash_takes made since the last call, removed where still empty; nothing elsewhere.
    virtual void remove_trash_folders_made() {}

    // What may stand under a name the install replaces and the trash keeps: a regular file, or
    // where the system has them a symbolic link (the link itself) or a named pipe. Where a file
    // system has only regular files, these are file_identity and move_new.
    // The identity of such an entry at path, not following a link: not_regular for a folder or
    // another kind of special file.
    virtual Result<FileIdentity> entry_identity(const std::string& path);
    // As move_new, for any entry that entry_identity names.
    virtual Status move_entry_new(const std::string& from, const std::string& to);
};

FileSystem& native_file_system();

// Whether a file system of this type (as the system names it: "vfat", "exfat", "fusefat" for the
// subtype of a FUSE mount, "FAT32" on Windows) writes a rename between two folders in two steps,
// with no journal to make them one, so that a power cut can leave the file in both or neither.
bool without_atomic_moves(std::string_view file_system_type);

// The folder text of a path: everything up to and including its last separator, or "" for a
// bare name, which names the current folder.
std::string folder_part(const std::string& path, char separator);

}  // namespace cfq
