// The install's record of intent: what goes where and what it replaces, written to the
// destination and flushed before the first file moves, so that the next install into that
// folder finishes the install or takes it back from what the record says, never from names.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace cfq {

// One file of an install, with full paths.
struct RecordedFile {
    std::string source;     // in the download folder
    std::string target;     // in the destination
    std::string staged;     // where it waits in the destination; "" when it moves straight there
    bool copied = false;    // the staged file is a copy: the source stays until the end
    FileIdentity identity;  // of the file that goes into place
    std::optional<FileIdentity> replaced;  // of the destination's file it replaces
    std::string aside;     // where that file waits, set aside, where no trash takes it
    bool trashed = false;  // or the trash has it
    TrashEntry trash;      // where (file "" where the trash is the shell's)
};

struct Record {
    std::string download;             // the download folder, ending in the separator
    std::vector<RecordedFile> files;  // in the order they go into place; the last one decides
};

// The record's name in the destination: hidden, and no temporary name, so no sweep takes it.
inline constexpr std::string_view record_name = ".cfq-record";

std::string record_text(const Record& record);
// Nothing when the text is not a whole record of this format.
std::optional<Record> parse_record(std::string_view text);

// Writes the record into folder under a temporary name, flushes it and renames it over the
// record's name; the folder itself is not flushed.
Status write_record(FileSystem& fs, const std::string& folder, const Record& record);
// The record in folder: nothing when there is none; an error when there is one that cannot be
// read or is not whole.
Result<std::optional<Record>> read_record(FileSystem& fs, const std::string& folder);

}  // namespace cfq
