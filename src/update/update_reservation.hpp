#pragma once

// The update, below veltrim's driver: the update file's room, set aside
// while the calibration file is still read.

#include <atomic>
#include <cstdint>
#include <optional>

#include "common/float_series.hpp"
#include "staging/staged_file.hpp"
#include "threads/worker_threads.hpp"

namespace veltrim {

class InputFile;

// What a reservation forecasts before it makes the update file: the run's
// calibration file, opened, its taps and its limit, and where the file it
// makes goes.
struct UpdatePlan {
    const InputFile* calibration;
    const char* update_path;
    const FloatSeries* taps;
    std::int32_t error_limit;
    // Made by the reservation's thread, unnamed, where the forecast finds
    // an update likely; to be looked at only once finish() has returned.
    std::optional<StagedFile>* update;
};

// Sets aside room for the first `update_bytes` of `update` on a thread
// beside the run (an AsideThread), from start() until finish(): while the
// table is read, padded, filtered and summed.  On tmpfs, finding the pages
// is most of the cost of a write, and one file's pages are found one call
// at a time; found meanwhile, they cost the copy nothing.
//
// The thread first readies the log for the run's first line (prepare_log),
// which then need not wait for its connection.  Given a plan, it then
// forecasts the update (forecast_update) while the table is read, and
// where an update is likely makes the update file, unnamed, and sets its
// room aside; where not, it makes nothing.
//
// The room is set aside a turn at a time, so that finish() waits for no
// more than a turn, or the forecast: the writes find whatever room is
// still missing.  Where the file system declines, nothing more is asked of
// it.
class UpdateReservation {
public:
    UpdateReservation(StagedFile& update, std::uint64_t update_bytes);
    explicit UpdateReservation(const UpdatePlan& plan);
    UpdateReservation(const UpdateReservation&) = delete;
    UpdateReservation& operator=(const UpdateReservation&) = delete;
    ~UpdateReservation() { finish(); }

    // Starts the reservation's thread with `create`; false where no thread
    // is to be had beside the run's (see AsideThread).
    [[nodiscard]] bool start(CreateThread create);

    // Stops the reservation after the turn under way and waits for it;
    // before the update file is written to, or given up.  A run short of
    // memory may have stopped it already (retire_helper_threads()).
    void finish();

    // The room set aside; for tests, after finish().
    [[nodiscard]] std::uint64_t reserved() const { return reserved_; }

private:
    static void reserve_in_turns(void* reservation);
    static void stop(void* reservation);
    // The plan's forecast and, where it finds an update likely, the file;
    // false where there is no room to set aside.
    bool make_update();

    UpdatePlan plan_{};
    StagedFile* update_ = nullptr;
    std::uint64_t update_bytes_ = 0;
    std::atomic<bool> stopping_{false};
    // Written by the reservation's thread alone, read after it is joined.
    std::uint64_t reserved_ = 0;
    AsideThread thread_;
};

}  // namespace veltrim
