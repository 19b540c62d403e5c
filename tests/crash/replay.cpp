// The crash states of a write log (see write_logger.cpp): at each flush, and at the end, the
// disks hold every write a flush of their own has made durable since, and any subset of the
// writes no flush has covered yet (every subset up to BOUND of them, the prefixes in issue order
// beyond). The first mark starts the stretch whose crash states are wanted (what came before was
// flushed whole); a second mark ends it where TAIL is 0 (the writes after the install returned
// are then left out).
//
//   cfq_crash_replay plan LOG BOUND TAIL              one line per state: its number and what it is
//   cfq_crash_replay base LOG IMAGE...                applies the writes before the first mark
//   cfq_crash_replay make LOG BOUND TAIL N IMAGE...   applies state N's writes after it
// The images are copies of the disks as they were when the log began (base), or after base
// (make); one per disk, in the logger's order.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <iterator>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct Operation {
    char tag = 0;  // 'W', 'F' or 'M'
    unsigned disk = 0;
    std::uint64_t offset = 0;
    std::string bytes;
};

bool read_log(const char* path, std::vector<Operation>& operations)
{
    std::ifstream in(path, std::ios::binary);
    const std::string log(std::istreambuf_iterator<char>(in), {});
    if (!in.eof() && in.fail())
        return false;
    std::size_t at = 0;
    const auto take = [&](void* into, std::size_t size) {
        if (log.size() - at < size)
            return false;
        std::memcpy(into, log.data() + at, size);
        at += size;
        return true;
    };
    while (at < log.size()) {
        Operation operation;
        operation.tag = log[at++];
        std::uint8_t disk = 0;
        std::uint32_t length = 0;
        if (operation.tag == 'W') {
            if (!take(&disk, 1) || !take(&operation.offset, 8) || !take(&length, 4) ||
                log.size() - at < length)
                return false;
            operation.bytes = log.substr(at, length);
            at += length;
        } else if (operation.tag == 'F') {
            if (!take(&disk, 1))
                return false;
        } else if (operation.tag != 'M') {
            return false;
        }
        operation.disk = disk;
        operations.push_back(std::move(operation));
    }
    return true;
}

struct Stretch {
    std::size_t begin = 0;  // the first operation after the first mark
    std::size_t end = 0;
};

Stretch stretch_of(const std::vector<Operation>& operations, bool tail)
{
    Stretch stretch{operations.size(), operations.size()};
    std::size_t marks = 0;
    for (std::size_t i = 0; i < operations.size(); ++i)
        if (operations[i].tag == 'M') {
            if (++marks == 1)
                stretch.begin = i + 1;
            else if (marks == 2 && !tail)
                stretch.end = i;
        }
    return stretch;
}

struct State {
    std::vector<std::size_t> writes;  // the operations applied, in order
    std::string what;
};

