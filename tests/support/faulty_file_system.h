// A file system that passes every call to the real one, counts the calls, and can make any one
// of them fail: the way to reach each failure point of the install on demand.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "platform/file_system.h"

namespace cfq::test {

class FaultyFileSystem final : public FileSystem {
  public:
    explicit FaultyFileSystem(FileSystem& real) : real_(real) {}

    // Call number `call` (counting from 1) fails; 0 means none does.
    void fail_at(std::size_t call) { fail_at_ = call; }
    // Call number `call` throws std::bad_alloc instead, as when memory runs out; 0: none does.
    void throw_at(std::size_t call) { throw_at_ = call; }
    // Told before every call, with its number (from 1), as the other program or the user who
    // acts between two calls of the install.
    std::function<void(std::size_t call)> before_call;
    // Every call for which this says so fails, besides call number fail_at.
    std::function<bool(const char* operation, const std::string& path)> fail_if;
    // What an injected fault says, as the system would.
    ErrorKind fault_kind = ErrorKind::failed;
    std::string fault_reason = "injected fault";
    // Folder listings come in the reverse of the real order, so that a test sees that no choice
    // rests on the order a file system happens to list names in.
    void reverse_listings() { reversed_ = true; }
    std::size_t calls() const { return calls_; }
    bool fault_injected() const { return injected_; }
    std::size_t bytes_read() const { return bytes_read_; }

    char separator() const override { return real_.separator(); }
    Result<std::string> current_folder() override
    {
        if (auto e = fault("find the current folder", ""))
            return *e;
        return real_.current_folder();
    }
    Result<std::vector<FolderEntry>> list_folder(const std::string& folder) override
    {
        if (auto e = fault("list the folder", folder))
            return *e;
        auto listing = real_.list_folder(folder);
        if (listing && reversed_)
            std::reverse(listing->begin(), listing->end());
        return listing;
    }
    Result<std::unique_ptr<File>> open_read(const std::string& path) override
    {
        if (auto e = fault("open", path))
            return *e;
        auto file = real_.open_read(path);
        if (!file)
            return file.error();
        return wrap(std::move(*file), path);
    }
    Result<TempFile> create_temp(const std::string& target, const std::string& model) override
    {
        if (auto e = fault("create a file beside", target))
            return *e;
        auto temp = real_.create_temp(target, model);
        if (!temp)
            return temp.error();
        return TempFile{temp->path, wrap(std::move(temp->file), temp->path),
                        std::move(temp->in_use)};
    }
    Status rename_replace(const std::string& from, const std::string& to) override
    {
        if (auto e = fault("replace", to))
            return *e;
        return real_.rename_replace(from, to);
    }
    Status move_replace(const std::string& from, const std::string& to) override
    {
        if (auto e = fault("move", to))
            return *e;
        return real_.move_replace(from, to);
    }
    Status remove_file(const std::string& path) override
    {
        if (auto e = fault("remove", path))
            return *e;
        return real_.remove_file(path);
    }
    Result<TrashFolder> trash_folder(const std::string& path) override
    {
        if (auto e = fault("find the trash for", path))
            return *e;
        return real_.trash_folder(path);
    }
    Result<TrashEntry> shell_trash(const std::string& path) override
    {
        if (auto e = fault("put into the trash", path))
            return *e;
        return real_.shell_trash(path);
    }
    Result<std::unique_ptr<File>> create_new(const std::string& path) override
    {
        if (auto e = fault("create", path))
            return *e;
        auto file = real_.create_new(path);
        if (!file)
            return file.error();
        return wrap(std::move(*file), path);
    }
    Status link(const std::string& from, const std::string& to) override
    {
        if (auto e = fault("link", to))
            return *e;
        return real_.link(from, to);
    }
    Result<bool> remove_leftover(const std::string& path) override
    {
        if (auto e = fault("remove", path))
            return *e;
        return real_.remove_leftover(path);
    }
    Status flush_folder(const std::string& folder) override
    {
        if (auto e = fault("flush the folder", folder))
            return *e;
        return real_.flush_folder(folder);
    }
    Result<FileOwner> owner(const std::string& path) override { return real_.owner(path); }
    std::optional<std::uint64_t> running_user() override { return real_.running_user(); }
    Result<FolderIdentity> folder_identity(const std::string& path) override
    {
        if (auto e = fault("find the folder", path))
            return *e;
        return real_.folder_identity(path);
    }
    // For the install's record, its lock and the trash.
    Result<FileIdentity> file_identity(const std::string& path) override
    {
        if (auto e = fault("find", path))
            return *e;
        return real_.file_identity(path);
    }
    Status move_new(const std::string& from, const std::string& to) override
    {
        if (auto e = fault("move", to))
            return *e;
        return real_.move_new(from, to);
    }
    Result<FileIdentity> entry_identity(const std::string& path) override
    {
        if (auto e = fault("find", path))
            return *e;
        return real_.entry_identity(path);
    }
    Status move_entry_new(const std::string& from, const std::string& to) override
    {
        if (auto e = fault("move", to))
            return *e;
        return real_.move_entry_new(from, to);
    }
    Result<std::unique_ptr<FileLock>> lock_file(const std::string& path) override
    {
        if (auto e = fault("lock", path))
            return *e;
        return real_.lock_file(path);
    }
    // A question with no error to give: a fault makes it say no trash takes the file.
    bool trash_takes(const std::string& path) override
    {
        return !fault("ask the trash about", path) && real_.trash_takes(path);
    }

