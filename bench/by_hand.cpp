// The floors, written as plainly as the steps allow: no checks beyond what a failing call needs,
// no names found out, nothing undone. When the install's steps change, these change with them;
// the flush check in core_bench says when they no longer match.
#include "bench/by_hand.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>
#include <string_view>

namespace cfq::bench {

const std::string new_head = "D:\\Zorvan\\zorvan.exe\r\nD:\\Carts\\rally.bin\r\n";

namespace {

namespace fs = std::filesystem;

void check(bool done, const char* what, const fs::path& path)
{
    if (!done)
        throw std::runtime_error(std::string(what) + " failed: " + path.string());
}

void flush_folder(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    check(fd >= 0, "open", folder);
    check(::fsync(fd) == 0, "fsync", folder);
    ::close(fd);
}

void move(const fs::path& from, const fs::path& to)
{
    check(::rename(from.c_str(), to.c_str()) == 0, "rename", from);
}

void write_all(int fd, std::string_view bytes, const fs::path& path)
{
    while (!bytes.empty()) {
        const ssize_t put = ::write(fd, bytes.data(), bytes.size());
        check(put > 0, "write", path);
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

// Copies from an open file to another, from where it stands to its end.
void copy_rest(int in, int out, const fs::path& path)
{
    static char buffer[64 * 1024];
    for (ssize_t got; (got = ::read(in, buffer, sizeof buffer)) != 0;) {
        check(got > 0, "read", path);
        write_all(out, std::string_view(buffer, static_cast<std::size_t>(got)), path);
    }
}

// Copies from an open file to another, from where it stands to its end, each LF made CR LF
// by one search for LF after another.
void convert_rest(std::string_view start, int in, int out, const fs::path& path)
{
    static char buffer[64 * 1024];
    static char converted[2 * sizeof buffer];
    for (;;) {
        char* to = converted;
        const char* from = start.data();
        const char* end = from + start.size();
        while (const void* lf = std::memchr(from, '\n', static_cast<std::size_t>(end - from))) {
            const auto length = static_cast<std::size_t>(static_cast<const char*>(lf) - from);
            std::memcpy(to, from, length);
            to += length;
            *to++ = '\r';
            *to++ = '\n';
            from += length + 1;
        }
        std::memcpy(to, from, static_cast<std::size_t>(end - from));
        to += end - from;
        write_all(out, std::string_view(converted, static_cast<std::size_t>(to - converted)), path);
        const ssize_t got = ::read(in, buffer, sizeof buffer);
        check(got >= 0, "read", path);
        if (got == 0)
            return;
        start = std::string_view(buffer, static_cast<std::size_t>(got));
    }
}

// The config file with new_head for its first two lines, written to temporary, flushed.
void write_rewritten(const fs::path& config, const fs::path& temporary, bool lf_ends)
{
    const int in = ::open(config.c_str(), O_RDONLY | O_CLOEXEC);
    check(in >= 0, "open", config);
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    check(out >= 0, "open", temporary);
    static char buffer[64 * 1024];
    const ssize_t got = ::read(in, buffer, sizeof buffer);
    check(got > 0, "read", config);
    const std::string_view start(buffer, static_cast<std::size_t>(got));
    const std::size_t line_2_end = start.find('\n', start.find('\n') + 1);
    check(line_2_end != std::string_view::npos, "finding line 2 in", config);
    write_all(out, new_head, temporary);
    if (lf_ends) {
        convert_rest(start.substr(line_2_end + 1), in, out, config);
    } else {
        write_all(out, start.substr(line_2_end + 1), temporary);
        copy_rest(in, out, config);
    }
    check(::fsync(out) == 0, "fsync", temporary);
    ::close(out);
    ::close(in);
}

// A copy of from written to temporary, flushed.
void write_copy(const fs::path& from, const fs::path& temporary)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    check(in >= 0, "open", from);
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    check(out >= 0, "open", temporary);
    copy_rest(in, out, from);
    check(::fsync(out) == 0, "fsync", temporary);
    ::close(out);
    ::close(in);
}

fs::path staged(const Download& files, const char* name)
{
    return files.zorvan / (std::string(".") + name + ".staged");
}

void remove_file(const fs::path& path) { check(::unlink(path.c_str()) == 0, "unlink", path); }

// The install's record of what goes where: a small file written beside the files, flushed,
// renamed into its name, and the folder flushed, before the first file moves.
void write_record(const Download& files)
{
    const fs::path temporary = files.zorvan / ".record.new";
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    check(out >= 0, "open", temporary);
    write_all(out, std::string(400, 'r'), temporary);
    check(::fsync(out) == 0, "fsync", temporary);
    ::close(out);
    move(temporary, files.zorvan / ".record");
    flush_folder(files.zorvan);
}

}  // namespace

void same_install_by_hand(const Download& files)
{
    const fs::path config = files.download / config_name;
    // The rewrite: a temporary file beside the config file, flushed, renamed over it.
    const fs::path rewritten = files.download / ".rally.cf6.new";
    write_rewritten(config, rewritten, files.lf_ends);
    move(rewritten, config);
    // The rewrite on disk before anything leaves the download folder, then the record.
    flush_folder(files.download);
    write_record(files);
    // The companions staged in the Zorvan folder, then renamed into place.
    for (const char* name : companion_names)
        move(files.download / name, staged(files, name));
    for (const char* name : companion_names)
        move(staged(files, name), files.zorvan / name);
    // Before the config file leaves the download folder: the companions' renames on disk, in
    // both folders (btrfs can keep an old name until its folder is flushed).
    flush_folder(files.zorvan);
    flush_folder(files.download);
    move(config, files.zorvan / config_name);
    // The names gone from the download folder on disk before the record goes.
    flush_folder(files.download);
    remove_file(files.zorvan / ".record");
    flush_folder(files.zorvan);
}

void same_install_by_hand_across(const Download& files)
{
    const fs::path config = files.download / config_name;
    // The rewrite, in the download folder.
    const fs::path rewritten = files.download / ".rally.cf6.new";
    write_rewritten(config, rewritten, files.lf_ends);
    move(rewritten, config);
    flush_folder(files.download);
    // Each file copied beside its place and flushed, the companions first; then the record.
    for (const char* name : companion_names)
        write_copy(files.download / name, staged(files, name));
    write_copy(config, staged(files, config_name));
    write_record(files);
    // Renamed into place and flushed, so that the record does not go before them; then the
    // record removed, the Zorvan folder flushed again.
    for (const char* name : companion_names)
        move(staged(files, name), files.zorvan / name);
    move(staged(files, config_name), files.zorvan / config_name);
    flush_folder(files.zorvan);
    remove_file(files.zorvan / ".record");
    flush_folder(files.zorvan);
    // Only then the sources removed, the config file's last, between two flushes of the
    // download folder.
    for (const char* name : companion_names)
        remove_file(files.download / name);
    flush_folder(files.download);
    remove_file(config);
    flush_folder(files.download);
}

void durable_move_by_hand(const Download& files)
{
    const fs::path config = files.download / config_name;
    const fs::path rewritten = files.download / ".rally.cf6.new";
    write_rewritten(config, rewritten, files.lf_ends);
    move(rewritten, config);
    move(config, files.zorvan / config_name);
    for (const char* name : companion_names)
        move(files.download / name, files.zorvan / name);
    flush_folder(files.zorvan);
    flush_folder(files.download);
}

}  // namespace cfq::bench
