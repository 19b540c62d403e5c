// Replaced files kept in the trash.
#include "core/keep_replaced.h"

#include "core/trash.h"
#include "platform/read_only.h"

namespace cfq {

std::optional<TrashEntry> keep_replaced(FileSystem& fs, const std::string& target)
{
    return keep_replaced(fs, std::vector<std::string>{target}).front();
}

std::vector<std::optional<TrashEntry>> keep_replaced(FileSystem& fs,
                                                     const std::vector<std::string>& targets)
{
    std::vector<std::optional<TrashEntry>> kept;
    for (auto& trashed : put_in_trash(fs, targets, true))
        kept.push_back(trashed ? std::optional<TrashEntry>(*trashed) : std::nullopt);
    return kept;
}

void put_back(FileSystem& fs, const std::optional<TrashEntry>& kept, const std::string& target)
{
    // A link left the file in place; the shell's trash gives nothing back to put.
    if (!kept || kept->how != Trashed::moved || kept->file.empty())
        return;
    if (fs.move_replace(kept->file, target))
        (void)fs.remove_file(kept->info);
}

Status trash_or_remove(FileSystem& fs, const std::string& path)
{
    if (put_in_trash(fs, path, false))
        return success();
    return remove_even_read_only(fs, path);
}

}  // namespace cfq
