#pragma once
// The conversions promise results rounded to the working precision after every product and sum:
// refuse to build where the compiler would evaluate in a wider type or relax IEEE arithmetic.
// (Contraction into fused multiply-add is switched off by the build: -ffp-contract=off.)
#include <cfloat>
#include <limits>

static_assert(FLT_EVAL_METHOD == 0, "float and double operations must round to their own type");
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);
static_assert(sizeof(long long) == 8);
#if defined(__FAST_MATH__)
#error "signal conditioning must not be built with -ffast-math"
#endif
