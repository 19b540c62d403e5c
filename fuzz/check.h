// What the fuzzers share: a broken property stops the run with its description, and line ends
// as the rewrite writes them, computed here on their own so the rewrite is checked against them.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace cfq::fuzz {

[[noreturn]] inline void fail(const char* what)
{
    std::fprintf(stderr, "property broken: %s\n", what);
    std::abort();
}

inline void check(bool holds, const char* what)
{
    if (!holds)
        fail(what);
}

// The bytes with every line end (CR LF, a lone CR, a lone LF) made CR LF.
inline std::string crlf_line_ends(std::string_view bytes)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (std::size_t k = 0; k < bytes.size(); ++k) {
        if (bytes[k] == '\r' || bytes[k] == '\n') {
            if (bytes[k] == '\r' && k + 1 < bytes.size() && bytes[k + 1] == '\n')
                ++k;
            out += "\r\n";
        } else {
            out += bytes[k];
        }
    }
    return out;
}

inline bool ends_open(std::string_view bytes)
{
    return !bytes.empty() && bytes.back() != '\r' && bytes.back() != '\n';
}

}  // namespace cfq::fuzz
