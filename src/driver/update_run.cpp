#include "driver/update_run.hpp"

#include <syslog.h>
#include <sysexits.h>

#include <cmath>

#include "calfile/power_delta_reader.hpp"
#include "calfile/power_delta_writer.hpp"
#include "common/float_evaluation.hpp"
#include "filter/fir_filter.hpp"
#include "filter/lowpass_design.hpp"

namespace veltrim {

void edge_padding(FloatSeries& values, std::size_t copies)
{
    // Copied out first: both values are elements of the series they extend.
    const float first = values.front();
    const float last = values.back();
    values.insert(values.begin(), copies, first);
    values.insert(values.end(), copies, last);
}

float error_summation(const FloatSeries& padded, const FloatSeries& filtered,
                      std::size_t first, std::size_t count)
{
    float sum = 0.0F;
    for (std::size_t i = first; i < first + count; ++i) {
        const float difference = padded[i] - filtered[i];
        sum = static_cast<float>(static_cast<double>(sum) +
                                 std::fabs(static_cast<double>(difference)));
    }
    return sum;
}

int run_update(std::int32_t taps, float cutoff, std::int32_t error_limit)
{
    FloatSeries tap_series;
    design_lowpass_taps(taps, cutoff, tap_series);

    FloatSeries values;
    if (!read_power_deltas(values))
        return EX_OK;
    const std::size_t value_count = values.size();
    const auto tap_count = static_cast<std::size_t>(taps);

    edge_padding(values, tap_count);
    FloatSeries filtered(values.size(), 0.0F);
    fir_filter(tap_series, values, filtered);

    // The window starts past the padding and the filter's delay of half the
    // taps, and is as long as the calibration table.
    const std::int32_t output_offset = taps + taps / 2;
    const float sum = error_summation(values, filtered,
                                      static_cast<std::size_t>(output_offset), value_count);
    syslog(LOG_INFO, "Error Summation %f", static_cast<double>(sum));

    // Not-a-number never exceeds the limit, so it never leads to an update.
    if (!(sum > static_cast<float>(error_limit)))
        return EX_OK;
    return write_power_deltas(output_offset, filtered) ? EX_OK : EX_IOERR;
}

}  // namespace veltrim
