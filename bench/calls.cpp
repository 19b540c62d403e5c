// The counting wrappers: every fsync, fdatasync and rename (renameat, renameat2) of the program
// passes here.
#include "bench/calls.h"

#include <sys/stat.h>

#include <cstdio>

namespace {

cfq::bench::Calls counts;

void count_flush(int fd)
{
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISDIR(info.st_mode))
        ++counts.folder_flushes;
    else
        ++counts.data_flushes;
}

}  // namespace

extern "C" {
int __real_fsync(int fd);
int __real_fdatasync(int fd);
int __real_rename(const char* from, const char* to);
int __real_renameat(int from_folder, const char* from, int to_folder, const char* to);
int __real_renameat2(int from_folder, const char* from, int to_folder, const char* to,
                     unsigned flags);

int __wrap_fsync(int fd)
{
    count_flush(fd);
    return __real_fsync(fd);
}

int __wrap_fdatasync(int fd)
{
    count_flush(fd);
    return __real_fdatasync(fd);
}

// Only renames that move something: across file systems the install tries one that fails
// before it copies, which the floor, knowing better, never tries.
int __wrap_rename(const char* from, const char* to)
{
    const int result = __real_rename(from, to);
    if (result == 0)
        ++counts.renames;
    return result;
}

int __wrap_renameat(int from_folder, const char* from, int to_folder, const char* to)
{
    const int result = __real_renameat(from_folder, from, to_folder, to);
    if (result == 0)
        ++counts.renames;
    return result;
}

int __wrap_renameat2(int from_folder, const char* from, int to_folder, const char* to,
                     unsigned flags)
{
    const int result = __real_renameat2(from_folder, from, to_folder, to, flags);
    if (result == 0)
        ++counts.renames;
    return result;
}
}

namespace cfq::bench {

Calls calls_so_far() { return counts; }

Calls operator-(const Calls& after, const Calls& before)
{
    return {after.data_flushes - before.data_flushes, after.folder_flushes - before.folder_flushes,
            after.renames - before.renames};
}

std::string Calls::text() const
{
    char text[96];
    std::snprintf(text, sizeof text, "%d data + %d folder flushes, %d renames", data_flushes,
                  folder_flushes, renames);
    return text;
}

}  // namespace cfq::bench
