#include "filter/fir_threads.hpp"

#include <atomic>

namespace veltrim {
namespace {

// Outputs are handed out in pieces of a multiple of this many, so that
// every piece but the last fills the kernels' widest blocks.
constexpr std::size_t piece_alignment = 256;

// Pieces per thread: small enough that a thread the system leaves waiting
// holds up little, as the others take the pieces it has not begun.
constexpr std::size_t pieces_per_thread = 8;

// What the threads of one call share.  Each takes the next piece not yet
// taken until none is left, the calling thread too; a thread that never
// starts simply takes none.
struct SharedWork {
    FirKernel kernel;
    const FirSpan* span;
    const FirScratch* scratch;
    std::size_t output_count;
    std::size_t piece;
    std::atomic<std::size_t> next_begin;
    std::atomic<std::size_t> next_slot;
};

void take_pieces(void* shared)
{
    SharedWork& work = *static_cast<SharedWork*>(shared);
    // Each thread its own slot of the scratch; one found without goes
    // without, with the same bits.
    FirSpan span = *work.span;
    if (work.scratch != nullptr)
        span.scratch = work.scratch->slot(work.next_slot.fetch_add(1, std::memory_order_relaxed));
    for (;;) {
        const std::size_t begin = work.next_begin.fetch_add(work.piece, std::memory_order_relaxed);
        if (begin >= work.output_count)
            return;
        const std::size_t left = work.output_count - begin;
        work.kernel(span, begin, begin + (left < work.piece ? left : work.piece));
    }
}

// Threads to use besides the calling one.
std::size_t helper_count(std::size_t macs)
{
    const FilterThreading& threading = threading_policy.get().filter;
    std::size_t per_thread = threading.min_macs_per_thread;
    std::size_t most_helpers = max_worker_helpers;
    if (macs < threading.min_threaded_macs) {
        const std::size_t running = running_pool_helpers();
        if (running == 0 || macs < threading.min_pooled_macs)
            return 0;
        per_thread = threading.min_macs_per_pooled_thread;
        most_helpers = running;
    }
    std::size_t threads = per_thread == 0 ? max_worker_helpers + 1 : macs / per_thread;
    const std::size_t processors = usable_processors();
    if (threads > processors)
        threads = processors;
    if (threading.most_threads != 0 && threads > threading.most_threads)
        threads = threading.most_threads;
    if (threads > max_worker_helpers + 1)
        threads = max_worker_helpers + 1;
    const std::size_t helpers = threads <= 1 ? 0 : threads - 1;
    return helpers < most_helpers ? helpers : most_helpers;
}

}  // namespace

std::size_t fir_thread_count(std::size_t output_count, std::size_t tap_count)
{
    return helper_count(output_count * tap_count) + 1;
}

void run_fir_kernel(FirKernel kernel, const FirSpan& span, std::size_t output_count,
                    const FirScratch* scratch)
{
    const std::size_t helpers = helper_count(output_count * span.tap_count);
    if (helpers == 0) {
        FirSpan own = span;
        if (scratch != nullptr)
            own.scratch = scratch->slot(0);
        kernel(own, 0, output_count);
        return;
    }

    std::size_t piece = output_count / ((helpers + 1) * pieces_per_thread);
    piece = (piece / piece_alignment + 1) * piece_alignment;
    SharedWork work{kernel, &span, scratch, output_count, piece, {0}, {0}};
    run_on_threads(helpers, take_pieces, &work, threading_policy.get().create_thread);
}

}  // namespace veltrim
