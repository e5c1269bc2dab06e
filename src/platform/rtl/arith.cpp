#include "rtl/arith.h"

#include <cmath>

#include "rtl/failure.h"

namespace px {

int64_t RoundEven(Extended x) { return static_cast<int64_t>(std::nearbyintl(x)); }

int64_t Truncate(Extended x) { return static_cast<int64_t>(std::truncl(x)); }

int32_t RoundHalfAway(double x) {
    const double t = std::trunc(x);
    const double r = x - t;
    const int64_t whole = static_cast<int64_t>(t);
    if (r >= 0.5) return static_cast<int32_t>(whole + 1);
    if (r <= -0.5) return static_cast<int32_t>(whole - 1);
    return static_cast<int32_t>(whole);
}

float StoreSingle(Extended x) {
    volatile float stored = static_cast<float>(x);
    return stored;
}

double StoreDouble(Extended x) {
    volatile double stored = static_cast<double>(x);
    return stored;
}

Extended Divide(Extended x, Extended y) {
    if (y == 0) {
        if (x == 0 || std::isnan(x)) throw Failure("Invalid floating point operation");
        throw Failure("Floating point division by zero");
    }
    return x / y;
}

// Both builds run on x86: the control words are the x87 unit's own and the
// SSE unit's MXCSR (floats and doubles are computed there, and the compiler
// may compute a single-precision sum of extended operands as a float sum).
// MXCSR gets rounding to nearest with denormals kept (no flush to zero, no
// denormals as zero); its exception masks stay the host's, as the x87 ones do.
FpuScope::FpuScope() {
    uint16_t cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    saved_ = cw;
    // Precision control 11 (64-bit significand), rounding control 00 (nearest).
    cw = static_cast<uint16_t>((cw & ~0x0F00u) | 0x0300u);
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
    uint32_t csr;
    __asm__ __volatile__("stmxcsr %0" : "=m"(csr));
    savedSse_ = csr;
    // Flush to zero (bit 15), rounding control (bits 13-14), denormals are zero (bit 6).
    csr &= ~0xE040u;
    __asm__ __volatile__("ldmxcsr %0" : : "m"(csr));
}

FpuScope::~FpuScope() {
    uint16_t cw = saved_;
    __asm__ __volatile__("fldcw %0" : : "m"(cw));
    uint32_t csr = savedSse_;
    __asm__ __volatile__("ldmxcsr %0" : : "m"(csr));
}

}  // namespace px
