#include "update/update_reservation.hpp"

#include "calfile/input/input_file.hpp"
#include "calfile/writer/power_delta_writer.hpp"
#include "common/log_line.hpp"
#include "update/update_forecast.hpp"

namespace veltrim {
namespace {

// Room set aside in one turn: about the longest finish() waits.
constexpr std::uint64_t reservation_turn = std::uint64_t{512} * 1024;

}  // namespace

UpdateReservation::UpdateReservation(StagedFile& update, std::uint64_t update_bytes)
    : update_(&update), update_bytes_(update_bytes)
{
}

UpdateReservation::UpdateReservation(const UpdatePlan& plan) : plan_(plan) {}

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
    if (self.plan_.update != nullptr && !self.make_update())
        return;
    while (self.reserved_ < self.update_bytes_ &&
           !self.stopping_.load(std::memory_order_relaxed)) {
        const std::uint64_t left = self.update_bytes_ - self.reserved_;
        const std::uint64_t goal =
            self.reserved_ + (left > reservation_turn ? reservation_turn : left);
        if (!self.update_->reserve(goal))
            return;
        self.reserved_ = goal;
    }
}

bool UpdateReservation::make_update()
{
    const UpdatePlan& plan = plan_;
    const UpdateForecast forecast =
        forecast_update(*plan.calibration, *plan.taps, plan.error_limit);
    if (!forecast.update_likely || forecast.update_bytes == 0 ||
        stopping_.load(std::memory_order_relaxed))
        return false;
    std::optional<StagedFile>& update = *plan.update;
    update.emplace(plan.update_path, update_file_mode(*plan.calibration),
                   StagedFile::Naming::unnamed_only);
    if (!update->is_open()) {
        update.reset();
        return false;
    }
    update_ = &*update;
    update_bytes_ = forecast.update_bytes;
    return true;
}

}  // namespace veltrim