    Result<bool> read_only(const std::string& path) override
    {
        if (auto e = fault("read the attributes of", path))
            return *e;
        return real_.read_only(path);
    }
    Status set_read_only(const std::string& path, bool read_only) override
    {
        if (auto e = fault("change the attributes of", path))
            return *e;
        return real_.set_read_only(path, read_only);
    }

  private:
    class FaultyFile final : public File {
      public:
        FaultyFile(FaultyFileSystem& owner, std::unique_ptr<File> real, std::string path)
            : owner_(owner), real_(std::move(real)), path_(std::move(path))
        {
        }
        Result<std::size_t> read(char* buffer, std::size_t size) override
        {
            if (auto e = owner_.fault("read", path_))
                return *e;
            auto got = real_->read(buffer, size);
            if (got)
                owner_.bytes_read_ += *got;
            return got;
        }
        Status write(std::string_view data) override
        {
            if (auto e = owner_.fault("write", path_))
                return *e;
            return real_->write(data);
        }
        Status flush() override
        {
            if (auto e = owner_.fault("flush", path_))
                return *e;
            return real_->flush();
        }
        Status close() override
        {
            // The real file is closed either way, as a failing close does.
            auto closed = real_->close();
            if (auto e = owner_.fault("close", path_))
                return *e;
            return closed;
        }

      private:
        FaultyFileSystem& owner_;
        std::unique_ptr<File> real_;
        std::string path_;
    };

    std::unique_ptr<File> wrap(std::unique_ptr<File> file, const std::string& path)
    {
        return std::make_unique<FaultyFile>(*this, std::move(file), path);
    }

    std::optional<Error> fault(const char* operation, const std::string& path)
    {
        if (before_call)
            before_call(calls_ + 1);
        if (++calls_ == throw_at_) {
            injected_ = true;
            throw std::bad_alloc();
        }
        if (calls_ != fail_at_ && !(fail_if && fail_if(operation, path)))
            return std::nullopt;
        injected_ = true;
        return Error{operation, path, fault_reason, fault_kind};
    }

    FileSystem& real_;
    std::size_t fail_at_ = 0;
    std::size_t throw_at_ = 0;
    bool reversed_ = false;
    std::size_t calls_ = 0;
    bool injected_ = false;
    std::size_t bytes_read_ = 0;
};

}  // namespace cfq::test
