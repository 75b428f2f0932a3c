#include "update/update_reservation.hpp"

#include "common/log_line.hpp"
#include "staging/staged_file.hpp"

namespace veltrim {
namespace {

// Room set aside in one turn: about the longest finish() waits.
constexpr std::uint64_t reservation_turn = std::uint64_t{512} * 1024;

}  // namespace

UpdateReservation::UpdateReservation(StagedFile& update, std::uint64_t update_bytes)
    : update_(update), update_bytes_(update_bytes)
{
}

bool UpdateReservation::start(CreateThread create)
{
    return thread_.start(reserve_in_turns, stop, this, create);
}

void UpdateReservation::finish()
{
    thread_.stop_and_join();
}

void UpdateReservation::stop(void* reservation)
{
    static_cast<UpdateReservation*>(reservation)->stopping_.store(true, std::memory_order_relaxed);
}

void UpdateReservation::reserve_in_turns(void* reservation)
{
    UpdateReservation& self = *static_cast<UpdateReservation*>(reservation);
    // First what the run's first log line would wait for, a tenth of a
    // millisecond: well before the sum is logged, and before the room,
    // which finish() may cut short.
    prepare_log();
    while (self.reserved_ < self.update_bytes_ &&
           !self.stopping_.load(std::memory_order_relaxed)) {
        const std::uint64_t left = self.update_bytes_ - self.reserved_;
        const std::uint64_t goal =
            self.reserved_ + (left > reservation_turn ? reservation_turn : left);
        if (!self.update_.reserve(goal))
            return;
        self.reserved_ = goal;
    }
}

}  // namespace veltrim
