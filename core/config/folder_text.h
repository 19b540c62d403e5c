// Folder texts: a folder path that ends in the separator, so a file path is folder text
// followed by a bare name; and the destination folder as the user types it.
#pragma once

#include <optional>
#include <string>

namespace cfq {

// Appends the separator unless the text already ends in it; an empty text becomes the root.
std::string normalise_folder(std::string text, char separator);

// The folder a typed destination names, or nothing when it is empty or not a full path. With
// the Windows separator, double quotes around the whole text (a copied path) are dropped; with
// "/", "~" alone or a leading "~/" means home, when home is known.
std::optional<std::string> full_destination(std::string typed, char separator,
                                            const std::string& home);

}  // namespace cfq
