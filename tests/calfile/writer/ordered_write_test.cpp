// The copy's ordered writer on its own: pieces copied on several threads,
// written out once each and in order, and a failure that ends every thread.

#include "calfile/writer/ordered_write.hpp"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>

#include "staging/staged_file.hpp"
#include "support/failing_system_calls.hpp"
#include "support/temp_dir.hpp"

namespace veltrim {
namespace {

// Piece p's text: its number and a run of letters, 1 to 13 bytes of them,
// so that pieces differ in length and a piece out of place shows.
std::string piece_text(std::size_t piece)
{
    return std::to_string(piece) + ':' +
           std::string(piece % 13 + 1, static_cast<char>('a' + piece % 26)) + '\n';
}

std::string all_pieces(std::size_t count)
{
    std::string text;
    for (std::size_t p = 0; p < count; ++p)
        text += piece_text(p);
    return text;
}

constexpr std::size_t slot_bytes = 64;
constexpr std::size_t most_pieces = 300;

// What the copiers did: how often each piece was copied, and the piece
// that is to fail (none when it is most_pieces).
struct Copies {
    mutable std::atomic<int> times[most_pieces];
    std::size_t failing = most_pieces;
};

std::size_t copy_piece(const void* source, std::size_t piece, char* slot)
{
    const Copies& copies = *static_cast<const Copies*>(source);
    copies.times[piece].fetch_add(1, std::memory_order_relaxed);
    // Every few pieces the copier stands aside for a while, so that the
    // writer and the copiers meet in every order: slots full, the writer
    // waiting for a piece taken but not yet copied, copiers waiting for room.
    for (std::size_t i = 0; i < piece % 5; ++i)
        sched_yield();
    if (piece == copies.failing)
        return piece_failed;
    const std::string text = piece_text(piece);
    text.copy(slot, text.size());
    return text.size();
}

struct Shape {
    std::size_t count;
    std::size_t threads;
    std::size_t ahead;
};

std::string describe(const Shape& shape)
{
    return std::to_string(shape.count) + " pieces, " + std::to_string(shape.threads) +
           " threads, " + std::to_string(shape.ahead) + " ahead";
}

const Shape shapes[] = {
    {1, 1, 1},   {1, 4, 3},   {2, 2, 1},   {5, 3, 2},    {7, 8, 6},    {64, 2, 1},
    {64, 4, 2},  {64, 4, 6},  {64, 5, 64}, {257, 3, 3},  {257, 4, 6},  {257, 8, 11},
    {300, 2, 5}, {300, 7, 4}, {300, 4, 9}, {300, 16, 18},
};

TEST(OrderedWrite, EveryPieceIsCopiedOnceAndWrittenInOrder)
{
    for (const Shape& shape : shapes) {
        for (int round = 0; round < 4; ++round) {
            const test::TempDir directory;
            const std::string target = directory.path("update.xml");
            Copies copies;
            for (auto& times : copies.times)
                times.store(0);
            StagedFile update(target.c_str());
            ASSERT_TRUE(update.is_open());
            const OrderedPieces pieces{shape.count, shape.threads, shape.ahead,
                                       slot_bytes,  copy_piece,    &copies};
            ASSERT_EQ(write_in_order(pieces, update, pthread_create), OrderedWrite::done)
                << describe(shape);
            ASSERT_TRUE(update.commit());
            EXPECT_EQ(test::read_file(target), all_pieces(shape.count)) << describe(shape);
            for (std::size_t p = 0; p < most_pieces; ++p)
                ASSERT_EQ(copies.times[p].load(), p < shape.count ? 1 : 0)
                    << "piece " << p << ", " << describe(shape);
        }
    }
}

TEST(OrderedWrite, FailedPieceEndsEveryThreadWithinTheSlotsAhead)
{
    for (const Shape& shape : shapes) {
        for (const std::size_t failing : {std::size_t{0}, shape.count / 2, shape.count - 1}) {
            const test::TempDir directory;
            const std::string target = directory.path("update.xml");
            Copies copies;
            for (auto& times : copies.times)
                times.store(0);
            copies.failing = failing;
            StagedFile update(target.c_str());
            ASSERT_TRUE(update.is_open());
            const OrderedPieces pieces{shape.count, shape.threads, shape.ahead,
                                       slot_bytes,  copy_piece,    &copies};
            EXPECT_EQ(write_in_order(pieces, update, pthread_create), OrderedWrite::failed)
                << "piece " << failing << " failing, " << describe(shape);
            // No piece is taken once its slot would be that of a piece not
            // yet written: nothing lies beyond the failed piece's slots.
            for (std::size_t p = failing + shape.ahead; p < most_pieces; ++p)
                ASSERT_EQ(copies.times[p].load(), 0)
                    << "piece " << p << " copied, piece " << failing << " failing, "
                    << describe(shape);
            update.abandon();
        }
    }
}

TEST(OrderedWrite, FailedWriteEndsEveryThread)
{
    // Pieces at least as large as the staged file's buffer go out as they
    // are, so each write of a piece is a write(2), and the third fails.
    const std::size_t large = std::size_t{64} * 1024;
    struct LargeCopies {
        static std::size_t copy(const void*, std::size_t piece, char* slot)
        {
            std::fill(slot, slot + large, static_cast<char>('a' + piece % 26));
            return large;
        }
    };
    for (const std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
        const test::TempDir directory;
        const std::string target = directory.path("update.xml");
        test::write_file(target, "old");
        StagedFile update(target.c_str());
        ASSERT_TRUE(update.is_open());
        const test::FailingSystemCalls full_disk({test::Call::write, ENOSPC, 2});
        const OrderedPieces pieces{40, threads, 3, large, LargeCopies::copy, nullptr};
        EXPECT_EQ(write_in_order(pieces, update, pthread_create), OrderedWrite::failed)
            << threads << " threads";
        EXPECT_EQ(full_disk.calls_made(), 3) << threads << " threads";
        update.abandon();
    }
}

}  // namespace
}  // namespace veltrim
