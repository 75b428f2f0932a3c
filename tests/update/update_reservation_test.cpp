#include "update/update_reservation.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "common/seam.hpp"
#include "common/system_calls.hpp"
#include "staging/staged_file.hpp"
#include "support/forced_threading.hpp"
#include "support/temp_dir.hpp"
#include "threads/worker_threads.hpp"

namespace veltrim {
namespace {

constexpr std::uint64_t turn = std::uint64_t{512} * 1024;

// Notes every fallocate(2) call, and refuses them where asked, for as long
// as the object lives.  The calls come from the reservation's own thread.
class FallocateNoted {
public:
    explicit FallocateNoted(bool refuse) : in_force_(system_call_table, noting_calls(refuse)) {}
    FallocateNoted(const FallocateNoted&) = delete;
    FallocateNoted& operator=(const FallocateNoted&) = delete;
    ~FallocateNoted() = default;

    static inline std::atomic<int> calls{0};
    // Where the room asked for so far ends; 0 once a call asked for room
    // that does not follow on from it.
    static inline std::atomic<std::uint64_t> end{0};

    static void wait_for_calls(int count)
    {
        while (calls.load() < count)
            sched_yield();
    }

private:
    static SystemCalls noting_calls(bool refuse)
    {
        calls = 0;
        end = 0;
        refusing = refuse;
        SystemCalls table = system_calls();
        beneath = table.fallocate;
        table.fallocate = noting_fallocate;
        return table;
    }

    static int noting_fallocate(int fd, int mode, off_t offset, off_t length)
    {
        const auto from = static_cast<std::uint64_t>(offset);
        const std::uint64_t expected = end.load();
        end = from == expected ? from + static_cast<std::uint64_t>(length) : 0;
        if (refusing.load()) {
            calls.fetch_add(1);
            errno = EOPNOTSUPP;
            return -1;
        }
        const int result = beneath(fd, mode, offset, length);
        calls.fetch_add(1);
        return result;
    }

    static inline std::atomic<bool> refusing{false};
    static inline int (*beneath)(int, int, off_t, off_t) = nullptr;
    ScopedOverride<SystemCalls> in_force_;
};

class Reservation : public testing::Test {
protected:
    void SetUp() override
    {
        if (usable_processors() < 3)
            GTEST_SKIP() << "fewer than three processors: no thread is set aside";
        ASSERT_TRUE(staged_.is_open());
    }

    test::TempDir directory_;
    const std::string target_ = directory_.path("update.xml");
    StagedFile staged_{target_.c_str()};
};

// Left to run, it sets aside all the room in turns, each following on from
// the last; the commit then cuts the file back to what was written.
TEST_F(Reservation, SetsAsideAllTheRoomInTurnsOneAfterAnother)
{
    const std::uint64_t room = 6 * turn + 1000;
    const FallocateNoted noted(false);
    {
        UpdateReservation reservation(staged_, room);
        ASSERT_TRUE(reservation.start(pthread_create));
        FallocateNoted::wait_for_calls(7);
        reservation.finish();
        EXPECT_EQ(reservation.reserved(), room);
    }
    EXPECT_EQ(FallocateNoted::calls.load(), 7);
    EXPECT_EQ(FallocateNoted::end.load(), room);
    ASSERT_TRUE(staged_.write("abc\n", 4));
    ASSERT_TRUE(staged_.commit());
    EXPECT_EQ(test::read_file(target_), "abc\n");
}

// A refusal ends the reservation at once; finish() stops one under way
// after its turn, and nothing is asked for after it.
TEST_F(Reservation, EndsAtARefusalAndStopsWhenFinished)
{
    {
        const FallocateNoted noted(true);
        UpdateReservation reservation(staged_, 100 * turn);
        ASSERT_TRUE(reservation.start(pthread_create));
        FallocateNoted::wait_for_calls(1);
        reservation.finish();
        EXPECT_EQ(reservation.reserved(), 0U);
        EXPECT_EQ(FallocateNoted::calls.load(), 1);
    }
    const FallocateNoted noted(false);
    UpdateReservation reservation(staged_, 100 * turn);
    ASSERT_TRUE(reservation.start(pthread_create));
    reservation.finish();
    const int calls = FallocateNoted::calls.load();
    // As many whole turns as were taken before the stop, however many.
    EXPECT_EQ(reservation.reserved(), static_cast<std::uint64_t>(calls) * turn);
    reservation.finish();
    EXPECT_EQ(FallocateNoted::calls.load(), calls);
}

TEST_F(Reservation, WithoutAThreadNothingIsSetAside)
{
    const FallocateNoted noted(false);
    UpdateReservation reservation(staged_, 4 * turn);
    EXPECT_FALSE(reservation.start(test::refuse_thread));
    reservation.finish();
    EXPECT_EQ(reservation.reserved(), 0U);
    EXPECT_EQ(FallocateNoted::calls.load(), 0);
}

}  // namespace
}  // namespace veltrim
