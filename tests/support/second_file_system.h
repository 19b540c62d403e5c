// Test helper: a folder made a file system of its own, so that a rename out of it crosses file
// systems. Where that cannot be done, why.
#pragma once

#include <memory>
#include <string>

namespace cfq::test {

// Mounts a fresh, empty file system on folder for as long as the result is held; nothing, with
// why_not said, where this platform or user cannot.
std::shared_ptr<void> second_file_system(const std::string& folder, std::string& why_not);

}  // namespace cfq::test
