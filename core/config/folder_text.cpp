// Folder texts and the full path of a typed destination.
#include "core/config/folder_text.h"

#include <algorithm>

namespace cfq {
namespace {

bool is_full_path(const std::string& text, char separator)
{
    if (separator != '\\')
        return text.starts_with(separator);
    const auto is_slash = [](char c) { return c == '\\' || c == '/'; };
    const bool drive = text.size() >= 3 &&
                       ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
                       text[1] == ':' && is_slash(text[2]);
    // "C:" alone is taken as its root, which is what the separator added next makes of it.
    const bool drive_alone =
        text.size() == 2 &&
        ((text[0] >= 'A' && text[0] <= 'Z') || (text[0] >= 'a' && text[0] <= 'z')) &&
        text[1] == ':';
    const bool share = text.size() >= 2 && is_slash(text[0]) && is_slash(text[1]);
    return drive || drive_alone || share;
}

}  // namespace

std::string normalise_folder(std::string text, char separator)
{
    if (text.empty() || text.back() != separator)
        text.push_back(separator);
    return text;
}

std::optional<std::string> full_destination(std::string typed, char separator,
                                            const std::string& home)
{
    if (separator == '\\' && typed.size() >= 2 && typed.front() == '"' && typed.back() == '"')
        typed = typed.substr(1, typed.size() - 2);
    if (separator == '/' && (typed == "~" || typed.starts_with("~/")) && !home.empty())
        typed = normalise_folder(home, separator) +
                typed.substr(std::min<std::size_t>(2, typed.size()));
    if (!is_full_path(typed, separator))
        return std::nullopt;
    return typed;
}

}  // namespace cfq
