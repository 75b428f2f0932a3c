#pragma once

// Whether this test program, and so the tool built with it, runs under
// AddressSanitizer.  GCC says so with __SANITIZE_ADDRESS__, clang only
// through __has_feature.

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELTRIM_CLANG_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef VELTRIM_CLANG_ADDRESS_SANITIZER
#define VELTRIM_CLANG_ADDRESS_SANITIZER 0
#endif

namespace veltrim::test {

#if defined(__SANITIZE_ADDRESS__) || VELTRIM_CLANG_ADDRESS_SANITIZER
inline constexpr bool built_with_address_sanitizer = true;
#else
inline constexpr bool built_with_address_sanitizer = false;
#endif

// Why a test that limits the tool's address space cannot run here.
inline constexpr char address_sanitizer_needs_address_space[] =
    "AddressSanitizer reserves terabytes of shadow memory at start-up, so no tool built "
    "with it runs under a 40 MiB address-space limit";

}  // namespace veltrim::test
