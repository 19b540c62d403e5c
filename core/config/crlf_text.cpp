// The CR LF conversion: blocks of 64 bytes are stored as they were read, and only a lone CR or
// LF, found by masks of both bytes over the block, makes the next block start one byte on.
#include "core/config/crlf_text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace cfq {
namespace {

constexpr std::size_t block = 64;

struct Masks {
    std::uint64_t cr = 0;
    std::uint64_t lf = 0;
};

#if defined(__SSE2__)

using Bytes16 = char __attribute__((vector_size(16), aligned(1)));

// Bit k of each mask is set when byte k of the 16 bytes is a CR, or an LF.
Masks masks16(const char* p)
{
    Bytes16 bytes;
    std::memcpy(&bytes, p, sizeof bytes);
    const Bytes16 cr = bytes == '\r';
    const Bytes16 lf = bytes == '\n';
    return {static_cast<std::uint16_t>(__builtin_ia32_pmovmskb128(cr)),
            static_cast<std::uint16_t>(__builtin_ia32_pmovmskb128(lf))};
}

Masks masks_of(const char* p)
{
    const Masks a = masks16(p), b = masks16(p + 16), c = masks16(p + 32), d = masks16(p + 48);
    return {a.cr | b.cr << 16 | c.cr << 32 | d.cr << 48,
            a.lf | b.lf << 16 | c.lf << 32 | d.lf << 48};
}

#else

Masks masks_of(const char* p)
{
    Masks masks;
    for (std::size_t k = 0; k < block; ++k) {
        masks.cr |= std::uint64_t{p[k] == '\r'} << k;
        masks.lf |= std::uint64_t{p[k] == '\n'} << k;
    }
    return masks;
}

#endif

// The lone CRs and LFs of a block: a CR not followed by an LF, an LF not after a CR. The byte
// before the block and the byte after it count, each given as whether it is a CR or an LF.
std::uint64_t lone_ends(Masks masks, bool cr_before, bool lf_after)
{
    const std::uint64_t lf_after_cr = masks.lf & ((masks.cr << 1) | std::uint64_t{cr_before});
    const std::uint64_t lf_next = (masks.lf >> 1) | (std::uint64_t{lf_after} << (block - 1));
    const std::uint64_t cr_before_lf = masks.cr & lf_next;
    return (masks.cr & ~cr_before_lf) | (masks.lf & ~lf_after_cr);
}

#if defined(CFQ_SCAN_BY_32) && defined(__x86_64__) && defined(__GNUC__)
#define CFQ_SCAN_BY_32_HERE 1

using Bytes32 = char __attribute__((vector_size(32), aligned(1)));

// has_lone_end's comparison by 32 bytes at a time, where the processor has the instructions and
// the build allows them. Leaves k where it stopped.
__attribute__((target("avx2"))) bool mismatch_by_32(const char* in, std::size_t& k, std::size_t n)
{
    constexpr std::size_t stride = 4 * sizeof(Bytes32);
    for (; k + stride + 1 <= n; k += stride) {
        Bytes32 mismatch{};
        for (std::size_t j = 0; j < stride; j += sizeof(Bytes32)) {
            Bytes32 here, next;
            std::memcpy(&here, in + k + j, sizeof here);
            std::memcpy(&next, in + k + j + 1, sizeof next);
            mismatch |= (here == '\r') ^ (next == '\n');
        }
        if (__builtin_ia32_pmovmskb256(mismatch) != 0)
            return true;
    }
    return false;
}

// Asked while the program's statics are made, which may come before the compiler's own look at
// the processor: so that look is made first.
const bool scan_by_32 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// Whether bytes hold a lone CR or LF, cr_before telling whether the byte before them was a CR;
// a CR at their end may still be followed by an LF. Otherwise bytes are in CR LF exactly when
// each byte is a CR just where the byte after it is an LF: one comparison of the bytes with
// themselves one further on.
bool has_lone_end(std::string_view bytes, bool cr_before)
{
    const char* in = bytes.data();
    const std::size_t n = bytes.size();
    if ((in[0] == '\n') != cr_before)
        return true;
    std::size_t k = 0;
#if defined(CFQ_SCAN_BY_32_HERE)
    if (scan_by_32 && mismatch_by_32(in, k, n))
        return true;
#endif
#if defined(__SSE2__)
    for (; k + block + 1 <= n; k += block) {
        Bytes16 mismatch{};
        for (std::size_t j = 0; j < block; j += 16) {
            Bytes16 here, next;
            std::memcpy(&here, in + k + j, sizeof here);
            std::memcpy(&next, in + k + j + 1, sizeof next);
            mismatch |= (here == '\r') ^ (next == '\n');
        }
        if (__builtin_ia32_pmovmskb128(mismatch) != 0)
            return true;
    }
#endif
    for (; k + 1 < n; ++k)
        if ((in[k] == '\r') != (in[k + 1] == '\n'))
            return true;
    return false;
}

}  // namespace

