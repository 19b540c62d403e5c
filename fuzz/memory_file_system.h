// Files held in memory for the fuzzers: no disk between inputs, reads as short as a real read
// may be, and a count of every byte read so a reader can be held to a bound.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/file_system.h"

namespace cfq::fuzz {

// Sizes of successive reads, drawn from a seed, so the same bytes can be served in many splits.
class ReadSplits {
  public:
    // Seed 0 means no short reads: every read gets all it asks for.
    explicit ReadSplits(std::uint64_t seed = 0) : state_(seed) {}

    std::size_t next(std::size_t asked)
    {
        if (state_ == 0)
            return asked;
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        // Mostly tiny reads, sometimes a big one, never none: 0 would mean the end of the file.
        const std::size_t size =
            (state_ & 3) == 0 ? (state_ >> 8) % 5000 + 1 : (state_ >> 8) % 3 + 1;
        return std::min(asked, size);
    }

  private:
    std::uint64_t state_;
};

// A file of `head` followed by `tail_length` copies of `tail_byte`, made up as it is read, so a
// small input can stand for a file of any size.
class MemoryFile final : public File {
  public:
    MemoryFile(std::string head, char tail_byte = 0, std::uint64_t tail_length = 0,
               ReadSplits splits = ReadSplits{})
        : head_(std::move(head)), tail_byte_(tail_byte), tail_length_(tail_length), splits_(splits)
    {
    }

    // The read that starts at or beyond this offset fails, as a disk error would.
    void fail_reads_from(std::uint64_t offset) { fail_from_ = offset; }
    std::uint64_t bytes_read() const { return position_; }

    Result<std::size_t> read(char* buffer, std::size_t size) override
    {
        if (closed_)
            return Error{"read", "", "read after close"};
        if (position_ >= fail_from_)
            return Error{"read", "", "Input/output error"};
        const std::uint64_t length = head_.size() + tail_length_;
        if (size == 0 || position_ >= length)
            return std::size_t{0};
        const auto count = static_cast<std::size_t>(
            std::min<std::uint64_t>(splits_.next(size), length - position_));
        const auto from_head = static_cast<std::size_t>(std::min<std::uint64_t>(
            count, head_.size() - std::min<std::uint64_t>(position_, head_.size())));
        std::copy_n(head_.data() + (position_ < head_.size() ? position_ : 0), from_head, buffer);
        std::fill_n(buffer + from_head, count - from_head, tail_byte_);
        position_ += count;
        return count;
    }
    Status write(std::string_view) override { return Error{"write", "", "opened for reading"}; }
    Status flush() override { return success(); }
    Status close() override
    {
        closed_ = true;
        return success();
    }

  private:
    std::string head_;
    char tail_byte_;
    std::uint64_t tail_length_;
    ReadSplits splits_;
    std::uint64_t position_ = 0;
    std::uint64_t fail_from_ = UINT64_MAX;
    bool closed_ = false;
};

// A folder of files in memory with "/" as the separator. Reads are split by the seed given (0:
// whole reads); a file being written is visible under its temporary name only, and only what was
// flushed before close counts as written.
class MemoryFileSystem final : public FileSystem {
  public:
    explicit MemoryFileSystem(std::uint64_t read_seed = 0) : read_seed_(read_seed) {}

    std::map<std::string, std::string> files;
    // Bytes every file opened so far has handed out.
    std::uint64_t bytes_read() const
    {
        std::uint64_t total = 0;
        for (const auto* file : open_files_)
            total += file->bytes_read();
        return total + bytes_read_closed_;
    }
    // Written files beyond this size fail, as a full disk would.
    std::size_t capacity = 64 * 1024 * 1024;
    // Every file opened for reading fails the read that starts at or beyond this offset.
    std::uint64_t fail_reads_from = UINT64_MAX;
    // A file read as its bytes followed by this many copies of a byte, as a file of any size.
    struct Tail {
        char byte = 0;
        std::uint64_t length = 0;
    };
    std::map<std::string, Tail> tails;

