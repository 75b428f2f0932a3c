#pragma once

// The update, below veltrim's driver: what the first values of a large
// table tell of the run before the rest is read.

#include <cstdint>

#include "common/float_series.hpp"

namespace veltrim {

class InputFile;

struct UpdateForecast {
    // The first values alone carry the error summation past the limit.
    // The sum only grows as terms are added, so the run then writes the
    // update file unless a later value is not a number.
    bool update_likely = false;
    // The update file's length, judged from the lines of the first values
    // and a little short of it; 0 when no update is likely.
    std::uint64_t update_bytes = 0;
};

// The forecast for the file open as `file`, from its first 64 KiB, for the
// designed `taps` and the run's `error_limit`: those values padded and
// filtered as the run pads and filters them, their error summation, and the
// lines that the update file would make of those bytes.  Nothing is logged,
// and the file's offset is left as it was.  A forecast only guides the
// preparation of the update file: the run decides from every value.
UpdateForecast forecast_update(const InputFile& file, const FloatSeries& taps,
                               std::int32_t error_limit);

}  // namespace veltrim
