// What is wrong with the trash of a crash model's disk once the program has run again: each file
// in it once (or up to `most` times), with its info file, and no info file without its file.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "support/crash_file_system.h"

namespace cfq::test {

// "" when the trash under /trash is sound.
inline std::string trash_problem(const Disk& disk, std::size_t most = 1)
{
    const std::string files = "/trash/files/";
    const std::string infos = "/trash/info/";
    std::map<std::string, std::string> entry_of;  // by bytes, the first entry holding them
    std::map<std::string, std::size_t> times;     // by bytes
    for (const auto& [path, bytes] : disk) {
        if (path.starts_with(infos)) {
            const std::string entry = path.substr(infos.size());
            if (!entry.ends_with(".trashinfo"))
                return "not an info file: " + path;
            if (!disk.contains(files + entry.substr(0, entry.size() - 10)))
                return path + " is an info file without its file";
            if (!disk.at(path).starts_with("[Trash Info]\nPath=/"))
                return path + " does not say where its file came from";
        } else if (path.starts_with(files)) {
            const std::string entry = path.substr(files.size());
            if (!disk.contains(infos + entry + ".trashinfo"))
                return path + " is in the trash without its info file";
            const auto first = entry_of.try_emplace(bytes, path).first;
            if (++times[bytes] > most)
                return "\"" + bytes + "\" is in the trash " + std::to_string(times[bytes]) +
                       " times: " + first->second + " and " + path;
        }
    }
    return "";
}

}  // namespace cfq::test
