// Test helpers: a temporary folder removed with everything in it, and a guard that makes a
// folder the current one for the length of a test.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <stdexcept>
#include <string>

namespace cfq::test {

namespace fs = std::filesystem;

// File names or paths with their bytes.
using Files = std::map<std::string, std::string>;

// The separator of folder texts on this platform.
inline constexpr char separator = static_cast<char>(fs::path::preferred_separator);

class Sandbox {
  public:
    Sandbox()
    {
        std::random_device random;
        for (int attempt = 0; attempt < 100; ++attempt) {
            root_ = fs::temp_directory_path() / ("cfq-test-" + std::to_string(random()));
            if (fs::create_directory(root_))
                return;
        }
        throw std::runtime_error("could not make a test folder");
    }
    ~Sandbox()
    {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const fs::path& root() const { return root_; }
    std::string path(const std::string& name = "") const
    {
        return name.empty() ? root_.string() : (root_ / fs::path(name).make_preferred()).string();
    }
    // The folder text of a subfolder: its path with a trailing separator.
    std::string folder(const std::string& name = "") const { return path(name) + separator; }

    fs::path make_folder(const std::string& name) const
    {
        fs::create_directories(root_ / name);
        return root_ / name;
    }

    void write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream out(root_ / name, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out)
            throw std::runtime_error("could not write " + name);
    }

    std::string read(const std::string& name) const
    {
        std::ifstream in(root_ / name, std::ios::binary);
        if (!in)
            throw std::runtime_error("could not read " + name);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    bool exists(const std::string& name) const
    {
        std::error_code ignored;
        return fs::exists(fs::symlink_status(root_ / name, ignored));
    }

    // Every regular file below a folder, by its path relative to the sandbox, with its bytes.
    std::map<std::string, std::string> snapshot(const std::string& below = "") const
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(root_ / below)) {
            // A FUSE mount keeps a file removed while open under a name of its own until the
            // last close reaches it, a moment after the program's own close.
            if (entry.path().filename().string().starts_with(".fuse_hidden"))
                continue;
            if (entry.is_regular_file() && !entry.is_symlink()) {
                const auto name = fs::relative(entry.path(), root_).generic_string();
                files[name] = read(name);
            }
        }
        return files;
    }

  private:
    fs::path root_;
};

class InFolder {
  public:
    explicit InFolder(const fs::path& folder) : previous_(fs::current_path())
    {
        fs::current_path(folder);
    }
    ~InFolder()
    {
        std::error_code ignored;
        fs::current_path(previous_, ignored);
    }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

  private:
    fs::path previous_;
};

}  // namespace cfq::test
