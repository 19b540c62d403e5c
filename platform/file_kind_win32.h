// Which directory entries on Windows are the plain files that config files can be.
#pragma once

namespace cfq {

// attributes as the system reports them; reparse_tag counts only when the reparse-point
// attribute is set. Folders, devices and reparse points that stand for another name (symbolic
// links, mount points and their kin) are not plain files; a reparse point of any other kind, such
// as a file in a cloud-synced folder, is the file it looks like.
bool plain_file(unsigned long attributes, unsigned long reparse_tag);

}  // namespace cfq
