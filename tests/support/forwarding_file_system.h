// A file system that passes every call on to another one: the base of the test file systems
// that change a few calls (fail them, refuse them, watch them) and leave the rest as they are.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace cfq::test {

class ForwardingFileSystem : public FileSystem {
  public:
    explicit ForwardingFileSystem(FileSystem& real) : real_(real) {}

    char separator() const override { return real_.separator(); }
    Result<std::string> current_folder() override
    {
        if (auto e = before("find the current folder", ""))
            return *e;
        return real_.current_folder();
    }
    Result<std::vector<FolderEntry>> list_folder(const std::string& folder) override
    {
        if (auto e = before("list the folder", folder))
            return *e;
        return real_.list_folder(folder);
    }
    Result<std::unique_ptr<File>> open_read(const std::string& path) override
    {
        if (auto e = before("open", path))
            return *e;
        auto file = real_.open_read(path);
        if (!file)
            return file.error();
        return opened(std::move(*file), path);
    }
    Result<TempFile> create_temp(const std::string& target, const std::string& model) override
    {
        if (auto e = before("create a file beside", target))
            return *e;
        auto temp = real_.create_temp(target, model);
        if (!temp)
            return temp.error();
        return TempFile{temp->path, opened(std::move(temp->file), temp->path),
                        std::move(temp->in_use)};
    }
    Status rename_replace(const std::string& from, const std::string& to) override
    {
        if (auto e = before("replace", to))
            return *e;
        return real_.rename_replace(from, to);
    }
    Status move_replace(const std::string& from, const std::string& to) override
    {
        if (auto e = before("move", to))
            return *e;
        return real_.move_replace(from, to);
    }
    Status remove_file(const std::string& path) override
    {
        if (auto e = before("remove", path))
            return *e;
        return real_.remove_file(path);
    }
    Result<bool> remove_leftover(const std::string& path) override
    {
        if (auto e = before("remove", path))
            return *e;
        return real_.remove_leftover(path);
    }
    Status flush_folder(const std::string& folder) override
    {
        if (auto e = before("flush the folder", folder))
            return *e;
        return real_.flush_folder(folder);
    }
    Result<FileOwner> owner(const std::string& path) override { return real_.owner(path); }
    std::optional<std::uint64_t> running_user() override { return real_.running_user(); }
    Result<FolderIdentity> folder_identity(const std::string& path) override
    {
        if (auto e = before("find the folder", path))
            return *e;
        return real_.folder_identity(path);
    }
    Result<HeldFolder> hold_folder(const std::string& folder) override
    {
        if (auto e = before("find the folder", folder))
            return *e;
        return real_.hold_folder(folder);
    }
    bool moves_between(const std::string& from, const std::string& to) override
    {
        // A failure to tell is taken as another file system: the files are copied.
        if (before("find the folder", from) || before("find the folder", to))
            return false;
        return real_.moves_between(from, to);
    }
    Status replace_if_unchanged(const std::string& from, const std::string& to,
                                const FileIdentity& stamp) override
    {
        if (auto e = before("replace", to))
            return *e;
        return real_.replace_if_unchanged(from, to, stamp);
    }
    Result<FileIdentity> file_identity(const std::string& path) override
    {
        if (auto e = before("find", path))
            return *e;
        return real_.file_identity(path);
    }
    Status move_new(const std::string& from, const std::string& to) override
    {
        if (auto e = before("move", to))
            return *e;
        return real_.move_new(from, to);
    }
    Result<std::unique_ptr<FileLock>> lock_file(const std::string& path) override
    {
        if (auto e = before("lock", path))
            return *e;
        return real_.lock_file(path);
    }
    // Not counted as a call: it changes nothing on disk.
    Result<std::unique_ptr<FileLock>> lock_folder(const std::string& folder) override
    {
        return real_.lock_folder(folder);
    }
    // A question with no error to give: a refusal makes it say no trash takes the file.
    bool trash_takes(const std::string& path) override
    {
        return !before("ask the trash about", path) && real_.trash_takes(path);
    }
    Result<bool> read_only(const std::string& path) override
    {
        if (auto e = before("read the attributes of", path))
            return *e;
        return real_.read_only(path);
    }
    Status set_read_only(const std::string& path, bool read_only) override
    {
        if (auto e = before("change the attributes of", path))
            return *e;
        return real_.set_read_only(path, read_only);
    }
    Status unhide(const std::string& path) override
    {
        if (auto e = before("unhide", path))
            return *e;
        return real_.unhide(path);
    }
    Result<TrashFolder> trash_folder(const std::string& path) override
    {
        if (auto e = before("find the trash for", path))
            return *e;
        return real_.trash_folder(path);
    }
    Result<TrashEntry> shell_trash(const std::string& path) override
    {
        if (auto e = before("put into the trash", path))
            return *e;
        return real_.shell_trash(path);
    }
    // Not counted as a call: it changes nothing, and the sending (shell_trash) can fail.
    Result<TrashEntry> shell_trash_entry(const std::string& path) override
    {
        return real_.shell_trash_entry(path);
    }
    // Not counted either: a failure of the Bin's Restore is the stand-in shells' to make.
    Status restore_from_shell_trash(const TrashEntry& entry, const std::string& target) override
    {
        return real_.restore_from_shell_trash(entry, target);
    }
    Result<std::unique_ptr<File>> create_new(const std::string& path) override
    {
        if (auto e = before("create", path))
            return *e;
        auto file = real_.create_new(path);
        if (!file)
            return file.error();
        return opened(std::move(*file), path);
    }
    Status link(const std::string& from, const std::string& to) override
    {
        if (auto e = before("link", to))
            return *e;
        return real_.link(from, to);
    }
    std::string local_time() override { return real_.local_time(); }
    // Not counted as a call: it only tidies up what the trash made, and reports nothing.
    void remove_trash_folders_made() override { real_.remove_trash_folders_made(); }
    Result<FileIdentity> entry_identity(const std::string& path) override
    {
        if (auto e = before("find", path))
            return *e;
        return real_.entry_identity(path);
    }
    Status move_entry_new(const std::string& from, const std::string& to) override
    {
        if (auto e = before("move", to))
            return *e;
        return real_.move_entry_new(from, to);
    }

  protected:
    // Asked before each call (but separator and local_time) with what it does and to which
    // path: an error makes the call fail with it, untried.
    virtual std::optional<Error> before(const char* /*operation*/, const std::string& /*path*/)
    {
        return std::nullopt;
    }
    // Each file the real file system opens or makes, as the caller is to get it.
    virtual std::unique_ptr<File> opened(std::unique_ptr<File> file, const std::string& /*path*/)
    {
        return file;
    }

    FileSystem& real_;
};

}  // namespace cfq::test
