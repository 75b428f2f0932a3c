#include "calfile/writer/line_marks.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>

namespace veltrim {
namespace {

// Byte by byte: what both ways must give.
LineMarks marks_one_by_one(const char* block)
{
    LineMarks marks{0, 0};
    for (std::size_t i = 0; i < line_marks_block; ++i) {
        if (block[i] == '\n')
            marks.newlines |= std::uint64_t{1} << i;
        if (block[i] == '_')
            marks.underscores |= std::uint64_t{1} << i;
    }
    return marks;
}

void expect_marks_of(const std::array<char, line_marks_block>& block, int round)
{
    const LineMarks expected = marks_one_by_one(block.data());
    for (const LineMarks& got : {line_marks(block.data()), line_marks_plain(block.data())}) {
        EXPECT_EQ(got.newlines, expected.newlines) << "round " << round;
        EXPECT_EQ(got.underscores, expected.underscores) << "round " << round;
    }
}

// Blocks of the bytes that a carry or a high bit could make look like a
// newline or an underscore (their neighbours, the same with the high bit
// set, zero and 0xff), in runs and alone, at every place.
TEST(LineMarks, EveryWayMarksExactlyTheNewlinesAndUnderscores)
{
    constexpr unsigned char near[] = {'\n', '_', 0x09, 0x0b, 0x5e, 0x60, 0x8a, 0xdf,
                                      0x00, 0xff, 0x80, 0x7f, 0x01, 'p',  ' ',  '<'};
    std::mt19937 random(64);
    std::array<char, line_marks_block> block{};
    for (int round = 0; round < 20000; ++round) {
        const std::size_t alphabet = round % 2 == 0 ? std::size(near) : 4;
        for (char& byte : block)
            byte = static_cast<char>(near[random() % alphabet]);
        expect_marks_of(block, round);
    }
    for (const unsigned char only : near) {
        for (std::size_t at = 0; at < line_marks_block; ++at) {
            block.fill(static_cast<char>(only == '\n' ? '_' : '\n'));
            block[at] = static_cast<char>(only);
            expect_marks_of(block, static_cast<int>(at));
        }
    }
}

}  // namespace
}  // namespace veltrim
