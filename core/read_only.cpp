// Replacing and removing read-only files: the attribute is lifted only for the step that needs it.
#include "core/read_only.h"

namespace cfq {
namespace {

// Runs step with the read-only attribute of path lifted, where path is the file that step replaces
// or removes. If the attribute cannot be read or lifted, step does not run.
template <typename Step> Status writable_for(FileSystem& fs, const std::string& path, Step step)
{
    const auto read_only = is_read_only(fs, path);
    if (!read_only)
        return read_only.error();
    const bool was_read_only = *read_only;
    if (was_read_only)
        if (auto cleared = fs.set_read_only(path, false); !cleared)
            return cleared;
    auto done = step();
    // The attribute returns only after a failure, when the old file should still be there; the
    // result of setting it is dropped so that the caller gets the error of step itself.
    if (!done && was_read_only)
        (void)fs.set_read_only(path, true);
    return done;
}

}  // namespace

Result<bool> is_read_only(FileSystem& fs, const std::string& path)
{
    // A missing file counts as writable, so a rename to a new name goes straight to its step.
    auto read_only = fs.read_only(path);
    if (!read_only && read_only.error().kind == ErrorKind::not_found)
        return false;
    return read_only;
}

Status rename_over(FileSystem& fs, const std::string& from, const std::string& to, bool stay_hidden)
{
    // The temporary file's hidden attribute is ours: a file system that keeps no attributes
    // (FAT under some drivers) refuses to change it, and nothing of the user's depends on it.
    if (!stay_hidden)
        (void)fs.unhide(from);
    return writable_for(fs, to, [&] { return fs.rename_replace(from, to); });
}

Status rename_over_if_unchanged(FileSystem& fs, const std::string& from, const std::string& to,
                                const FileIdentity& stamp, bool stay_hidden)
{
    if (!stay_hidden)
        (void)fs.unhide(from);  // best effort, as above
    return writable_for(fs, to, [&] { return fs.replace_if_unchanged(from, to, stamp); });
}

Status move_over(FileSystem& fs, const std::string& from, const std::string& to)
{
    return writable_for(fs, to, [&] { return fs.move_replace(from, to); });
}

Status remove_even_read_only(FileSystem& fs, const std::string& path)
{
    return writable_for(fs, path, [&] { return fs.remove_file(path); });
}

}  // namespace cfq
