// The install's record of intent: what goes where and what it replaces, written to the
// destination and flushed before the first file moves, so that the next install into that
// folder finishes the install or takes it back from what the record says, never from names.
// The record is input like any file on the disk: it names files by bare names, in the folders
// the install itself works in, and one that breaks a rule is not acted on at all.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"

namespace cfq {

// One file of an install, with full paths; a record read back builds them from the folders the
// install works in and the names it holds.
struct RecordedFile {
    std::string source;     // in the download folder
    std::string target;     // in the destination
    std::string staged;     // where it waits in the destination; "" when it moves straight there
    bool copied = false;    // the staged file is a copy: the source stays until the end
    FileIdentity identity;  // of the file that goes into place
    FileIdentity source_identity;          // of the source as the install found it
    std::optional<FileIdentity> replaced;  // of the destination's file it replaces
    std::string aside;     // where that file waits, set aside, where no trash takes it
    bool trashed = false;  // or the trash has it
    TrashEntry trash;      // where (file "" where the trash is the shell's)
};

struct Record {
    std::string download;             // the download folder, ending in the separator
    std::vector<RecordedFile> files;  // in the order they go into place; the last one decides
    // Written by an earlier build, whose identities held the node alone (and a device number,
    // which is not taken): only the node is compared.
    bool nodes_only = false;
};

// Whether the file found is the one recorded.
bool same_file(const Record& record, const FileIdentity& found, const FileIdentity& recorded);

// The record's name in the destination: hidden, and no temporary name, so no sweep takes it.
inline constexpr std::string_view record_name = ".cfq-record";

std::string record_text(const Record& record);

// The trash folder (holding "files" and "info") that the trash's own rule gives for a file of
// the destination, "" where the trash is the shell's, nothing where there is none.
using TrashFolderOf = std::function<std::optional<std::string>(const std::string& target)>;

// The record that text holds for the destination (ending in separator), its names made full
// paths there, in the download folder it names and in the trash trash_of gives; nothing when the
// text is not a whole record of a format this installer writes or wrote, or breaks a rule: a
// name with a separator, ".", ".." or a NUL, a target that is not the config file's name or one
// of its companions', a source of another name, a staged or set-aside name not of the
// installer's own temporary form for its target, a trash entry not of the trash's form for it,
// a download folder that is not a full path.
std::optional<Record> parse_record(std::string_view text, const std::string& destination,
                                   char separator, const TrashFolderOf& trash_of);

// Writes the record into folder under a temporary name, private to the user, flushes it and
// renames it over the record's name; the folder itself is not flushed.
Status write_record(FileSystem& fs, const std::string& folder, const Record& record);

enum class RecordState {
    none,           // no record
    found,          // one to act on
    unreadable,     // one that could not be read
    foreign,        // one that this installer did not write for this user: it breaks a rule
    other_account,  // one of another account's unfinished install, for that account to finish
};

struct FoundRecord {
    RecordState state = RecordState::none;
    Record record;      // found; for other_account, what it names where it could be read
    std::string owner;  // other_account: the account's name
    Error error;        // unreadable: why
};

// The record in folder, and whether it may be acted on: on a system with owners it must be a
// regular file of the user running the install (or, for root, of the folder's owner), writable
// by no one else, whose download folder is another folder than its own.
FoundRecord read_record(FileSystem& fs, const std::string& folder);

}  // namespace cfq
