// Replacing and removing files that carry the read-only attribute, which on Windows refuses
// both even where the folder allows them; over the file-system layer.
#pragma once

#include <string>

#include "platform/file_system.h"

namespace cfq {

// False for a file that does not exist; an attribute that cannot be read is an error, since
// guessing either way could lose the attribute or fail the step it guards.
Result<bool> is_read_only(FileSystem& fs, const std::string& path);

// rename_replace of a file from create_temp, shown first where it can be (best effort) unless it
// is to stay hidden, with a read-only target made writable first and made read-only again when
// the rename fails.
Status rename_over(FileSystem& fs, const std::string& from, const std::string& to,
                   bool stay_hidden = false);

// replace_if_unchanged, likewise.
Status rename_over_if_unchanged(FileSystem& fs, const std::string& from, const std::string& to,
                                const FileIdentity& stamp, bool stay_hidden = false);

// move_replace, likewise.
Status move_over(FileSystem& fs, const std::string& from, const std::string& to);

// remove_file, with a read-only file made writable first and made read-only again when the
// removal fails.
Status remove_even_read_only(FileSystem& fs, const std::string& path);

}  // namespace cfq
