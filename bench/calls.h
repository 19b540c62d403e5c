// Counts of the durable calls the program and its floors make, taken at the C library's door:
// the benchmark links fsync and rename through counting wrappers (the linker's --wrap).
#pragma once

#include <string>

namespace cfq::bench {

struct Calls {
    int data_flushes = 0;
    int folder_flushes = 0;
    int renames = 0;  // those that moved a file
    // Every system call of the program's thread, where the kernel counts them for it (root, with
    // the trace file system mounted); -1 where not. Not compared: a retry may add one.
    long system_calls = -1;

    bool operator==(const Calls& other) const
    {
        return data_flushes == other.data_flushes && folder_flushes == other.folder_flushes &&
               renames == other.renames;
    }
    std::string text() const;
};

// The counts since the program started; system_calls only between start_counting and it.
Calls calls_so_far();

// Starts the count of system calls from zero.
void start_counting();

Calls operator-(const Calls& after, const Calls& before);

}  // namespace cfq::bench
