// Counts of the durable calls the program and its floors make, taken at the C library's door:
// the benchmark links fsync and rename through counting wrappers (the linker's --wrap).
#pragma once

#include <string>

namespace cfq::bench {

struct Calls {
    int data_flushes = 0;
    int folder_flushes = 0;
    int renames = 0;  // those that moved a file

    bool operator==(const Calls&) const = default;
    std::string text() const;
};

// The counts since the program started.
Calls calls_so_far();

Calls operator-(const Calls& after, const Calls& before);

}  // namespace cfq::bench
