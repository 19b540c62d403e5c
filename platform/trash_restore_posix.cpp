// The freedesktop trash gives its file's path, which is moved back like any other file: there
// is nothing of a shell's to restore, and an open file can be replaced.
#include "platform/trash.h"

namespace cfq {

Status restore_from_trash(const TrashEntry&, const std::string& target)
{
    return Error{"take back from the trash", target, "the trash gave no file to take back",
                 ErrorKind::failed};
}

Status free_to_replace(const std::string&) { return success(); }

}  // namespace cfq
