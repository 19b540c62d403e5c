// The names of temporary files.
#include "platform/temp_name.h"

#include <cstdint>

namespace cfq {
namespace {

// FNV-1a: the same on every platform, so a name made by one run is recognised by any other.
std::uint32_t digest(std::string_view bytes)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : bytes) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash;
}

bool is_letter_or_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string temp_name_stem(std::string_view target_name)
{
    static constexpr char hex[] = "0123456789abcdef";
    std::string stem = ".cfq-";
    const std::uint32_t hash = digest(target_name);
    for (int shift = 28; shift >= 0; shift -= 4)
        stem.push_back(hex[(hash >> shift) & 0xF]);
    stem.push_back('-');
    return stem;
}

std::string staged_name(std::string_view target_name)
{
    return temp_name_stem(target_name) + "staged";
}

std::string former_name(std::string_view target_name)
{
    return temp_name_stem(target_name) + "former";
}

namespace {

// A letter for the kind, and five letters and digits of the key's digest.
std::string keyed(std::string_view target_name, char kind, std::string_view key)
{
    static constexpr char alphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string name = temp_name_stem(target_name);
    name.push_back(kind);
    std::uint32_t hash = digest(key);
    for (std::size_t i = 1; i < temp_unique_length; ++i, hash /= 36)
        name.push_back(alphabet[hash % 36]);
    return name;
}

}  // namespace

std::string staged_name(std::string_view target_name, std::string_view key)
{
    return keyed(target_name, 's', key);
}

std::string former_name(std::string_view target_name, std::string_view key)
{
    return keyed(target_name, 'f', key);
}

bool is_temp_name_for(std::string_view name, std::string_view target_name)
{
    const std::string stem = temp_name_stem(target_name);
    if (name.size() != temp_name_length || !name.starts_with(stem))
        return false;
    for (const char c : name.substr(stem.size()))
        if (!is_letter_or_digit(c))
            return false;
    return true;
}

}  // namespace cfq
