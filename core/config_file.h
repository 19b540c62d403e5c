// Config files as the installer sees them: which names are config files, their kind, and the
// two ways of reading them (data items at start-up, whole lines at install) and of writing lines.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/result.h"

namespace cfq {

inline constexpr std::string_view ConfigPattern = "*.cfq;*.cf5;*.cf6";

// Matches a ";"-separated list of "*" and "?" wildcard patterns against a whole name, ASCII
// letter case ignored.
bool matches_pattern_list(std::string_view patterns, std::string_view name);
bool is_config_name(std::string_view name);

// The kind is told by the last three characters, letter case significant.
enum class ConfigKind { plain, cf5, cf6 };
ConfigKind config_kind(std::string_view name);

// The files moved along with a config file, in the order they are moved.
std::vector<std::string> companion_files(std::string_view name);

// Lines of a config file; line k is in slot k and slot 0 is unused. Starts with room for 5000
// lines and grows for longer files, so nothing is cut off.
struct LineTable {
    static constexpr std::size_t designed_slots = 5001;
    std::vector<std::string> slots = std::vector<std::string>(designed_slots);
    std::size_t count = 0;
};

// Longest data item start-up accepts: more means the file is not a config file.
inline constexpr std::size_t max_item_size = 32767;

// Reads data items one after the other from an open file, reading no further than it must.
class ItemReader {
  public:
    explicit ItemReader(File& file) : file_(file) {}
    // Fails at the end of the file before an item begins, on a read error, and on an item
    // longer than max_item_size.
    Result<std::string> next();

  private:
    enum : int { end_of_file = -1 };
    Result<int> peek();
    void take() { ++position_; }
    Result<Done> end_line(int c);
    Error too_long() const;

    File& file_;
    std::string buffer_;
    std::size_t position_ = 0;
};

// Fills slots 1 to n with the file's lines and sets the count.
Status read_lines(FileSystem& fs, const std::string& path, LineTable& table);

// Replaces the file's content with slots 1 to count, each followed by CR LF, through a
// temporary file so the old content stays whole if anything fails.
Status write_lines(FileSystem& fs, const std::string& path, const LineTable& table);

// A location as it must stand in the file so that the item reader gives back the same text.
std::string quote_item(std::string_view text);

}  // namespace cfq