    char separator() const override { return '/'; }
    Result<std::string> current_folder() override { return std::string("/d"); }
    Result<std::vector<FolderEntry>> list_folder(const std::string& folder) override
    {
        std::vector<FolderEntry> entries;
        const std::string prefix = folder + "/";
        for (const auto& [path, bytes] : files)
            if (path.starts_with(prefix) && path.find('/', prefix.size()) == std::string::npos)
                entries.push_back({path.substr(prefix.size()), true, path[prefix.size()] == '.'});
        return entries;
    }
    Result<std::unique_ptr<File>> open_read(const std::string& path) override
    {
        const auto found = files.find(path);
        if (found == files.end())
            return Error{"open", path, "No such file or directory", ErrorKind::not_found};
        const auto tail = tails.find(path);
        auto file = std::make_unique<Reader>(*this, found->second,
                                             tail == tails.end() ? Tail{} : tail->second,
                                             ReadSplits{read_seed_ == 0 ? 0 : read_seed_++});
        file->fail_reads_from(fail_reads_from);
        return std::unique_ptr<File>(std::move(file));
    }
    Result<TempFile> create_temp(const std::string& target, const std::string&) override
    {
        const std::string path = folder_part(target, '/') + ".tmp" + std::to_string(++temps_);
        files[path];
        return TempFile{path, std::make_unique<Writer>(*this, path), nullptr};
    }
    Status rename_replace(const std::string& from, const std::string& to) override
    {
        const auto found = files.find(from);
        if (found == files.end())
            return Error{"replace", to, "No such file or directory", ErrorKind::not_found};
        std::string bytes = std::move(found->second);
        files.erase(found);
        files[to] = std::move(bytes);
        return success();
    }
    // One folder of plain files: a move is a rename.
    Status move_replace(const std::string& from, const std::string& to) override
    {
        return rename_replace(from, to);
    }
    Status remove_file(const std::string& path) override
    {
        if (files.erase(path) == 0)
            return Error{"remove", path, "No such file or directory", ErrorKind::not_found};
        return success();
    }
    // There is no trash here: a file is replaced as where no trash can take it.
    Result<TrashFolder> trash_folder(const std::string& path) override
    {
        return Error{"put into the trash", path, "no trash", ErrorKind::failed};
    }
    // Nothing else runs here to hold a file.
    Result<bool> remove_leftover(const std::string& path) override
    {
        if (auto removed = remove_file(path); !removed)
            return removed.error();
        return true;
    }
    Status flush_folder(const std::string&) override { return success(); }
    Result<FolderIdentity> folder_identity(const std::string& path) override
    {
        const std::string folder = path.ends_with('/') ? path.substr(0, path.size() - 1) : path;
        if (folder != "/d")
            return Error{"find the folder", path, "No such file or directory",
                         ErrorKind::not_found};
        return FolderIdentity{1, 1};
    }

    // For the install's record and its lock: one process, files known by their path.
    Result<FileIdentity> file_identity(const std::string& path) override
    {
        const auto found = files.find(path);
        if (found == files.end())
            return Error{"find", path, "No such file or directory", ErrorKind::not_found};
        return FileIdentity{static_cast<std::uint64_t>(std::distance(files.begin(), found)),
                            found->second.size(), 0};
    }
    Status move_new(const std::string& from, const std::string& to) override
    {
        if (files.contains(to))
            return Error{"move", to, "File exists", ErrorKind::failed};
        return rename_replace(from, to);
    }
    Result<std::unique_ptr<FileLock>> lock_file(const std::string&) override
    {
        return std::make_unique<FileLock>();
    }
    bool trash_takes(const std::string&) override { return false; }

  private:
    class Reader final : public File {
      public:
        Reader(MemoryFileSystem& fs, std::string bytes, Tail tail, ReadSplits splits)
            : fs_(fs), file_(std::move(bytes), tail.byte, tail.length, splits)
        {
            fs_.open_files_.push_back(&file_);
        }
        ~Reader() override
        {
            fs_.bytes_read_closed_ += file_.bytes_read();
            std::erase(fs_.open_files_, &file_);
        }
        void fail_reads_from(std::uint64_t offset) { file_.fail_reads_from(offset); }
        Result<std::size_t> read(char* buffer, std::size_t size) override
        {
            return file_.read(buffer, size);
        }
        Status write(std::string_view data) override { return file_.write(data); }
        Status flush() override { return file_.flush(); }
        Status close() override { return file_.close(); }

      private:
        MemoryFileSystem& fs_;
        MemoryFile file_;
    };

    class Writer final : public File {
      public:
        Writer(MemoryFileSystem& fs, std::string path) : fs_(fs), path_(std::move(path)) {}
        Result<std::size_t> read(char*, std::size_t) override
        {
            return Error{"read", path_, "opened for writing"};
        }
        Status write(std::string_view data) override
        {
            if (closed_)
                return Error{"write", path_, "write after close"};
            if (pending_.size() + data.size() > fs_.capacity)
                return Error{"write", path_, "No space left on device"};
            pending_.append(data);
            return success();
        }
        Status flush() override
        {
            if (closed_)
                return Error{"flush", path_, "flush after close"};
            flushed_ = pending_;
            return success();
        }
        Status close() override
        {
            if (closed_)
                return Error{"close", path_, "closed twice"};
            closed_ = true;
            const auto found = fs_.files.find(path_);
            if (found != fs_.files.end())
                found->second = flushed_;
            return success();
        }

      private:
        MemoryFileSystem& fs_;
        std::string path_;
        std::string pending_;
        std::string flushed_;
        bool closed_ = false;
    };

    std::uint64_t read_seed_;
    std::size_t temps_ = 0;
    std::vector<const MemoryFile*> open_files_;
    std::uint64_t bytes_read_closed_ = 0;
};

// A well-mixed number from bytes, to seed the read splits from the input itself: the corpus
// stays plain config files, and each input still gets its own split.
inline std::uint64_t mix(std::string_view bytes)
{
    std::uint64_t h = 0x9e3779b97f4a7c15u;
    for (const unsigned char c : bytes)
        h = (h ^ c) * 0x100000001b3u;
    return h | 1;  // never 0, which means whole reads
}

}  // namespace cfq::fuzz
