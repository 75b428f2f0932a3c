#include "calfile/writer/newline_marks.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

namespace veltrim {
namespace {

// Byte by byte: what both ways must give.
std::uint64_t marks_one_by_one(const char* block)
{
    std::uint64_t marks = 0;
    for (std::size_t i = 0; i < newline_marks_block; ++i) {
        if (block[i] == '\n')
            marks |= std::uint64_t{1} << i;
    }
    return marks;
}

void expect_marks_of(const std::array<char, newline_marks_block>& block, int round)
{
    const std::uint64_t expected = marks_one_by_one(block.data());
    EXPECT_EQ(newline_marks(block.data()), expected) << "round " << round;
    EXPECT_EQ(newline_marks_plain(block.data()), expected) << "round " << round;
}

// Blocks of the bytes that a carry or a high bit could make look like a
// newline (its neighbours, the same with the high bit set, zero and 0xff),
// at random and alone at every place.
TEST(NewlineMarks, EveryWayMarksExactlyTheNewlines)
{
    constexpr unsigned char near[] = {'\n', 0x09, 0x0b, 0x8a, 0x00, 0xff, 0x80,
                                      0x7f, 0x01, 0x02, 0x0e, 0x1a, ' ',  '<'};
    std::mt19937 random(64);
    std::array<char, newline_marks_block> block{};
    for (int round = 0; round < 20000; ++round) {
        const std::size_t alphabet = round % 2 == 0 ? std::size(near) : 4;
        for (char& byte : block)
            byte = static_cast<char>(near[random() % alphabet]);
        expect_marks_of(block, round);
    }
    for (const unsigned char only : near) {
        for (std::size_t at = 0; at < newline_marks_block; ++at) {
            block.fill(static_cast<char>(only == '\n' ? 0x8a : '\n'));
            block[at] = static_cast<char>(only);
            expect_marks_of(block, static_cast<int>(at));
        }
    }
}

}  // namespace
}  // namespace veltrim