std::vector<State> states_of(const std::vector<Operation>& operations, std::size_t bound, bool tail)
{
    const Stretch stretch = stretch_of(operations, tail);
    std::vector<State> states;
    std::set<std::vector<std::size_t>> seen;
    std::size_t flushes = 0;
    for (std::size_t crash = stretch.begin; crash <= stretch.end; ++crash) {
        const bool at_end = crash == stretch.end;
        if (!at_end && operations[crash].tag != 'F')
            continue;
        // Durable: a flush of its disk came after it, before the crash.
        std::vector<std::size_t> durable;
        std::vector<std::size_t> pending;
        for (std::size_t i = stretch.begin; i < crash; ++i) {
            if (operations[i].tag != 'W')
                continue;
            bool flushed = false;
            for (std::size_t j = i + 1; j < crash && !flushed; ++j)
                flushed = operations[j].tag == 'F' && operations[j].disk == operations[i].disk;
            (flushed ? durable : pending).push_back(i);
        }
        const std::string where = at_end ? std::string("at the end")
                                         : "at flush " + std::to_string(flushes + 1) + " (disk " +
                                               std::to_string(operations[crash].disk) + ")";
        if (!at_end)
            ++flushes;
        std::vector<std::vector<std::size_t>> kept;
        if (pending.size() <= bound) {
            for (std::uint64_t subset = 0; subset < (std::uint64_t{1} << pending.size());
                 ++subset) {
                std::vector<std::size_t> some;
                for (std::size_t k = 0; k < pending.size(); ++k)
                    if (subset & (std::uint64_t{1} << k))
                        some.push_back(pending[k]);
                kept.push_back(some);
            }
        } else {
            for (std::size_t length = 0; length <= pending.size(); ++length)
                kept.emplace_back(pending.begin(),
                                  pending.begin() + static_cast<std::ptrdiff_t>(length));
        }
        for (const auto& some : kept) {
            State state;
            state.writes = durable;
            state.writes.insert(state.writes.end(), some.begin(), some.end());
            std::sort(state.writes.begin(), state.writes.end());
            if (!seen.insert(state.writes).second)
                continue;
            state.what = where + ", " + std::to_string(durable.size()) + " writes durable, " +
                         std::to_string(some.size()) + " of " + std::to_string(pending.size()) +
                         " pending kept:";
            for (std::size_t k : some)
                state.what += " " + std::to_string(k - stretch.begin);
            states.push_back(std::move(state));
        }
    }
    return states;
}

bool apply(const std::vector<Operation>& operations, const std::vector<std::size_t>& writes,
           char** images, std::size_t count)
{
    std::vector<int> fds;
    for (std::size_t i = 0; i < count; ++i) {
        fds.push_back(::open(images[i], O_WRONLY | O_CLOEXEC));
        if (fds.back() < 0) {
            std::perror(images[i]);
            return false;
        }
    }
    bool done = true;
    for (std::size_t i : writes) {
        const Operation& write = operations[i];
        done =
            done && write.disk < count &&
            ::pwrite(fds[write.disk], write.bytes.data(), write.bytes.size(),
                     static_cast<off_t>(write.offset)) == static_cast<ssize_t>(write.bytes.size());
    }
    for (int fd : fds)
        done = ::close(fd) == 0 && done;
    return done;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 4) {
        std::cerr << "usage: cfq_crash_replay plan|base|make LOG ...\n";
        return 2;
    }
    const std::string command = argv[1];
    std::vector<Operation> operations;
    if (!read_log(argv[2], operations)) {
        std::cerr << argv[2] << ": not a whole write log\n";
        return 1;
    }
    if (command == "base") {
        std::vector<std::size_t> writes;
        const Stretch stretch = stretch_of(operations, true);
        for (std::size_t i = 0; i < stretch.begin; ++i)
            if (operations[i].tag == 'W')
                writes.push_back(i);
        return apply(operations, writes, argv + 3, static_cast<std::size_t>(argc - 3)) ? 0 : 1;
    }
    if (argc < 5)
        return 2;
    const auto bound = std::stoul(argv[3]);
    const bool tail = std::strcmp(argv[4], "1") == 0;
    const auto states = states_of(operations, bound, tail);
    if (command == "plan") {
        const Stretch stretch = stretch_of(operations, tail);
        std::size_t writes = 0;
        std::size_t flushes = 0;
        for (std::size_t i = stretch.begin; i < stretch.end; ++i)
            (operations[i].tag == 'W' ? writes : flushes) += operations[i].tag != 'M';
        std::cerr << writes << " writes, " << flushes << " flushes, " << states.size()
                  << " states\n";
        for (std::size_t i = 0; i < states.size(); ++i)
            std::cout << i << " " << states[i].what << "\n";
        return 0;
    }
    if (command != "make" || argc < 7)
        return 2;
    const auto number = std::stoul(argv[5]);
    if (number >= states.size())
        return 1;
    // The writes before the first mark are in the images already.
    return apply(operations, states[number].writes, argv + 6, static_cast<std::size_t>(argc - 6))
               ? 0
               : 1;
}
