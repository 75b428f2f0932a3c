#pragma once

// The update, below veltrim's driver: the update file's room, set aside
// while the calibration file is still read.

#include <atomic>
#include <cstdint>

#include "threads/worker_threads.hpp"

namespace veltrim {

class StagedFile;

// Sets aside room for the first `update_bytes` of `update` on a thread
// beside the run (an AsideThread), from start() until finish(): while the
// table is read, padded, filtered and summed.  On tmpfs, finding the pages
// is most of the cost of a write, and one file's pages are found one call
// at a time; found meanwhile, they cost the copy nothing.
//
// The thread first readies the log for the run's first line (prepare_log),
// which then need not wait for its connection.
//
// The room is set aside a turn at a time, so that finish() waits for no
// more than a turn: the writes find whatever room is still missing.  Where
// the file system declines, nothing more is asked of it.
class UpdateReservation {
public:
    UpdateReservation(StagedFile& update, std::uint64_t update_bytes);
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

    StagedFile& update_;
    std::uint64_t update_bytes_;
    std::atomic<bool> stopping_{false};
    // Written by the reservation's thread alone, read after it is joined.
    std::uint64_t reserved_ = 0;
    AsideThread thread_;
};

}  // namespace veltrim
