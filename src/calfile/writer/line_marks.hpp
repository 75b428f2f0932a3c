#pragma once

// The calibration file's writer: where lines end and where the name may
// be, 64 bytes at a time, for measuring many short lines without a call
// per line.

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltrim {

inline constexpr std::size_t line_marks_block = 64;

// Bit i of each is set when byte i of the block is a newline, an
// underscore (the one byte of "power_delta" that is rare in the file).
struct LineMarks {
    std::uint64_t newlines;
    std::uint64_t underscores;
};

namespace line_marks_detail {

// One bit per byte of `word` (bit i for byte i, in memory order) that
// equals the byte repeated in `pattern`: exact, whatever the other bytes.
inline std::uint32_t equal_bytes(std::uint64_t word, std::uint64_t pattern)
{
    constexpr std::uint64_t lows = 0x7f7f7f7f7f7f7f7f;
    const std::uint64_t difference = word ^ pattern;
    // 0x80 in each byte that is not zero, from the low seven bits and the
    // high one taken apart, so that no carry crosses into a neighbour.
    const std::uint64_t nonzero = (((difference & lows) + lows) | difference) & ~lows;
    const std::uint64_t zero = ~nonzero & ~lows;
    // The high bit of byte i to bit i, for the memory order of the bytes.
    std::uint64_t gathered = 0;
    for (int i = 0; i < 8; ++i) {
        const int shift = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? 8 * i + 7 : 8 * (7 - i) + 7;
        gathered |= ((zero >> shift) & 1U) << i;
    }
    return static_cast<std::uint32_t>(gathered);
}

}  // namespace line_marks_detail

// The marks of the 64 bytes at `block`, eight bytes at a time, on any
// processor.
inline LineMarks line_marks_plain(const char* block)
{
    constexpr std::uint64_t newline_bytes = 0x0101010101010101 * '\n';
    constexpr std::uint64_t underscore_bytes = 0x0101010101010101 * '_';
    LineMarks marks{0, 0};
    for (std::size_t w = 0; w < line_marks_block / 8; ++w) {
        std::uint64_t word = 0;
        std::memcpy(&word, block + 8 * w, sizeof word);
        marks.newlines |= std::uint64_t{line_marks_detail::equal_bytes(word, newline_bytes)}
                          << (8 * w);
        marks.underscores |= std::uint64_t{line_marks_detail::equal_bytes(word, underscore_bytes)}
                             << (8 * w);
    }
    return marks;
}

// The same marks, sixteen bytes at a time where every x86-64 processor can.
inline LineMarks line_marks(const char* block)
{
#if defined(__SSE2__)
    const __m128i newline = _mm_set1_epi8('\n');
    const __m128i underscore = _mm_set1_epi8('_');
    LineMarks marks{0, 0};
    for (std::size_t part = 0; part < line_marks_block / 16; ++part) {
        __m128i bytes;
        std::memcpy(&bytes, block + 16 * part, sizeof bytes);
        const auto newlines =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, newline)));
        const auto underscores =
            static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, underscore)));
        marks.newlines |= std::uint64_t{newlines} << (16 * part);
        marks.underscores |= std::uint64_t{underscores} << (16 * part);
    }
    return marks;
#else
    return line_marks_plain(block);
#endif
}

}  // namespace veltrim
