// Replacing a file whole or not at all.
#include "platform/replace_file.h"

namespace cfq {

// Fills, flushes, closes and renames a temporary file in that order, each step only after the one
// before succeeded. Any failure once that file exists goes through discard, which removes it and
// returns that step's error.
Status replace_file(FileSystem& fs, const std::string& target, const std::string& model,
                    const std::function<Status(File&)>& fill)
{
    auto temp = fs.create_temp(target, model);
    if (!temp)
        return temp.error();

    auto discard = [&](const Error& error) -> Status {
        if (temp->file)
            (void)temp->file->close();
        (void)fs.remove_file(temp->path);
        return error;
    };

    if (auto filled = fill(*temp->file); !filled)
        return discard(filled.error());
    if (auto flushed = temp->file->flush(); !flushed)
        return discard(flushed.error());
    auto closed = temp->file->close();
    // With the handle gone, discard skips its own close if this close or the rename failed.
    temp->file.reset();
    if (!closed)
        return discard(closed.error());
    if (auto renamed = fs.rename_replace(temp->path, target); !renamed)
        return discard(renamed.error());
    return success();
}

}  // namespace cfq
