// ASCII letter case folding, the same on every platform and in every locale.
#pragma once

namespace cfq {

constexpr char fold_ascii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace cfq
