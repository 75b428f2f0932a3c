#pragma once

// The largest tables the end-to-end tests run the tools on: large enough for
// the threads of the read, the filter and the copy, and one too large for
// the address space the out-of-memory tests give.

#include <cstdio>
#include <random>
#include <string>

namespace veltrim::test {

// About 9 MB at its 200,000 values (and 5 MB at 110,000, which the copy cuts
// finer): read, filtered and copied on several threads where the machine
// has several processors.  Between the values, lines that mention none, a
// line with two values and a tag split over two lines.
inline std::string large_calibration(int values = 200000)
{
    std::mt19937 random(20261221);
    std::uniform_real_distribution<float> value(-50.0F, 50.0F);
    std::string text = "<?xml version=\"1.0\"?>\n<calibration>\n";
    char line[96];
    for (int i = 0; i < values; ++i) {
        const int length = std::snprintf(line, sizeof line, "        <power_delta>%.6f</power_delta>\n",
                                         static_cast<double>(value(random)));
        text.append(line, static_cast<std::size_t>(length));
        if (i % 9973 == 0)
            text += "  <gain>1.5</gain>\n  <power_delta>2</power_delta> <power_delta>3</power_delta>\n"
                    "  <power_delta>4</power_\ndelta>\n";
    }
    return text + "</calibration>\n";
}

// The large table with every value 0: no update is due, yet the read, the
// filter (over 128 M multiply-adds at 1000 taps) and their threads all run.
inline std::string large_zero_calibration()
{
    std::string text = "<?xml version=\"1.0\"?>\n<calibration>\n";
    for (int i = 0; i < 200000; ++i)
        text += "        <power_delta>0.000000</power_delta>\n";
    return text + "</calibration>\n";
}

// The address space the out-of-memory tests give a tool in all.
inline constexpr unsigned long out_of_memory_address_space = 28UL << 20;

// 2^22 + 1 values: the padded and the filtered series alone take 32 MiB, more
// than out_of_memory_address_space, on every path of the read.  Each line is
// the closing tag alone, the shortest line that gives a value.
inline std::string calibration_beyond_the_address_space()
{
    std::string text;
    text.reserve(64 << 20);
    for (int i = 0; i < (1 << 22) + 1; ++i)
        text += "</power_delta>\n";
    return text;
}

}  // namespace veltrim::test
