// The checked size arithmetic of memory/checked_size.h, at the edges where a
// plain 64-bit (or 32-bit) step would wrap.
#include <gtest/gtest.h>

#include <cstdint>

#include "memory/checked_size.h"

namespace {

using px::kSizeOverflow;

TEST(CheckedSize, EveryStepFitsOrOverflowsAndAnOverflowStays) {
    enum Op { Add, Mul, Row, DibRow };
    const struct {
        Op op;
        uint64_t a, b, expected;
    } cases[] = {
        {Add, 0, 0, 0},
        {Add, UINT64_MAX - 1, 0, UINT64_MAX - 1},
        {Add, UINT64_MAX - 2, 1, UINT64_MAX - 1},
        {Add, UINT64_MAX - 1, 1, kSizeOverflow},
        {Add, uint64_t(1) << 63, uint64_t(1) << 63, kSizeOverflow},
        {Add, kSizeOverflow, 0, kSizeOverflow},
        {Mul, 0, UINT64_MAX - 1, 0},
        {Mul, uint64_t(1) << 32, (uint64_t(1) << 32) - 1, UINT64_MAX - (uint64_t(1) << 32) + 1},
        {Mul, uint64_t(1) << 32, uint64_t(1) << 32, kSizeOverflow},
        {Mul, 3, UINT64_MAX / 3, UINT64_MAX / 3 * 3},
        {Mul, 2, uint64_t(1) << 63, kSizeOverflow},
        {Mul, kSizeOverflow, 0, kSizeOverflow},  // an overflow is never made small again
        {Mul, 0, kSizeOverflow, kSizeOverflow},
        {Row, 0, 24, 0},
        {Row, 1, 1, 1},
        {Row, 7, 1, 1},
        {Row, 9, 1, 2},
        {Row, 5, 24, 15},
        {Row, 3, 4, 2},
        {Row, 0x08000001, 32, 0x20000004},  // 2^32 + 32 bits: no wrap at 32 bits
        {Row, uint64_t(1) << 60, 8, uint64_t(1) << 60},
        {Row, uint64_t(1) << 61, 8, kSizeOverflow},  // the row's bits must fit
        {DibRow, 0, 8, 0},
        {DibRow, 1, 1, 4},
        {DibRow, 32, 1, 4},
        {DibRow, 33, 1, 8},
        {DibRow, 5, 24, 16},
        {DibRow, 3, 8, 4},
        {DibRow, 0x08000001, 32, 0x20000004},
        {DibRow, UINT64_MAX / 4, 8, kSizeOverflow},
    };
    for (const auto& c : cases) {
        const uint64_t got = c.op == Add   ? px::SizeAdd(c.a, c.b)
                             : c.op == Mul ? px::SizeMul(c.a, c.b)
                             : c.op == Row ? px::RowBytes(c.a, c.b)
                                           : px::DibRowBytes(c.a, c.b);
        EXPECT_EQ(got, c.expected) << "op " << c.op << " of " << c.a << " and " << c.b;
    }
    // A bound refuses what overflowed, wherever in the chain it did.
    constexpr uint64_t kLimit = uint64_t(1) << 30;
    EXPECT_GT(px::SizeMul(px::DibRowBytes(uint64_t(1) << 62, 32), 1), kLimit);
    EXPECT_GT(px::SizeAdd(px::SizeMul(uint64_t(1) << 40, uint64_t(1) << 40), 0), kLimit);
}

}  // namespace
