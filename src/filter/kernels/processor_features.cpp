#include "filter/kernels/processor_features.hpp"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

// GCC's __builtin_cpu_supports would do, but its data comes from a
// constructor in libgcc that reads a dozen cpuid leaves at every start of
// the tool, and under a hypervisor every cpuid is a trip out to it: for a
// device's table, the trips were 8 per cent of a whole run.  The kernels
// need leaves 1 and 7, and only once a filter runs.

namespace veltrim {

X86VectorFeatures read_x86_vector_features()
{
    X86VectorFeatures features;
#if defined(__x86_64__)
    unsigned int eax = 0;
    unsigned int ebx = 0;
    unsigned int ecx = 0;
    unsigned int edx = 0;
    __cpuid(0, eax, ebx, ecx, edx);
    const unsigned int highest_leaf = eax;
    if (highest_leaf < 7)
        return features;
    __cpuid(1, eax, ebx, ecx, edx);
    // Without OSXSAVE there is no XCR0 to read, and no vector state beyond
    // SSE that the operating system saves.
    if ((ecx & bit_OSXSAVE) == 0)
        return features;
    unsigned int xcr0 = 0;
    unsigned int xcr0_high = 0;
    // xgetbv of XCR0, spelled as bytes as libgcc spells it, for assemblers
    // that predate the mnemonic.
    __asm__(".byte 0x0f, 0x01, 0xd0" : "=a"(xcr0), "=d"(xcr0_high) : "c"(0));
    // SSE and AVX state; then also the opmask and both halves of the ZMM
    // registers.
    constexpr unsigned int ymm_state = 0x06;
    constexpr unsigned int zmm_state = 0xe6;
    __cpuid_count(7, 0, eax, ebx, ecx, edx);
    features.avx2 = (xcr0 & ymm_state) == ymm_state && (ebx & bit_AVX2) != 0;
    features.avx512f = (xcr0 & zmm_state) == zmm_state && (ebx & bit_AVX512F) != 0;
#endif
    return features;
}

}  // namespace veltrim
