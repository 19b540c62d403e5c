// A file system whose file writes are slow, as a stick's are, and that copies between any two
// folders, as between drives (or, on request, moves as the real one does): an install long
// enough to watch and to stop. A write, and the placing of a file into the Zorvan folder, can be
// held at a gate until the test opens it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/forwarding_file_system.h"

namespace cfq::test {

// Holds whoever reaches it while it is closed, until it is opened; tells whether one waits there.
class Gate {
  public:
    void close()
    {
        const std::lock_guard lock(mutex_);
        open_ = false;
    }
    void open()
    {
        {
            const std::lock_guard lock(mutex_);
            open_ = true;
        }
        opened_.notify_all();
    }
    bool held() const { return waiting_ > 0; }
    void pass()
    {
        std::unique_lock lock(mutex_);
        if (open_)
            return;
        ++waiting_;
        opened_.wait(lock, [this] { return open_; });
        --waiting_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = true;
    std::atomic<int> waiting_ = 0;
};

class SlowFileSystem final : public ForwardingFileSystem {
  public:
    // With copies, files are copied, never renamed across, as between two drives; without, they
    // move between folders as on the real file system.
    SlowFileSystem(FileSystem& real, std::chrono::milliseconds per_write, bool copies = true)
        : ForwardingFileSystem(real), per_write_(per_write), copies_(copies)
    {
    }

    bool moves_between(const std::string& from, const std::string& to) override
    {
        return !copies_ && ForwardingFileSystem::moves_between(from, to);
    }

    // Each write from the one numbered `hold_write` (from 1) on passes here after its delay.
    Gate writes;
    int hold_write = 1;
    // The placing of a file at one of the paths `targets` (a move or replace onto it) passes
    // here from the placing numbered `hold_placing` (from 1) on; 0: none waits.
    std::vector<std::string> targets;
    int hold_placing = 0;
    Gate placings;
    int placed() const { return placed_; }
    std::uint64_t bytes_written() const { return written_; }

  protected:
    std::optional<Error> before(const char* operation, const std::string& path) override
    {
        const bool placing =
            (std::strcmp(operation, "move") == 0 || std::strcmp(operation, "replace") == 0) &&
            std::find(targets.begin(), targets.end(), path) != targets.end();
        if (placing && ++placed_ >= hold_placing && hold_placing > 0)
            placings.pass();
        return std::nullopt;
    }
    std::unique_ptr<File> opened(std::unique_ptr<File> file, const std::string&) override
    {
        return std::make_unique<SlowFile>(*this, std::move(file));
    }

  private:
    class SlowFile final : public File {
      public:
        SlowFile(SlowFileSystem& fs, std::unique_ptr<File> real) : fs_(fs), real_(std::move(real))
        {
        }
        Result<FileIdentity> stamp() override { return real_->stamp(); }
        Result<std::size_t> read(char* buffer, std::size_t size) override
        {
            return real_->read(buffer, size);
        }
        Status write(std::string_view data) override
        {
            std::this_thread::sleep_for(fs_.per_write_);
            if (++fs_.written_count_ >= fs_.hold_write)
                fs_.writes.pass();
            fs_.written_ += data.size();
            return real_->write(data);
        }
        Status flush() override { return real_->flush(); }
        Status close() override { return real_->close(); }

      private:
        SlowFileSystem& fs_;
        std::unique_ptr<File> real_;
    };

    std::chrono::milliseconds per_write_;
    bool copies_;
    std::atomic<int> placed_ = 0;
    std::atomic<int> written_count_ = 0;
    std::atomic<std::uint64_t> written_ = 0;
};

}  // namespace cfq::test
