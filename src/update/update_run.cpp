#include "update/update_run.hpp"

#include <syslog.h>
#include <sysexits.h>

#include <cmath>
#include <optional>

#include "calfile/input/input_file.hpp"
#include "calfile/reader/power_delta_reader.hpp"
#include "calfile/writer/line_layout.hpp"
#include "calfile/writer/power_delta_writer.hpp"
#include "calfile/writer/threaded_copy.hpp"
#include "common/file_paths.hpp"
#include "common/float_evaluation.hpp"
#include "common/log_line.hpp"
#include "filter/fir_filter.hpp"
#include "filter/fir_threads.hpp"
#include "filter/lowpass_design.hpp"
#include "staging/staged_file.hpp"
#include "threads/series_room.hpp"
#include "threads/threading_policy.hpp"
#include "threads/worker_threads.hpp"
#include "update/update_lock.hpp"
#include "update/update_reservation.hpp"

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

namespace {

// Makes `filtered` `count` values long for the filter to overwrite.  Where
// the filter spreads over threads, each thread brings in the pages of the
// outputs it writes, and no value is set beforehand; on one thread, the
// pages are brought in at once.  Taps the filter would refuse leave it
// untouched, so the values are zero then, as they always were.
void grow_for_filter(FloatSeries& filtered, std::size_t count, std::size_t tap_count)
{
    if (tap_count < fir_min_taps || tap_count > fir_max_taps) {
        reserve_for_writing(filtered, count);
        filtered.assign(count, 0.0F);
        return;
    }
    if (fir_thread_count(count, tap_count) > 1)
        reserve_or_retire(filtered, count);
    else
        reserve_for_writing(filtered, count);
    filtered.resize(count);
}

// compute_update from the read on, the taps designed.
void read_and_smooth(InputFile& file, const char* path, UpdateComputation& run,
                     std::int32_t taps, std::int32_t error_limit, ReadObserver* observer)
{
    const auto tap_count = static_cast<std::size_t>(taps);
    // With room for the padding left at the read, padding moves the values
    // once, in place.
    if (read_power_deltas(file, path, run.padded, 2 * tap_count, observer))
        smooth_and_sum(run, taps, error_limit);
}

// Starts the reservation that, beside the read, forecasts the update and,
// where the first values of the table already pass the limit, makes the
// update file, unnamed, and sets its room aside.  Should the run end
// without an update after all, the file goes with its descriptor, never
// seen.
void prepare_update(const InputFile& calibration, const char* update_path,
                    const FloatSeries& taps, std::int32_t error_limit,
                    std::optional<StagedFile>& update,
                    std::optional<UpdateReservation>& reservation)
{
    // Without a processor for the reservation, the file would be made early
    // for nothing.
    if (!AsideThread::processor_free())
        return;
    reservation.emplace(UpdatePlan{&calibration, update_path, &taps, error_limit, &update});
    if (!reservation->start(threading_policy.get().create_thread))
        reservation.reset();
}

// The update file for a run whose update is due, made from the calibration
// file it was read from; the status of the run.
int write_update(const InputFile& calibration, const char* update_path, UpdateComputation& run,
                 std::optional<LineLayout>& layout, std::optional<UpdateReservation>& reservation,
                 std::optional<StagedFile>& update)
{
    // The writer needs only the filtered series: the padded one is given
    // back first, so that the copy's buffers take its place.
    FloatSeries().swap(run.padded);
    const bool measured = layout && layout->finish(calibration.descriptor());
    if (reservation)
        reservation->finish();
    return write_power_deltas(calibration, update_path, run.output_offset, run.filtered,
                              measured ? &*layout : nullptr, update ? &*update : nullptr)
               ? EX_OK
               : EX_IOERR;
}

}  // namespace

UpdateComputation compute_update(const char* path, std::int32_t taps, float cutoff,
                                 std::int32_t error_limit)
{
    InputFile file(path);
    return compute_update(file, path, taps, cutoff, error_limit);
}

UpdateComputation compute_update(InputFile& file, const char* path, std::int32_t taps,
                                 float cutoff, std::int32_t error_limit, ReadObserver* observer)
{
    UpdateComputation run;
    design_lowpass_taps(taps, cutoff, run.taps);
    read_and_smooth(file, path, run, taps, error_limit, observer);
    return run;
}

void smooth_and_sum(UpdateComputation& run, std::int32_t taps, std::int32_t error_limit)
{
    smooth_and_sum(run, taps, error_limit, nullptr);
}

void smooth_and_sum(UpdateComputation& run, std::int32_t taps, std::int32_t error_limit,
                    const FirScratch* scratch)
{
    const auto tap_count = static_cast<std::size_t>(taps);
    run.value_count = run.padded.size();

    edge_padding(run.padded, tap_count);
    grow_for_filter(run.filtered, run.padded.size(), tap_count);
    // The kernels' scratch, from the heap where a small stack cannot hold it.
    const FirScratch own_scratch =
        scratch == nullptr ? fir_scratch_for(run.padded.size(), tap_count) : FirScratch();
    fir_filter(run.taps, run.padded, run.filtered, scratch == nullptr ? own_scratch : *scratch);

    // The window starts past the padding and the filter's delay of half the
    // taps, and is as long as the calibration table.
    run.output_offset = taps + taps / 2;
    run.error_summation = error_summation(run.padded, run.filtered,
                                          static_cast<std::size_t>(run.output_offset),
                                          run.value_count);
    log_line(LOG_INFO, "Error Summation %f", static_cast<double>(run.error_summation));

    // Not-a-number never exceeds the limit, so it never leads to an update.
    run.update_due = run.error_summation > static_cast<float>(error_limit);
}

int run_update(std::int32_t taps, float cutoff, std::int32_t error_limit)
{
    return run_update_at(cal_file_path, updated_cal_path, taps, cutoff, error_limit);
}

int run_update_at(const char* calibration_path, const char* update_path, std::int32_t taps,
                  float cutoff, std::int32_t error_limit)
{
    // Taken first and given back last: a run that starts while another
    // runs reads and writes only once that one is done, so the update file
    // is always what the last run to end left.  Without it the run goes on
    // as runs always did.
    const UpdateLock lock(update_path);
    // The reader, the filter and the writer share one set of threads, all
    // of them ended and joined on the way out, so that nothing of the run
    // outlives it.
    const WorkerPool pool;
    // Opened once, for the read and for the copy.
    InputFile calibration(calibration_path);
    // Where the copy would be spread over threads, it measures the file's
    // lines from what the read reads, and so reads the file only once more.
    std::optional<LineLayout> layout;
    if (calibration.is_open())
        prepare_layout(calibration.size_at_open(), layout);
    UpdateComputation run;
    design_lowpass_taps(taps, cutoff, run.taps);
    // Only a table read on threads is worth a forecast.  Made after the
    // file it fills and the taps it forecasts with, the reservation ends
    // before them.
    std::optional<StagedFile> update;
    std::optional<UpdateReservation> reservation;
    if (layout)
        prepare_update(calibration, update_path, run.taps, error_limit, update, reservation);
    read_and_smooth(calibration, calibration_path, run, taps, error_limit,
                    layout ? &*layout : nullptr);
    const int status =
        run.update_due ? write_update(calibration, update_path, run, layout, reservation, update)
                       : EX_OK;
    // Done with threads: they end while the run gives back its memory, and
    // the pool's end finds them gone instead of waiting for each in turn.
    let_helper_threads_go();
    return status;
}

}  // namespace veltrim
