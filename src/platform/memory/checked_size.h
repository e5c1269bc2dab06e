// Sizes computed from the fields of a file, which may hold anything: in 64
// bits, every step checked. A result that does not fit is kSizeOverflow, the
// largest value, which every later step keeps and every bound refuses, so
// that a check written `size > limit` refuses an overflow as well. A size
// that passed its bound fits in memory's size_t.
#pragma once

#include <cstdint>

namespace px {

constexpr uint64_t kSizeOverflow = UINT64_MAX;

constexpr uint64_t SizeAdd(uint64_t a, uint64_t b) {
    return a == kSizeOverflow || b == kSizeOverflow || a > kSizeOverflow - b ? kSizeOverflow : a + b;
}

constexpr uint64_t SizeMul(uint64_t a, uint64_t b) {
    if (a == kSizeOverflow || b == kSizeOverflow) return kSizeOverflow;
    return a != 0 && b > kSizeOverflow / a ? kSizeOverflow : a * b;
}

// The bytes of a row of `width` pixels of `bits` bits each, to whole bytes
// (an overflow when the row's bits do not fit).
constexpr uint64_t RowBytes(uint64_t width, uint64_t bits) {
    const uint64_t rowBits = SizeMul(width, bits);
    return rowBits == kSizeOverflow ? kSizeOverflow : rowBits / 8 + (rowBits % 8 != 0);
}

// The same padded to a multiple of four bytes, as the rows of a
// device-independent bitmap are stored.
constexpr uint64_t DibRowBytes(uint64_t width, uint64_t bits) {
    const uint64_t rowBits = SizeMul(width, bits);
    return rowBits == kSizeOverflow ? kSizeOverflow : (rowBits / 32 + (rowBits % 32 != 0)) * 4;
}

}  // namespace px
