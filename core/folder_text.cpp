// Folder texts: what the user typed, made a folder path that ends in one separator.
#include "core/folder_text.h"

namespace cfq {

std::string normalise_folder(std::string text, char separator)
{
    // The empty test must come first, because back() on an empty string is undefined.
    if (text.empty() || text.back() != separator)
        text.push_back(separator);
    return text;
}

}  // namespace cfq
