#pragma once

// An Inspection laid out as a run lays out its series, for the tests of
// what reads them (the largest change, the reports).

#include "common/float_series.hpp"
#include "inspect/analysis/inspection.hpp"

namespace veltrim::test {

inline inspect::Inspection with_values(const FloatSeries& stored, const FloatSeries& smoothed)
{
    // Laid out as the run lays them out, for 2 taps: offset 3.
    inspect::Inspection inspection;
    inspection.arguments.taps = 2;
    inspection.run.output_offset = 3;
    inspection.run.value_count = stored.size();
    inspection.run.padded = FloatSeries(2, 0.0F);
    inspection.run.padded.insert(inspection.run.padded.end(), stored.begin(), stored.end());
    inspection.run.padded.insert(inspection.run.padded.end(), 2, 0.0F);
    inspection.run.filtered = FloatSeries(3, 0.0F);
    inspection.run.filtered.insert(inspection.run.filtered.end(), smoothed.begin(),
                                   smoothed.end());
    inspection.run.filtered.push_back(0.0F);
    return inspection;
}

}  // namespace veltrim::test
