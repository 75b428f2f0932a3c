#include "update/update_forecast.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "calfile/input/input_file.hpp"
#include "filter/lowpass_design.hpp"
#include "support/temp_dir.hpp"
#include "update/update_run.hpp"

namespace veltrim {
namespace {

constexpr std::int32_t taps = 64;
constexpr std::int32_t error_limit = 5;

// `lines` lines of one element each, their values from `value_of(i)`,
// behind a header of `header` bytes of comment.
template <class Value>
std::string table(int lines, Value value_of, std::size_t header = 0)
{
    std::string text = "<calibration>\n<!--" + std::string(header, '-') + "-->\n";
    char line[96];
    for (int i = 0; i < lines; ++i) {
        const int length = std::snprintf(line, sizeof line, "    <power_delta>%s</power_delta>\n",
                                         value_of(i).c_str());
        text.append(line, static_cast<std::size_t>(length));
    }
    return text + "</calibration>\n";
}

std::string noisy(int i)
{
    // Far from smooth: every term of the sum is about 1.5.
    return std::to_string(((i * 7919) % 601) / 100.0 - 3.0);
}

class Forecast : public testing::Test {
protected:
    Forecast() { design_lowpass_taps(taps, 0.1F, taps_); }

    UpdateForecast forecast(const std::string& text) const
    {
        test::write_file(calibration_, text);
        const InputFile file(calibration_.c_str());
        return forecast_update(file, taps_, error_limit);
    }

    // The length of the update file the whole run writes.
    std::uint64_t update_length() const
    {
        EXPECT_EQ(run_update_at(calibration_.c_str(), update_.c_str(), taps, 0.1F, error_limit), 0);
        struct stat status {};
        EXPECT_EQ(::stat(update_.c_str(), &status), 0);
        return static_cast<std::uint64_t>(status.st_size);
    }

    FloatSeries taps_;
    test::TempDir directory_;
    const std::string calibration_ = directory_.path("calibration.xml");
    const std::string update_ = directory_.path("update.xml");
};

// The room judged from the first lines is a little short of the update
// file, never longer, for tables of long lines and of short ones.
TEST_F(Forecast, ATableFarFromSmoothIsForeseenWithAboutItsUpdateLength)
{
    const std::string long_lines = table(100000, noisy);
    const std::string short_lines = table(30000, [](int i) { return noisy(i).substr(0, 4); });
    for (const std::string* text : {&long_lines, &short_lines}) {
        const UpdateForecast seen = forecast(*text);
        ASSERT_TRUE(seen.update_likely);
        const std::uint64_t length = update_length();
        EXPECT_LE(seen.update_bytes, length);
        EXPECT_GE(seen.update_bytes, length - length / 20);
    }
}

// Whatever the first values cannot tell, no update is foreseen: the run
// decides from every value as always.
TEST_F(Forecast, NoUpdateIsForeseenWhereTheFirstValuesDoNotPassTheLimit)
{
    const auto flat = [](int) { return std::string("1.25"); };
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"a flat table", table(20000, flat)},
        {"too few values to pass the filter's delay", table(taps / 2, noisy)},
        {"not a number first", table(20000, [](int i) { return i < 8 ? "nan" : noisy(i); })},
        {"no value in the first 64 KiB", table(20000, noisy, 70000)},
        {"an empty file", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateForecast seen = forecast(c.text);
        EXPECT_FALSE(seen.update_likely);
        EXPECT_EQ(seen.update_bytes, 0U);
    }
}

}  // namespace
}  // namespace veltrim
