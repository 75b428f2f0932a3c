#pragma once

// The largest tables the end-to-end tests run the tools on, large enough for
// the threads of the read, the filter and the copy.

#include <cstdio>
#include <random>
#include <string>

namespace veltrim::test {

// About 9 MB: read, filtered and copied on several threads where the machine
// has several processors.  Between the values, lines that mention none, a
// line with two values and a tag split over two lines.
inline std::string large_calibration()
{
    std::mt19937 random(20261221);
    std::uniform_real_distribution<float> value(-50.0F, 50.0F);
    std::string text = "<?xml version=\"1.0\"?>\n<calibration>\n";
    char line[96];
    for (int i = 0; i < 200000; ++i) {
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

}  // namespace veltrim::test
