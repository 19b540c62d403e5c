// Folder texts: a folder path that ends in the separator, so a file path is folder text
// followed by a bare name.
#pragma once

#include <string>

namespace cfq {

// Appends the separator unless the text already ends in it; an empty text becomes the root.
std::string normalise_folder(std::string text, char separator);

}  // namespace cfq
