// Replacing a file whole or not at all, over the file-system layer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "platform/file_system.h"

namespace cfq {

// A file written whole and flushed beside its target, not yet renamed over it.
struct WrittenFile {
    TempFile temp;  // closed; still marked in use while this lives
    bool read_only = false;
    bool hidden = false;  // keeps the hidden attribute the temporary file has (the installer's own)
};

// Told of each piece a long read has taken, with its size in bytes; an error stops the read
// there, which fails with it.
using OnPiece = std::function<Status(std::size_t bytes)>;

// The bytes of one read of a long copy or rewrite: small enough that a read and its write take
// a few milliseconds even on a slow stick, so that progress is told often and a stop comes soon.
inline constexpr std::size_t piece_size = 64 * 1024;

// from as a file whose every read that takes bytes is told to on_piece; from must outlive it.
std::unique_ptr<File> watched(File& from, OnPiece on_piece);

// Writes everything from can still give into to.
Status copy_contents(File& from, File& to);

// Writes a temporary file beside target through fill and flushes it to disk. It takes target's
// permissions, or model's when target does not exist, and is to take model's read-only
// attribute once in place. On failure no temporary file is left.
Result<WrittenFile> write_beside(FileSystem& fs, const std::string& target,
                                 const std::string& model,
                                 const std::function<Status(File&)>& fill);

// Renames a written file over target (a read-only target is replaced all the same), where
// unchanged is given only while target is still that file. On failure the written file stays
// where it is.
Status rename_into_place(FileSystem& fs, const WrittenFile& written, const std::string& target,
                         const FileIdentity* unchanged = nullptr);
// Renames a written file to target only while no file has that name.
Status rename_into_free_place(FileSystem& fs, const WrittenFile& written,
                              const std::string& target);

// write_beside and rename_into_place, so target is always either its old self or the new
// content in full. On failure no temporary file is left. The folder itself is not flushed: the
// caller decides when that must happen. A hidden target is one of the installer's own.
enum class Shown { yes, hidden };
Status replace_file(FileSystem& fs, const std::string& target, const std::string& model,
                    const std::function<Status(File&)>& fill,
                    const FileIdentity* unchanged = nullptr, Shown shown = Shown::yes);

}  // namespace cfq
