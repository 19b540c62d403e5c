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
#include "support/forwarding_file_system.h"

namespace cfq::test {

class FaultyFileSystem final : public ForwardingFileSystem {
  public:
    explicit FaultyFileSystem(FileSystem& real) : ForwardingFileSystem(real) {}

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

    Result<std::vector<FolderEntry>> list_folder(const std::string& folder) override
    {
        auto listing = ForwardingFileSystem::list_folder(folder);
        if (listing && reversed_)
            std::reverse(listing->begin(), listing->end());
        return listing;
    }

  protected:
    std::optional<Error> before(const char* operation, const std::string& path) override
    {
        return fault(operation, path);
    }
    std::unique_ptr<File> opened(std::unique_ptr<File> file, const std::string& path) override
    {
        return std::make_unique<FaultyFile>(*this, std::move(file), path);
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
        Result<FileIdentity> stamp() override { return real_->stamp(); }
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

    std::size_t fail_at_ = 0;
    std::size_t throw_at_ = 0;
    bool reversed_ = false;
    std::size_t calls_ = 0;
    bool injected_ = false;
    std::size_t bytes_read_ = 0;
};

}  // namespace cfq::test
