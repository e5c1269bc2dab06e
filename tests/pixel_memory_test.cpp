// Pixel buffers: a backend may keep large buffers that were given back and
// hand them out again; buffers alive at the same time never share bytes,
// whatever the order of sizes, and copies and shrinking keep the bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "memory/pixel_memory.h"

namespace {

using px::PixelBuffer;

constexpr size_t kMB = size_t(1) << 20;

bool Holds(const PixelBuffer& b, uint8_t value) {
    return std::all_of(b.data(), b.data() + b.size(), [value](uint8_t v) { return v == value; });
}

TEST(PixelMemory, BuffersAliveTogetherNeverShareBytes) {
    // Sizes around the pictures of the editing operations, small ones, and
    // some beyond what a backend may keep.
    const size_t sizes[] = {36 * kMB, 48 * kMB, 12 * kMB, 48 * kMB, 5 * kMB,  36 * kMB, 200 * kMB,
                            48 * kMB, 3 * kMB,  36 * kMB, 48 * kMB, 4 * kMB, 90 * kMB, 48 * kMB};
    std::deque<std::pair<PixelBuffer, uint8_t>> alive;
    uint8_t next = 1;
    for (const size_t size : sizes) {
        PixelBuffer b(size);
        ASSERT_EQ(b.size(), size);
        std::memset(b.data(), next, size);
        alive.emplace_back(std::move(b), next++);
        if (alive.size() > 3) alive.pop_front();  // given back, oldest first
        for (const auto& [buffer, value] : alive) ASSERT_TRUE(Holds(buffer, value)) << int(value);
    }
}

TEST(PixelMemory, CopiesAndShrinkingKeepTheBytes) {
    PixelBuffer large(40 * kMB);
    for (size_t i = 0; i < large.size(); ++i) large.data()[i] = uint8_t(i * 7 + (i >> 20));
    const PixelBuffer copy = large;
    ASSERT_EQ(copy.size(), large.size());
    EXPECT_EQ(std::memcmp(copy.data(), large.data(), large.size()), 0);

    PixelBuffer kept = large;
    kept.Shrink(30 * kMB);  // in place
    PixelBuffer moved = large;
    moved.Shrink(kMB);  // into a small buffer of its own
    large = PixelBuffer();  // the large block given back while the others live
    ASSERT_EQ(kept.size(), 30 * kMB);
    ASSERT_EQ(moved.size(), kMB);
    EXPECT_EQ(std::memcmp(kept.data(), copy.data(), kept.size()), 0);
    EXPECT_EQ(std::memcmp(moved.data(), copy.data(), moved.size()), 0);
}

}  // namespace
