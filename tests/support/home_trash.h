// Test helper: the bytes of each file in the home trash (XDG_DATA_HOME/Trash/files) now.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace cfq::test {

inline std::multiset<std::string> in_home_trash()
{
    std::multiset<std::string> contents;
    const std::filesystem::path files =
        std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "Trash" / "files";
    std::error_code missing;
    for (const auto& entry : std::filesystem::directory_iterator(files, missing)) {
        std::ifstream in(entry.path(), std::ios::binary);
        contents.insert(std::string(std::istreambuf_iterator<char>(in), {}));
    }
    return contents;
}

}  // namespace cfq::test
