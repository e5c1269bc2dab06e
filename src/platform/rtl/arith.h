// The arithmetic conventions: extended precision (a 64-bit significand) with
// rounding to nearest, ties to even; truncation; the platform's
// floating-point failures. Every formula of the component calls these by name.
#pragma once

#include <cstdint>

namespace px {

using Extended = long double;
static_assert(sizeof(long double) >= 10, "long double carries a 64-bit significand on x86");

// Round to nearest, ties to even (the FPU's default mode).
int64_t RoundEven(Extended x);
// Drop the fraction, toward zero.
int64_t Truncate(Extended x);
// Round halves away from zero: 0.5 gives 1, 2.5 gives 3, -1.5 gives -2.
// Defined for |x| below 2^31.
int32_t RoundHalfAway(double x);

// Stored through memory, so that the value is rounded to single or double
// precision even where the FPU keeps wider intermediates (x87).
float StoreSingle(Extended x);
double StoreDouble(Extended x);

// Division with the platform's failures: x / 0 fails with "Floating point
// division by zero", 0 / 0 with "Invalid floating point operation".
Extended Divide(Extended x, Extended y);

// Sets the x87 unit to a 64-bit significand and rounding to nearest, and the
// SSE unit to rounding to nearest with denormals kept, for the duration of one
// call from the host, and gives the host back its control words. A host may
// have left the x87 unit at 53 bits, or either unit in another rounding mode.
class FpuScope {
public:
    FpuScope();
    ~FpuScope();
    FpuScope(const FpuScope&) = delete;
    FpuScope& operator=(const FpuScope&) = delete;

private:
    uint16_t saved_;
    uint32_t savedSse_;
};

}  // namespace px
