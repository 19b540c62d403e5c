// Portable helpers of the file-system layer.
#include "platform/file_system.h"

#include <ctime>

namespace cfq {
namespace {

// The kind matters more than the text: callers can test for unsupported and take another way. The
// Error converts to Result and Status alike, so one helper serves both.
Error unsupported(const char* operation, const std::string& path)
{
    return Error{operation, path, "not offered by this file system", ErrorKind::unsupported};
}

}  // namespace

Result<FileIdentity> File::stamp() { return unsupported("find", ""); }

// The hold is null, so nothing keeps the folder in place: the identity is the one found now, and
// later calls still go by path.
Result<HeldFolder> FileSystem::hold_folder(const std::string& folder)
{
    auto identity = folder_identity(folder);
    if (!identity)
        return identity.error();
    return HeldFolder{*identity, nullptr};
}

Result<std::unique_ptr<FileLock>> FileSystem::lock_folder(const std::string&)
{
    // An empty lock, not a null one: null would tell the caller that another run holds the folder.
    return std::make_unique<FileLock>();
}

// Where nothing more is known, one device is taken for one file system.
bool FileSystem::moves_between(const std::string& from, const std::string& to)
{
    const auto a = folder_identity(from);
    const auto b = folder_identity(to);
    // A folder that cannot be identified gives false, the answer that makes an install copy.
    return a && b && a->device == b->device;
}

Status FileSystem::replace_if_unchanged(const std::string& from, const std::string& to,
                                        const FileIdentity& stamp)
{
    if (auto file = open_read(to)) {
        auto now = (*file)->stamp();
        (void)(*file)->close();
        // Node, size and time are all compared, so a new file of equal size and time still differs
        // by its node. Where no stamp can be had, nothing is compared.
        if (now && *now != stamp)
            return Error{"replace", to, "another program saved it meanwhile", ErrorKind::changed};
    } else if (file.error().kind == ErrorKind::not_found) {
        // Without this, the rename would bring back a name that another program had removed.
        return Error{"replace", to, "it is no longer there", ErrorKind::changed};
    }
    return rename_replace(from, to);
}

Result<TrashFolder> FileSystem::trash_folder(const std::string& path)
{
    return unsupported("find the trash for", path);
}

Result<TrashEntry> FileSystem::shell_trash(const std::string& path)
{
    return unsupported("put into the trash", path);
}

Result<TrashEntry> FileSystem::shell_trash_entry(const std::string& path)
{
    return unsupported("put into the trash", path);
}

Status FileSystem::restore_from_shell_trash(const TrashEntry& entry, const std::string& target)
{
    return restore_from_trash(entry, target);
}

Result<std::unique_ptr<File>> FileSystem::create_new(const std::string& path)
{
    return unsupported("create", path);
}

Status FileSystem::link(const std::string& from, const std::string&)
{
    return unsupported("link", from);
}

Result<FileOwner> FileSystem::owner(const std::string& path)
{
    return unsupported("find the owner of", path);
}

Result<FileIdentity> FileSystem::entry_identity(const std::string& path)
{
    return file_identity(path);
}

Status FileSystem::move_entry_new(const std::string& from, const std::string& to)
{
    return move_new(from, to);
}

std::string FileSystem::local_time()
{
    const std::time_t now = std::time(nullptr);
    // The program has one thread, so the shared result of localtime is safe to use.
    const std::tm* local = std::localtime(&now);
    // Stays as the result when localtime gives null. The format fills 19 characters and a
    // terminator, well within 32.
    char text[32] = "1970-01-01T00:00:00";
    if (local != nullptr)
        std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", local);
    return text;
}

bool without_atomic_moves(std::string_view file_system_type)
{
    std::string type;
    // Only ASCII letters are folded, whatever the locale: "FAT32" becomes "fat32".
    for (const char c : file_system_type)
        type += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    // Whole names are matched, so "fuse.fusefat" must be cut to its subtype "fusefat" before the
    // call.
    return type == "fat" || type == "fat12" || type == "fat16" || type == "fat32" ||
           type == "vfat" || type == "msdos" || type == "umsdos" || type == "exfat" ||
           type == "fusefat" || type == "fuse-exfat";
}

std::string folder_part(const std::string& path, char separator)
{
    const auto last = path.rfind(separator);
    // With '/', "/a/b" gives "/a/" and "/b" gives "/", so the root stays distinct from the "" of a
    // bare name.
    return last == std::string::npos ? std::string() : path.substr(0, last + 1);
}

}  // namespace cfq
