// Config files as the installer sees them: which names are config files, their kind, the item
// reader, and where start-up found the two items so that the install can rewrite them in place.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "core/config/text_encoding.h"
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

// Longest data item start-up accepts: more means the file is not a config file.
inline constexpr std::size_t max_item_size = 32767;

// Where an item stands, as byte offsets from the start of the file: from its first byte after
// the spaces before it (an opening quote included) to the comma or line end that ends it, so
// text skipped after a closing quote is part of it.
struct ItemSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool operator==(const ItemSpan&) const = default;
};

struct Item {
    std::string text;
    ItemSpan span;
};

// How a file begins, as far as the item reader cares.
enum class FileStart { plain, utf8_mark, utf16 };

// Reads data items one after the other from an open file, reading no further than it must.
// Every byte it has consumed stays available, which the item limits keep small.
class ItemReader {
  public:
    explicit ItemReader(File& file) : file_(file) {}
    // Looks at the first bytes; a UTF-8 byte-order mark is then skipped, not read as an item.
    Result<FileStart> start();
    // The next item, or nothing when the file ends before an item begins. Fails on a read error
    // and on an item longer than max_item_size.
    Result<std::optional<Item>> next();
    // The bytes from the start of the file through the end of the last item returned.
    std::string_view consumed() const { return std::string_view(buffer_).substr(0, position_); }

  private:
    enum : int { end_of_file = -1 };
    Result<int> peek();
    void take() { ++position_; }
    Result<Done> end_line(int c);
    Error too_long() const;

    File& file_;
    std::string buffer_;  // everything read so far
    std::size_t position_ = 0;
    std::optional<FileStart> start_;
};

// What start-up saw of a config file, so that the install can find its items again: the bytes
// from the start of the file through the end of item 2, the items' places in them, and the
// encoding they are in.
struct ConfigHead {
    std::string bytes;
    ItemSpan program;
    ItemSpan cartridge;
    Encoding encoding;
};

// A file's bytes held in memory, readable as a File.
class BytesFile final : public File {
  public:
    explicit BytesFile(std::string_view bytes) : bytes_(bytes) {}
    Result<std::size_t> read(char* buffer, std::size_t size) override;
    Status write(std::string_view) override;
    Status flush() override { return success(); }
    Status close() override { return success(); }

  private:
    std::string_view bytes_;
};

// A location as it must stand in the file so that the item reader gives back the same text.
std::string quote_item(std::string_view text);

// Whether the item reader, reading quote_item(text) as the first item, gives back text, in a
// file that does not then look like UTF-16.
bool reads_back(std::string_view text);

}  // namespace cfq
