#pragma once

// Every computed value of the tool is specified bit for bit in IEEE-754
// single or double precision, each operation rounded to its own format.
// Refuse to build where that cannot hold.

#include <cfloat>

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "float and double must be evaluated in their own formats (FLT_EVAL_METHOD 0)"
#endif

#if defined(__FAST_MATH__)
#error "-ffast-math changes results; build without it"
#endif

#if defined(__FINITE_MATH_ONLY__) && __FINITE_MATH_ONLY__
#error "-ffinite-math-only changes results; build without it"
#endif

static_assert(sizeof(float) == 4 && FLT_MANT_DIG == 24 && FLT_RADIX == 2,
              "float must be IEEE-754 single precision");
static_assert(sizeof(double) == 8 && DBL_MANT_DIG == 53,
              "double must be IEEE-754 double precision");
