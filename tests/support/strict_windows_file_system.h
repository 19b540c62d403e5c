// A file system that refuses what Windows refuses and Wine (or POSIX as root) allows: replacing
// or removing a read-only file, opening one for writing, and making a file in a folder the user
// may not write to. Every
// other call goes on to the real file system; where the real one has no read-only attribute,
// this one keeps it for the files it was set on.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "platform/file_system.h"
#include "support/forwarding_file_system.h"

namespace cfq::test {

class StrictWindowsFileSystem final : public ForwardingFileSystem {
  public:
    explicit StrictWindowsFileSystem(FileSystem& real) : ForwardingFileSystem(real) {}

    // No new file can be made in folder (given with its trailing separator), as in
    // "C:\Program Files\" for a user who is not an administrator.
    void protect_folder(const std::string& folder) { protected_.insert(folder); }

    // How many times a call was refused, so a test can tell the rule was met, not sidestepped.
    int refusals() const { return refusals_; }

    Result<TempFile> create_temp(const std::string& target, const std::string& model) override
    {
        const std::string folder = folder_part(target, separator());
        if (protected_.contains(folder)) {
            ++refusals_;
            return Error{"create a file in", folder, "Access is denied", ErrorKind::failed};
        }
        return real_.create_temp(target, model);
    }
    Status rename_replace(const std::string& from, const std::string& to) override
    {
        if (attribute(to))
            return refuse("replace", to);
        auto renamed = real_.rename_replace(from, to);
        if (renamed) {
            // The attribute travels with the file.
            const bool moved = kept_.erase(from) != 0;
            kept_.erase(to);
            if (moved)
                kept_.insert(to);
        }
        return renamed;
    }
    Status replace_if_unchanged(const std::string& from, const std::string& to,
                                const FileIdentity& stamp) override
    {
        if (attribute(to))
            return refuse("replace", to);
        auto renamed = real_.replace_if_unchanged(from, to, stamp);
        if (renamed) {
            const bool moved = kept_.erase(from) != 0;
            kept_.erase(to);
            if (moved)
                kept_.insert(to);
        }
        return renamed;
    }
    Status move_replace(const std::string& from, const std::string& to) override
    {
        if (attribute(to))
            return refuse("move", to);
        auto moved = real_.move_replace(from, to);
        if (moved) {
            const bool kept = kept_.erase(from) != 0;
            kept_.erase(to);
            if (kept)
                kept_.insert(to);
        }
        return moved;
    }
    Status remove_file(const std::string& path) override
    {
        if (attribute(path))
            return refuse("remove", path);
        auto removed = real_.remove_file(path);
        if (removed)
            kept_.erase(path);
        return removed;
    }
    Result<bool> remove_leftover(const std::string& path) override
    {
        if (attribute(path))
            return refuse("remove", path).error();
        return real_.remove_leftover(path);
    }
    Status move_new(const std::string& from, const std::string& to) override
    {
        auto moved = real_.move_new(from, to);
        if (moved && kept_.erase(from) != 0)
            kept_.insert(to);
        return moved;
    }
    // Windows has neither links nor pipes: only regular files stand under a name.
    Result<FileIdentity> entry_identity(const std::string& path) override
    {
        return file_identity(path);
    }
    Status move_entry_new(const std::string& from, const std::string& to) override
    {
        return move_new(from, to);
    }
    // A read-only file under the lock file's name opens on Windows only for reading, in a
    // folder that takes no new file as well: its lock says so.
    Result<std::unique_ptr<FileLock>> lock_file(const std::string& path) override
    {
        const std::string folder = folder_part(path, separator());
        if (real_.file_identity(path) && attribute(path)) {
            auto lock = real_.lock_file(path);
            if (!lock || !*lock)
                return lock;
            return std::unique_ptr<FileLock>(std::make_unique<ReadOnlyLock>(std::move(*lock)));
        }
        if (protected_.contains(folder)) {
            ++refusals_;
            return Error{"create a file in", folder, "Access is denied", ErrorKind::failed};
        }
        return real_.lock_file(path);
    }

    Result<bool> read_only(const std::string& path) override
    {
        auto real = real_.read_only(path);
        if (!real)
            return real;
        return *real || kept_.contains(path);
    }
    Status set_read_only(const std::string& path, bool read_only) override
    {
        auto set = real_.set_read_only(path, read_only);
        if (!set)
            return set;
        if (read_only)
            kept_.insert(path);
        else
            kept_.erase(path);
        return set;
    }

  private:
    class ReadOnlyLock final : public FileLock {
      public:
        explicit ReadOnlyLock(std::unique_ptr<FileLock> held) : held_(std::move(held)) {}
        bool read_only() const override { return true; }

      private:
        std::unique_ptr<FileLock> held_;
    };

    bool attribute(const std::string& path)
    {
        const auto read_only = this->read_only(path);
        return read_only && *read_only;
    }
    Status refuse(const char* operation, const std::string& path)
    {
        ++refusals_;
        return Error{operation, path, "Access is denied (the file is read-only)",
                     ErrorKind::failed};
    }

    std::set<std::string> kept_;
    std::set<std::string> protected_;
    int refusals_ = 0;
};

}  // namespace cfq::test