std::optional<std::string_view> CrLfText::pass(std::string_view bytes)
{
    std::string_view part = bytes;
    if (after_cr_ && part.starts_with('\n'))
        part.remove_prefix(1);
    if (part.empty() || has_lone_end(part, cr_open_))
        return std::nullopt;
    after_cr_ = false;
    cr_open_ = part.back() == '\r';
    line_open_ = part.back() != '\n' && !cr_open_;
    return part;
}

void CrLfText::make_room(std::size_t more)
{
    if (capacity_ - size_ >= more)
        return;
    const std::size_t capacity = std::max(capacity_ * 2, size_ + more);
    auto buffer = std::make_unique_for_overwrite<char[]>(capacity);
    if (size_ != 0)
        std::memcpy(buffer.get(), buffer_.get(), size_);
    buffer_ = std::move(buffer);
    capacity_ = capacity;
}

void CrLfText::add(std::string_view bytes)
{
    if (bytes.empty())
        return;
    if (cr_open_) {
        // The LF owed to a CR passed before; an LF at the front is then that one.
        make_room(1);
        buffer_[size_++] = '\n';
        cr_open_ = false;
        after_cr_ = true;
    }
    std::size_t i = 0;
    if (after_cr_ && bytes.front() == '\n')
        i = 1;
    after_cr_ = false;
    const std::size_t n = bytes.size();
    if (i == n)
        return;
    // Each byte may become two, and a block is stored whole before its end is known.
    make_room(2 * (n - i) + block);
    const char* in = bytes.data();
    char* out = buffer_.get() + size_;
    char tail[2 * block];
    while (i < n) {
        const char* from = in + i;
        std::size_t length = block;
        if (n - i < block) {
            // The last bytes, in a block padded with bytes that are neither CR nor LF.
            length = n - i;
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, from, length);
            from = tail;
        }
        std::memcpy(out, from, block);
        const bool cr_before = i != 0 && in[i - 1] == '\r';
        const bool lf_after = i + block < n && in[i + block] == '\n';
        std::uint64_t lone = lone_ends(masks_of(from), cr_before, lf_after);
        // Each lone end in turn: a lone CR keeps its byte and gains an LF, a lone LF becomes
        // CR LF, and the rest of the block is stored again one byte further on.
        std::size_t done = 0;  // bytes of the block written; out stands after them
        bool again = false;    // the rest of the block is to be read again
        while (lone != 0 && !again) {
            const auto at = static_cast<std::size_t>(std::countr_zero(lone));
            lone &= lone - 1;
            out[at - done] = '\r';
            out[at - done + 1] = '\n';
            out += at - done + 2;
            done = at + 1;
            // Near the end of the piece the rest is read again, as its last bytes.
            again = from != tail && i + done + block > n;
            if (!again)
                std::memcpy(out, from + done, block);
        }
        if (again) {
            i += done;
            continue;
        }
        out += length - done;
        i += length;
    }
    size_ = static_cast<std::size_t>(out - buffer_.get());
    // A CR at the end of the piece may be the first half of a CR LF cut in two.
    after_cr_ = bytes.back() == '\r';
    line_open_ = bytes.back() != '\n' && bytes.back() != '\r';
}

void CrLfText::finish()
{
    if (cr_open_) {
        make_room(1);
        buffer_[size_++] = '\n';
        cr_open_ = false;
    }
    if (line_open_) {
        make_room(2);
        buffer_[size_++] = '\r';
        buffer_[size_++] = '\n';
    }
    line_open_ = false;
}

}  // namespace cfq
