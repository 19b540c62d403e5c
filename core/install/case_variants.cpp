// Names that differ only in letter case.
#include "core/install/case_variants.h"

#include <algorithm>

#include "core/ascii.h"

namespace cfq {
namespace {

// The sizes are compared first because std::equal is given no end for b and would read past a
// shorter one. Equal names pass too, so both callers test for the exact name before asking.
bool same_but_case(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return fold_ascii(x) == fold_ascii(y);
           });
}

}  // namespace

std::string name_in_folder(FileSystem& fs, const std::string& folder, const std::string& name)
{
    const auto entries = fs.list_folder(folder);
    if (!entries)
        return name;
    return name_among(*entries, name);
}

std::string name_among(const std::vector<FolderEntry>& entries, const std::string& name)
{
    const FolderEntry* variant = nullptr;
    std::size_t variants = 0;
    for (const auto& entry : entries) {
        // An exact match wins even after a variant was counted: with "A.bin" and "a.bin" listed in
        // that order and "a.bin" asked for, the answer is "a.bin".
        if (entry.name == name)
            return name;
        if (same_but_case(entry.name, name)) {
            // Links and folders are counted as well, so a folder "DISC.BIN" beside a file
            // "Disc.bin" makes two and the asked name goes back unchanged.
            variant = &entry;
            ++variants;
        }
    }
    // Of several, none is more the file than another; a link or folder is no file to move.
    if (variants != 1 || !variant->regular)
        return name;
    return variant->name;
}

std::vector<std::string> case_variants_beside(FileSystem& fs, const std::string& folder,
                                              const std::string& name)
{
    std::vector<std::string> variants;
    const auto entries = fs.list_folder(folder);
    // Without the exact name there, a variant may be the wanted file itself, so nothing is
    // reported.
    if (!entries || std::ranges::none_of(*entries, [&](const auto& e) { return e.name == name; }))
        return variants;
    return variants_among(*entries, name);
}

std::vector<std::string> variants_among(const std::vector<FolderEntry>& entries,
                                        const std::string& name)
{
    std::vector<std::string> variants;
    for (const auto& entry : entries)
        if (entry.regular && entry.name != name && same_but_case(entry.name, name))
            variants.push_back(entry.name);
    return variants;
}

}  // namespace cfq
