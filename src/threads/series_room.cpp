/*
 * Reserves room for a series, ending the helper threads only when a first try fails.
 */
#include "threads/series_room.hpp"

#include "common/page_population.hpp"
#include "threads/worker_threads.hpp"

namespace veltrim {

void reserve_or_retire(FloatSeries& series, std::size_t count)
{
    if (!reserve_if_possible(series, count)) {
        // A retired pool never grows again, so later jobs get no pool helpers.
        retire_helper_threads();
        series.reserve(count);
    }
}

void reserve_for_writing(FloatSeries& series, std::size_t count)
{
    reserve_or_retire(series, count);
    populate_for_writing(series.data(), count * sizeof(float));
}

}  // namespace veltrim
