// Serves disk images as files through FUSE and logs every write and flush they receive, in the
// order they arrive: a loop device (direct I/O on) over one of these files passes on each block
// write and each cache flush the block layer issues. One thread, so that the log's order is the
// order of the requests. Files: "0", "1", ... (the images, in the order given) and "mark", where
// a write logs a mark between two stretches of the recording.
//
//   cfq_write_logger LOG MOUNTPOINT IMAGE... [-- FUSE options]
//
// The log: records of a tag byte; 'W' disk(u8) offset(u64) length(u32) bytes; 'F' disk(u8);
// 'M'. Integers little-endian, as the machine holds them.
#define FUSE_USE_VERSION 35
#include <fuse.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

struct Image {
    std::string name;
    int fd = -1;
    off_t size = 0;
};

std::vector<Image> images;
int log_fd = -1;

bool log_bytes(const void* data, std::size_t size)
{
    const char* at = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(log_fd, at, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        at += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// The image a path names, or -1 (-2 for the mark file).
int image_of(const char* path)
{
    if (std::strcmp(path, "/mark") == 0)
        return -2;
    for (std::size_t i = 0; i < images.size(); ++i)
        if (path[0] == '/' && images[i].name == path + 1)
            return static_cast<int>(i);
    return -1;
}

int get_attributes(const char* path, struct stat* info, fuse_file_info*)
{
    std::memset(info, 0, sizeof *info);
    if (std::strcmp(path, "/") == 0) {
        info->st_mode = S_IFDIR | 0700;
        info->st_nlink = 2;
        return 0;
    }
    const int image = image_of(path);
    if (image == -1)
        return -ENOENT;
    info->st_mode = S_IFREG | 0600;
    info->st_nlink = 1;
    info->st_size = image >= 0 ? images[static_cast<std::size_t>(image)].size : 0;
    info->st_blksize = 4096;
    return 0;
}

int read_folder(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                fuse_readdir_flags)
{
    if (std::strcmp(path, "/") != 0)
        return -ENOENT;
    fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    fill(buffer, "mark", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    for (const auto& image : images)
        fill(buffer, image.name.c_str(), nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
    return 0;
}

int open_file(const char* path, fuse_file_info* file)
{
    if (image_of(path) == -1)
        return -ENOENT;
    // Past the page cache: every write reaches this process when the block layer issues it.
    file->direct_io = 1;
    file->keep_cache = 0;
    return 0;
}

int truncate_file(const char* path, off_t, fuse_file_info*)
{
    return image_of(path) == -2 ? 0 : -EPERM;
}

int read_file(const char* path, char* buffer, std::size_t size, off_t offset, fuse_file_info*)
{
    const int image = image_of(path);
    if (image < 0)
        return image == -2 ? 0 : -ENOENT;
    const ssize_t got = ::pread(images[static_cast<std::size_t>(image)].fd, buffer, size, offset);
    return got < 0 ? -errno : static_cast<int>(got);
}

int write_file(const char* path, const char* buffer, std::size_t size, off_t offset,
               fuse_file_info*)
{
    const int image = image_of(path);
    if (image == -2) {
        const char tag = 'M';
        return log_bytes(&tag, 1) ? static_cast<int>(size) : -EIO;
    }
    if (image < 0)
        return -ENOENT;
    const Image& disk = images[static_cast<std::size_t>(image)];
    if (offset < 0 || offset + static_cast<off_t>(size) > disk.size)
        return -ENOSPC;
    const char tag = 'W';
    const auto number = static_cast<std::uint8_t>(image);
    const auto at = static_cast<std::uint64_t>(offset);
    const auto length = static_cast<std::uint32_t>(size);
    if (!log_bytes(&tag, 1) || !log_bytes(&number, 1) || !log_bytes(&at, sizeof at) ||
        !log_bytes(&length, sizeof length) || !log_bytes(buffer, size))
        return -EIO;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t put =
            ::pwrite(disk.fd, buffer + done, size - done, offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return -EIO;
        done += static_cast<std::size_t>(put);
    }
    return static_cast<int>(size);
}

// The loop device's cache flush arrives as an fsync of its file.
int sync_file(const char* path, int, fuse_file_info*)
{
    const int image = image_of(path);
    if (image < 0)
        return image == -2 ? 0 : -ENOENT;
    const char tag = 'F';
    const auto number = static_cast<std::uint8_t>(image);
    return log_bytes(&tag, 1) && log_bytes(&number, 1) ? 0 : -EIO;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s LOG MOUNTPOINT IMAGE... [-- FUSE options]\n", argv[0]);
        return 2;
    }
    int arg = 3;
    for (; arg < argc && std::strcmp(argv[arg], "--") != 0; ++arg) {
        Image image;
        image.name = std::to_string(images.size());
        image.fd = ::open(argv[arg], O_RDWR | O_CLOEXEC);
        struct stat info {};
        if (image.fd < 0 || ::fstat(image.fd, &info) != 0) {
            std::perror(argv[arg]);
            return 1;
        }
        image.size = info.st_size;
        images.push_back(image);
    }
    log_fd = ::open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log_fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    fuse_operations operations{};
    operations.getattr = get_attributes;
    operations.readdir = read_folder;
    operations.open = open_file;
    operations.truncate = truncate_file;
    operations.read = read_file;
    operations.write = write_file;
    operations.fsync = sync_file;
    // Foreground, one thread.
    std::vector<char*> fuse_args{argv[0], const_cast<char*>("-f"), const_cast<char*>("-s"),
                                 argv[2]};
    for (++arg; arg < argc; ++arg)
        fuse_args.push_back(argv[arg]);
    const int result =
        fuse_main(static_cast<int>(fuse_args.size()), fuse_args.data(), &operations, nullptr);
    ::close(log_fd);
    return result;
}
