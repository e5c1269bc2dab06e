// Spans of a row in the 32-bit working form agree with whole rows and with
// single pixels in every format, masked 32-bit layouts included.
#include <gtest/gtest.h>

#include <vector>

#include "graphics/bitmap.h"
#include "test_support.h"

namespace {

TEST(BitmapSpans, ReadAndWriteThroughTheFormatsOwnLayout) {
    px::Bitmap abgr(7, 2, px::PixelFormat::Bits32);
    abgr.WritableMasks() = px::ColorMasks{0xFF000000, 0x00FF0000, 0x0000FF00, 0};
    px::Bitmap rgb565(7, 2, px::PixelFormat::Bits16);
    rgb565.WritableMasks() = px::ColorMasks::Rgb565();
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
        exact.WritableMasks() = b->Masks();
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

namespace {

// A bitmap read from a run-length file writes that file back only while its
// picture is the decoded one: any access for writing ends it, whoever makes
// it, and reading does not.
TEST(BitmapOrigin, EveryWriteAccessDropsTheRunLengthFileAndReadsKeepIt) {
    auto fresh = [] {
        px::Bitmap b(4, 3, px::PixelFormat::Bits8);
        b.WritablePalette().assign(2, px::PaletteEntry{0, 0, 0, 0});
        b.Origin().rleFile = {1, 2, 3};
        return b;
    };
    {
        const px::Bitmap kept = fresh();
        std::vector<uint32_t> row(4);
        kept.RowTo32(0, row.data());
        (void)kept.Row(1), (void)kept.Bits(), (void)kept.Pixel(0, 0), (void)kept.Palette(), (void)kept.Masks();
        const px::Bitmap copy = kept.To32();
        EXPECT_EQ(kept.Origin().rleFile.size(), 3u);
        px::Bitmap same = kept;
        same.SetSize(4, 3);  // the size it has
        EXPECT_EQ(same.Origin().rleFile.size(), 3u);
        // Reads of a bitmap that could be written are reads too.
        px::Bitmap writable = fresh();
        (void)writable.Row(1), (void)writable.Bits(), (void)writable.Palette(), (void)writable.Masks();
        EXPECT_EQ(writable.Origin().rleFile.size(), 3u);
    }
    const uint32_t pixel = 0;
    const struct {
        const char* what;
        void (*write)(px::Bitmap&, const uint32_t*);
    } writes[] = {
        {"Row", [](px::Bitmap& b, const uint32_t*) { b.WritableRow(2)[0] = 1; }},
        {"Bits", [](px::Bitmap& b, const uint32_t*) { b.WritableBits()[0] = 1; }},
        {"Palette", [](px::Bitmap& b, const uint32_t*) { b.WritablePalette()[1].red = 9; }},
        {"Masks", [](px::Bitmap& b, const uint32_t*) { b.WritableMasks().red = 0; }},
        {"SetPixel", [](px::Bitmap& b, const uint32_t*) { b.SetPixel(1, 1, 0); }},
        {"SpanFrom32", [](px::Bitmap& b, const uint32_t* p) { b.SpanFrom32(0, 0, 1, p); }},
        {"SetSize", [](px::Bitmap& b, const uint32_t*) { b.SetSize(2, 3); }},
    };
    for (const auto& w : writes) {
        px::Bitmap b = fresh();
        w.write(b, &pixel);
        EXPECT_TRUE(b.Origin().rleFile.empty()) << w.what;
    }
}

TEST(BitmapOrigin, TheNoImageStateHasTheScreensFormat) {
    px::Bitmap none;
    EXPECT_TRUE(none.Empty());
    EXPECT_EQ(none.Format(), px::ScreenPixelFormat());
    px::Bitmap sized;
    sized.SetSize(3, 2);
    EXPECT_EQ(sized.Format(), px::ScreenPixelFormat());
    px::Bitmap swapped(2, 2, px::PixelFormat::Bits24);
    swapped.Swap(none);
    EXPECT_EQ(swapped.Format(), px::ScreenPixelFormat());
    EXPECT_EQ(none.Format(), px::PixelFormat::Bits24);
}

}  // namespace
