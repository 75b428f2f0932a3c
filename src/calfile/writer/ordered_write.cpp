#include "calfile/writer/ordered_write.hpp"

#include <pthread.h>

#include <memory>

#include "common/nothrow_array.hpp"

// The pieces are copied into `ahead` slots, piece p into slot p % ahead,
// and written out from them in order by the thread that called
// write_in_order (the writer); every thread, the writer too, may copy.
//
//     pieces:  0 1 2 3 | 4 5 6 7 8 | 9 10 ...
//              written | copied or | not yet
//                      | in a copy | taken
//                      ^           ^
//              next_written     next_take <= next_written + ahead
//
// One mutex guards every field of Order.  A thread copies or writes with
// it released, on a slot no other thread touches then: the slot of piece
// p belongs to the thread that took p (next_take++) until it marks it
// ready, then to the writer until it has written it out and moved
// next_written on, which frees the slot for piece p + ahead.
//
// The writer holds the others up, so it only copies the piece it is about
// to write when no one has taken it; else it sleeps on `copied` until a
// copy is marked ready.  A copier takes the next piece while a slot is
// free, else sleeps on `written` until one is written out.  Each side
// signals the other only when it is asleep there (waiting_for_copy,
// waiting_for_room): a wake-up costs far more than the check.  A failure,
// on either side, is broadcast: every thread then leaves.
//
// The writer is what the whole copy waits on, and every wake-up it sends
// is a system call on its path.  So it does not wake a copier for each
// slot it frees: it wakes them all at once when half the slots are free
// (or as many as there are pieces left to take), and before it sleeps
// itself if any slot is free.  The copiers, being faster, have the freed
// slots filled again while the writer writes out the other half.

namespace veltrim {
namespace {

struct Slot {
    std::unique_ptr<char[]> data;
    std::size_t length;
    bool ready;
};

struct Order {
    const OrderedPieces* pieces;
    Slot* slots;
    StagedFile* out;
    pthread_t writer;
    pthread_mutex_t lock;
    pthread_cond_t copied;
    pthread_cond_t written;
    std::size_t next_take;
    std::size_t next_written;
    std::size_t waiting_for_room;
    bool waiting_for_copy;
    bool failed;
};

// Copies piece `piece` into its slot, with the lock held on entry and exit.
void copy_one(Order& order, std::size_t piece)
{
    Slot& slot = order.slots[piece % order.pieces->ahead];
    pthread_mutex_unlock(&order.lock);
    const std::size_t length =
        order.pieces->copy_piece(order.pieces->source, piece, slot.data.get());
    pthread_mutex_lock(&order.lock);
    if (length == piece_failed) {
        order.failed = true;
    } else {
        slot.length = length;
        slot.ready = true;
    }
    if (order.waiting_for_copy)
        pthread_cond_signal(&order.copied);
    if (order.failed && order.waiting_for_room > 0)
        pthread_cond_broadcast(&order.written);
}

[[nodiscard]] bool may_take(const Order& order)
{
    return order.next_take < order.pieces->count &&
           order.next_take < order.next_written + order.pieces->ahead;
}

// Whether the copiers asleep for room are worth waking, the writer having
// just freed a slot: half the slots are free to take, or every piece left.
[[nodiscard]] bool worth_waking_copiers(const Order& order)
{
    const std::size_t count = order.pieces->count;
    const std::size_t ahead = order.pieces->ahead;
    const std::size_t limit =
        order.next_written + ahead < count ? order.next_written + ahead : count;
    if (order.waiting_for_room == 0 || limit <= order.next_take)
        return false;
    const std::size_t free = limit - order.next_take;
    const std::size_t left = count - order.next_take;
    const std::size_t half = (ahead + 1) / 2;
    return free >= (half < left ? half : left);
}

// Writes out the next piece, copied and ready, with the lock held on entry
// and exit.
void write_one(Order& order, Slot& slot)
{
    slot.ready = false;
    pthread_mutex_unlock(&order.lock);
    const bool written = order.out->write(slot.data.get(), slot.length);
    pthread_mutex_lock(&order.lock);
    order.failed = order.failed || !written;
    ++order.next_written;
    if (order.failed ? order.waiting_for_room > 0 : worth_waking_copiers(order))
        pthread_cond_broadcast(&order.written);
}

void take_part(void* argument)
{
    Order& order = *static_cast<Order*>(argument);
    const std::size_t count = order.pieces->count;
    const bool writes = pthread_equal(pthread_self(), order.writer) != 0;
    pthread_mutex_lock(&order.lock);
    while (!order.failed) {
        if (writes) {
            if (order.next_written == count)
                break;
            Slot& slot = order.slots[order.next_written % order.pieces->ahead];
            if (slot.ready) {
                write_one(order, slot);
                continue;
            }
        } else if (order.next_take == count) {
            break;
        }
        if (writes ? order.next_take == order.next_written && order.next_take < count
                   : may_take(order)) {
            copy_one(order, order.next_take++);
            continue;
        }
        if (writes) {
            if (order.waiting_for_room > 0 && may_take(order))
                pthread_cond_broadcast(&order.written);
            order.waiting_for_copy = true;
            pthread_cond_wait(&order.copied, &order.lock);
            order.waiting_for_copy = false;
        } else {
            ++order.waiting_for_room;
            pthread_cond_wait(&order.written, &order.lock);
            --order.waiting_for_room;
        }
    }
    // Whoever still waits for room finds none left to take, or the failure.
    if (writes)
        pthread_cond_broadcast(&order.written);
    pthread_mutex_unlock(&order.lock);
}

}  // namespace

OrderedWrite write_in_order(const OrderedPieces& pieces, StagedFile& out, CreateThread create)
{
    const std::unique_ptr<Slot[]> slots = new_zeroed_array<Slot>(pieces.ahead);
    if (slots == nullptr)
        return OrderedWrite::short_of_memory;
    for (std::size_t i = 0; i < pieces.ahead; ++i) {
        slots[i].data = new_buffer(pieces.slot_bytes);
        if (slots[i].data == nullptr)
            return OrderedWrite::short_of_memory;
    }

    Order order{&pieces,
                slots.get(),
                &out,
                pthread_self(),
                PTHREAD_MUTEX_INITIALIZER,
                PTHREAD_COND_INITIALIZER,
                PTHREAD_COND_INITIALIZER,
                0,
                0,
                0,
                false,
                false};
    run_on_threads(pieces.threads == 0 ? 0 : pieces.threads - 1, take_part, &order, create);
    pthread_cond_destroy(&order.written);
    pthread_cond_destroy(&order.copied);
    pthread_mutex_destroy(&order.lock);
    return order.failed ? OrderedWrite::failed : OrderedWrite::done;
}

}  // namespace veltrim
