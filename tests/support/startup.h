// Test helpers: start-up run in a folder, expected to succeed (its preview) or to fail (what it
// says).
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "core/startup.h"
#include "support/sandbox.h"

namespace cfq::test {

inline ConfigPreview preview_in(const Sandbox& box, FileSystem& fs = native_file_system())
{
    InFolder here(box.root());
    auto result = start_up(fs);
    if (auto* failure = std::get_if<StartupFailure>(&result))
        ADD_FAILURE() << failure->description;
    return std::holds_alternative<ConfigPreview>(result) ? std::get<ConfigPreview>(result)
                                                         : ConfigPreview{};
}

inline std::string failure_in(const Sandbox& box, FileSystem& fs = native_file_system())
{
    InFolder here(box.root());
    auto result = start_up(fs);
    EXPECT_TRUE(std::holds_alternative<StartupFailure>(result));
    return std::holds_alternative<StartupFailure>(result)
               ? std::get<StartupFailure>(result).description
               : std::string();
}

}  // namespace cfq::test
