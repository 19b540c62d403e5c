// Which directory entries on Windows count as plain files, by their attributes and reparse tag.
#include <windows.h>

#include "platform/file_kind_win32.h"

namespace cfq {

bool plain_file(unsigned long attributes, unsigned long reparse_tag)
{
    if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE))
        return false;
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT))
        return true;
    return reparse_tag != IO_REPARSE_TAG_SYMLINK && reparse_tag != IO_REPARSE_TAG_MOUNT_POINT &&
           !IsReparseTagNameSurrogate(reparse_tag);
}

}  // namespace cfq
