// Replaced files kept in the trash.
#include "core/keep_replaced.h"

#include "core/trash.h"
#include "platform/read_only.h"
#include "platform/replace_file.h"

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

Status restore(FileSystem& fs, const TrashEntry& kept, const std::string& target)
{
    if (kept.file.empty())
        return Error{"put back", target, "the shell's trash keeps it", ErrorKind::failed};
    auto moved = fs.move_replace(kept.file, target);
    if (!moved && moved.error().kind == ErrorKind::cross_device) {
        // Where a move between folders is not atomic it is copied back, whole or not at all,
        // and only then leaves the trash.
        auto source = fs.open_read(kept.file);
        if (!source)
            return source.error();
        moved = replace_file(fs, target, kept.file, [&](File& to) {
            std::string buffer(64 * 1024, '\0');
            for (;;) {
                auto got = (*source)->read(buffer.data(), buffer.size());
                if (!got)
                    return Status(got.error());
                if (*got == 0)
                    return success();
                if (auto put = to.write(std::string_view(buffer.data(), *got)); !put)
                    return put;
            }
        });
        (void)(*source)->close();  // read only: nothing to lose
        if (moved && fs.flush_folder(folder_part(target, fs.separator())))
            (void)fs.remove_file(kept.file);
    }
    if (!moved)
        return moved;
    (void)fs.remove_file(kept.info);
    return success();
}

void put_back(FileSystem& fs, const std::optional<TrashEntry>& kept, const std::string& target)
{
    // A link or a copy left the file in place; the shell's trash gives nothing back to put.
    if (!kept || kept->how != Trashed::moved || kept->file.empty())
        return;
    (void)restore(fs, *kept, target);
}

Status trash_or_remove(FileSystem& fs, const std::string& path)
{
    if (put_in_trash(fs, path, false))
        return success();
    return remove_even_read_only(fs, path);
}

}  // namespace cfq
