#include "filter/fir_threads.hpp"

#include <sched.h>

#include <array>

namespace veltrim {
namespace {

// Threads are worth their start (some tens of microseconds each) only when a
// part takes a few milliseconds: at 20 G multiply-adds a second, 64 M take
// about 3 ms.  A device table of a few thousand values with 1000 taps is
// under 10 M and never starts a thread.
constexpr FirThreading default_threading = {
    64'000'000,
    16'000'000,
    pthread_create,
};

FirThreading threading_in_force = default_threading;

// More parts than this are never made, whatever the processor count.
constexpr std::size_t max_parts = 64;

// Part boundaries fall on multiples of this, so that every part but the
// last fills the kernels' widest blocks.
constexpr std::size_t part_alignment = 256;

struct FirPart {
    FirKernel kernel;
    const FirSpan* span;
    std::size_t begin;
    std::size_t end;
};

void run_part(const FirPart& part)
{
    part.kernel(*part.span, part.begin, part.end);
}

void* run_part_on_thread(void* part)
{
    run_part(*static_cast<const FirPart*>(part));
    return nullptr;
}

std::size_t part_count(std::size_t macs)
{
    const FirThreading& threading = fir_threading();
    if (macs < threading.min_threaded_macs)
        return 1;
    std::size_t parts = threading.min_macs_per_thread == 0
                            ? max_parts
                            : macs / threading.min_macs_per_thread;
    const std::size_t processors = usable_processors();
    if (parts > processors)
        parts = processors;
    if (parts > max_parts)
        parts = max_parts;
    return parts < 1 ? 1 : parts;
}

}  // namespace

const FirThreading& fir_threading()
{
    return threading_in_force;
}

const FirThreading& default_fir_threading()
{
    return default_threading;
}

FirThreading replace_fir_threading(const FirThreading& threading)
{
    const FirThreading replaced = threading_in_force;
    threading_in_force = threading;
    return replaced;
}

std::size_t usable_processors()
{
    cpu_set_t processors;
    CPU_ZERO(&processors);
    if (sched_getaffinity(0, sizeof processors, &processors) != 0)
        return 1;
    const int count = CPU_COUNT(&processors);
    return count < 1 ? 1 : static_cast<std::size_t>(count);
}

void run_fir_kernel(FirKernel kernel, const FirSpan& span, std::size_t output_count)
{
    const std::size_t parts = part_count(output_count * span.tap_count);
    if (parts <= 1) {
        kernel(span, 0, output_count);
        return;
    }

    std::size_t share = (output_count + parts - 1) / parts;
    share = (share + part_alignment - 1) / part_alignment * part_alignment;

    // Part 0 is the calling thread's; the others go to threads where they
    // can be started and stay with the calling thread where not.
    std::array<FirPart, max_parts> work;
    std::array<pthread_t, max_parts> threads;
    std::array<bool, max_parts> started{};
    std::size_t made = 0;
    for (std::size_t begin = 0; begin < output_count && made < parts; begin += share) {
        const std::size_t end = output_count - begin > share ? begin + share : output_count;
        work[made] = FirPart{kernel, &span, begin, end};
        ++made;
    }
    for (std::size_t p = 1; p < made; ++p)
        started[p] = fir_threading().create_thread(&threads[p], nullptr, run_part_on_thread,
                                                   &work[p]) == 0;
    run_part(work[0]);
    for (std::size_t p = 1; p < made; ++p) {
        if (!started[p])
            run_part(work[p]);
    }
    // Joining a thread this call started and has not joined cannot fail.
    for (std::size_t p = 1; p < made; ++p) {
        if (started[p])
            pthread_join(threads[p], nullptr);
    }
}

}  // namespace veltrim
