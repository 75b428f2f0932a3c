#pragma once

// The calibration file's writer: where lines end, 64 bytes at a time, for
// measuring many short lines without a call per line.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltrim {

inline constexpr std::size_t newline_marks_block = 64;

// Bit i set when byte i of the 64 bytes at `block` is a newline, eight
// bytes at a time, on any processor.
inline std::uint64_t newline_marks_plain(const char* block)
{
    constexpr std::uint64_t lows = 0x7f7f7f7f7f7f7f7f;
    constexpr std::uint64_t newlines = 0x0101010101010101 * '\n';
    std::uint64_t marks = 0;
    for (std::size_t w = 0; w < newline_marks_block / 8; ++w) {
        std::uint64_t word = 0;
        std::memcpy(&word, block + 8 * w, sizeof word);
        const std::uint64_t difference = word ^ newlines;
        // 0x80 in each byte that is not zero, from its low seven bits and
        // its high one taken apart, so that no carry crosses into the next.
        const std::uint64_t nonzero = (((difference & lows) + lows) | difference) & ~lows;
        const std::uint64_t zero = ~nonzero & ~lows;
        for (std::size_t i = 0; i < 8; ++i) {
            const std::size_t high_bit = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
                                             ? 8 * i + 7
                                             : 8 * (7 - i) + 7;
            marks |= ((zero >> high_bit) & 1U) << (8 * w + i);
        }
    }
    return marks;
}

// The same marks, sixteen bytes at a time where every x86-64 processor can.
inline std::uint64_t newline_marks(const char* block)
{
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    std::uint64_t marks = 0;
    for (std::size_t part = 0; part < newline_marks_block / 16; ++part) {
        __m128i bytes;
        std::memcpy(&bytes, block + 16 * part, sizeof bytes);
        const auto found =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
        marks |= std::uint64_t{found} << (16 * part);
    }
    return marks;
#else
    return newline_marks_plain(block);
#endif
}

}  // namespace veltrim
