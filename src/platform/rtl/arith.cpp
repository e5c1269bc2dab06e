#include "rtl/arith.h"

#include <cmath>

#include "rtl/failure.h"

namespace px {

int64_t RoundEven(Extended x) { return static_cast<int64_t>(std::nearbyintl(x)); }

int64_t Truncate(Extended x) { return static_cast<int64_t>(std::truncl(x)); }

Extended Divide(Extended x, Extended y) {
    if (y == 0) {
        if (x == 0 || std::isnan(x)) throw Failure("Invalid floating point operation");
        throw Failure("Floating point division by zero");
    }
    return x / y;
}

// Both builds run on x86: the control word is the x87 unit's own.
FpuScope::FpuScope() {
    uint16_t cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    saved_ = cw;
    // Precision control 11 (64-bit significand), rounding control 00 (nearest).
    cw = static_cast<uint16_t>((cw & ~0x0F00u) | 0x0300u);
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
}

FpuScope::~FpuScope() {
    uint16_t cw = saved_;
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
}

}  // namespace px
