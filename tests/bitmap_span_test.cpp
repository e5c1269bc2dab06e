// Spans of a row in the 32-bit working form agree with whole rows and with
// single pixels in every format, masked 32-bit layouts included.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/bitmap.h"
#include "test_support.h"

namespace {

TEST(BitmapSpans, ReadAndWriteThroughTheFormatsOwnLayout) {
    px::Bitmap abgr(7, 2, px::PixelFormat::Bits32);
    abgr.Masks() = px::ColorMasks{0xFF000000, 0x00FF0000, 0x0000FF00, 0};
    px::Bitmap rgb565(7, 2, px::PixelFormat::Bits16);
    rgb565.Masks() = px::ColorMasks::Rgb565();
    for (px::Bitmap* b : {&abgr, &rgb565}) {
        for (int32_t x = 0; x < 7; ++x) b->SetPixel(x, 1, px::ColorValue(uint8_t(40 * x), 200, uint8_t(255 - 30 * x)));
        std::vector<uint32_t> row(7), span(3);
        b->RowTo32(1, row.data());
        b->SpanTo32(1, 2, 3, span.data());
        for (int32_t i = 0; i < 3; ++i) {
            EXPECT_EQ(span[size_t(i)], row[size_t(i) + 2]);
            const uint32_t c = b->Pixel(2 + i, 1);  // 0x00BBGGRR against B | G << 8 | R << 16
            EXPECT_EQ(span[size_t(i)], uint32_t(px::BlueOf(c)) | uint32_t(px::GreenOf(c)) << 8 |
                                           uint32_t(px::RedOf(c)) << 16);
        }
        // Written back, the span reads as the same colours.
        const uint32_t in[2] = {0x00102030u, 0x00F0E0D0u};  // B | G << 8 | R << 16
        b->SpanFrom32(0, 4, 2, in);
        std::vector<uint32_t> back(2);
        b->SpanTo32(0, 4, 2, back.data());
        px::Bitmap exact(2, 1, b->Format());
        exact.Masks() = b->Masks();
        exact.SetPixel(0, 0, px::ColorValue(0x10, 0x20, 0x30));
        exact.SetPixel(1, 0, px::ColorValue(0xF0, 0xE0, 0xD0));
        std::vector<uint32_t> expected(2);
        exact.RowTo32(0, expected.data());
        EXPECT_EQ(back, expected);
    }
}

// 24-bit spans are read several bytes at a time: every span of rows whose
// bytes fill the stride exactly (no padding after the last pixel, which in
// the last row is the end of the pixels) and of padded rows gives the pixels.
TEST(BitmapSpans, TwentyFourBitSpansEndAtTheirLastPixel) {
    for (int32_t width : {1, 3, 4, 8}) {
        px::Bitmap b = pxtest::Pattern(width, 3, px::PixelFormat::Bits24);
        for (int32_t x0 = 0; x0 < width; ++x0)
            for (int32_t count = 1; x0 + count <= width; ++count) {
                std::vector<uint32_t> span(static_cast<size_t>(count));
                b.SpanTo32(2, x0, count, span.data());
                for (int32_t i = 0; i < count; ++i) {
                    const uint32_t c = b.Pixel(x0 + i, 2);
                    EXPECT_EQ(span[size_t(i)], uint32_t(px::BlueOf(c)) | uint32_t(px::GreenOf(c)) << 8 |
                                                   uint32_t(px::RedOf(c)) << 16)
                        << width << " " << x0 << " " << count << " " << i;
                }
            }
    }
}

}  // namespace
