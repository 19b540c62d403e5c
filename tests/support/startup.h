// Test helpers: start-up run in a folder, expected to succeed (its preview) or to fail (what it
// says), and where it finds a file's items.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/config/startup.h"
#include "support/sandbox.h"

namespace cfq::test {

inline ConfigPreview preview_in(const Sandbox& box, FileSystem& fs = native_file_system())
{
    InFolder here(box.root());
    auto result = start_up(fs, 0);
    if (auto* failure = std::get_if<StartupFailure>(&result))
        ADD_FAILURE() << failure->description;
    return std::holds_alternative<ConfigPreview>(result) ? std::get<ConfigPreview>(result)
                                                         : ConfigPreview{};
}

inline std::string failure_in(const Sandbox& box, FileSystem& fs = native_file_system())
{
    InFolder here(box.root());
    auto result = start_up(fs, 0);
    EXPECT_TRUE(std::holds_alternative<StartupFailure>(result));
    return std::holds_alternative<StartupFailure>(result)
               ? std::get<StartupFailure>(result).description
               : std::string();
}

// Where start-up finds the items of the config file at path.
inline ConfigHead head_of(const std::string& path)
{
    auto read = read_items(native_file_system(), path, 0);
    if (auto* failed = std::get_if<StartupFailure>(&read)) {
        ADD_FAILURE() << failed->description;
        return {};
    }
    return std::get<ConfigItems>(read).head;
}

}  // namespace cfq::test
