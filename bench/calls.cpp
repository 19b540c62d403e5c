// The counting wrappers: every fsync, fdatasync and rename (renameat, renameat2) of the program
// passes here.
#include "bench/calls.h"

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace {

cfq::bench::Calls counts;

// The kernel's count of this thread's entries into system calls (the raw_syscalls:sys_enter
// trace point), or -1 where it gives none.
class SystemCalls {
  public:
    SystemCalls()
    {
        long id = -1;
        for (const char* root : {"/sys/kernel/tracing", "/sys/kernel/debug/tracing"})
            if (std::ifstream in(std::string(root) + "/events/raw_syscalls/sys_enter/id"); in >> id)
                break;
        if (id < 0)
            return;
        perf_event_attr attr{};
        attr.type = PERF_TYPE_TRACEPOINT;
        attr.size = sizeof attr;
        attr.config = static_cast<unsigned long long>(id);
        attr.disabled = 1;
        fd_ = static_cast<int>(
            ::syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC));
        if (fd_ < 0)
            return;
        // What counting itself adds (the read of the count), taken off each figure.
        start();
        overhead_ = read();
    }
    void start()
    {
        if (fd_ >= 0) {
            ::ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
            ::ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
        }
    }
    long read() const
    {
        unsigned long long value = 0;
        if (fd_ < 0 || ::read(fd_, &value, sizeof value) != sizeof value)
            return -1;
        return static_cast<long>(value) - overhead_;
    }

  private:
    int fd_ = -1;
    long overhead_ = 0;
};

SystemCalls& system_calls()
{
    static SystemCalls counter;
    return counter;
}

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

Calls calls_so_far()
{
    Calls now = counts;
    now.system_calls = system_calls().read();
    return now;
}

void start_counting() { system_calls().start(); }

Calls operator-(const Calls& after, const Calls& before)
{
    return {after.data_flushes - before.data_flushes, after.folder_flushes - before.folder_flushes,
            after.renames - before.renames, after.system_calls};
}

std::string Calls::text() const
{
    char text[128];
    std::snprintf(text, sizeof text, "%d data + %d folder flushes, %d renames", data_flushes,
                  folder_flushes, renames);
    std::string said = text;
    if (system_calls >= 0)
        said += ", " + std::to_string(system_calls) + " system calls";
    return said;
}

}  // namespace cfq::bench
