// Whether a test may act as other accounts: root, and not merely the root of a user namespace of
// its own (tests/support/in-mount-namespace gives one to an ordinary user), where only the
// account that made it has a number and no file can be given to another.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <utility>
#include <vector>

namespace cfq::test {

// Whether the id map at path (/proc/self/uid_map or gid_map) maps every id below 65536, as the
// first namespace maps all of them; true where the system has no such map.
inline bool maps_every_id(const char* path)
{
    std::ifstream map(path);
    if (!map)
        return true;
    std::vector<std::pair<unsigned long, unsigned long>> ranges;
    for (unsigned long inside = 0, outside = 0, count = 0; map >> inside >> outside >> count;)
        ranges.emplace_back(inside, inside + count);
    std::ranges::sort(ranges);
    unsigned long covered = 0;
    for (const auto& [from, to] : ranges)
        if (from <= covered)
            covered = std::max(covered, to);
    return covered >= 65536;
}

inline bool acts_as_root()
{
    return ::geteuid() == 0 && maps_every_id("/proc/self/uid_map") &&
           maps_every_id("/proc/self/gid_map");
}

}  // namespace cfq::test
