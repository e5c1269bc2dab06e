// The watermark: positions, the per-pixel alpha blend, the constant-alpha
// blend, and the operation on files through the member.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "image/watermark.h"
#include "rtl/arith.h"
#include "rtl/failure.h"
#include "test_support.h"

namespace {

px::Bitmap Filled(int32_t w, int32_t h, px::PixelFormat format, uint32_t color) {
    px::Bitmap b(w, h, format);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b.SetPixel(x, y, color);
    return b;
}

// A 32-bit B, G, R, A mark of one colour and one alpha.
px::Bitmap Mark(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    px::Bitmap m(w, h, px::PixelFormat::Bits32);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            uint8_t* p = m.Row(y) + x * 4;
            p[0] = b, p[1] = g, p[2] = r, p[3] = a;
        }
    return m;
}

TEST(WatermarkPosition, SevenPlacesWithHalvesToEven) {
    struct Case {
        int code, W, H, w, h, x, y;
    };
    const Case cases[] = {
        {0, 50, 40, 10, 10, 0, 0},
        {1, 101, 40, 21, 10, 40, 0},   // 50 - 10
        {1, 7, 40, 5, 10, 2, 0},       // 4 - 2
        {2, 50, 40, 10, 10, 40, 0},
        {3, 100, 80, 20, 10, 40, 35},
        {3, 9, 7, 1, 5, 4, 2},         // half(9) = 4, half(1) = 0, half(7) = 4, half(5) = 2
        {4, 50, 40, 10, 10, 0, 30},
        {5, 51, 40, 11, 10, 20, 30},   // half(51) = 26, half(11) = 6
        {6, 50, 40, 10, 10, 40, 30},
        {7, 100, 80, 20, 10, 40, 35},
        {100, 100, 80, 20, 10, 40, 35},
        {255, 100, 80, 20, 10, 40, 35},
        {2, 30, 20, 50, 40, -20, 0},   // larger than the image
        {6, 30, 20, 50, 40, -20, -20},
        {3, 30, 20, 50, 45, -10, -12},  // half(45) = 22
    };
    for (const Case& c : cases) {
        const px::WatermarkOrigin o = px::WatermarkPosition(uint8_t(c.code), c.W, c.H, c.w, c.h);
        EXPECT_EQ(o.x, c.x) << "code " << c.code << " W " << c.W << " w " << c.w;
        EXPECT_EQ(o.y, c.y) << "code " << c.code << " H " << c.H << " h " << c.h;
    }
}

TEST(BlendAlphaMark, ScaledAlphaAndTheBlendFormula) {
    // Image channel 100, mark channel 200: (200 a' + 100 (255 - a') + 255) div 256.
    struct Case {
        uint8_t alpha;
        uint8_t opacity;
        int expected;
    };
    const Case cases[] = {
        {0, 100, 100},   {255, 100, 200}, {128, 100, 150}, {1, 100, 100},
        {255, 50, 150},  // a' = 127
        {255, 0, 100},   {128, 0, 100},
        {128, 200, 100},  // a' = 256 -> 0: the pixel vanishes
        {255, 200, 199},  // a' = 510 -> 254
        {200, 30, 124},   // a' = 60: (12000 + 19500 + 255) div 256
    };
    for (const Case& c : cases) {
        for (px::PixelFormat format : {px::PixelFormat::Bits24, px::PixelFormat::Bits32}) {
            px::Bitmap image = Filled(3, 2, format, px::ColorValue(100, 100, 100));
            px::BlendAlphaMark(image, Mark(3, 2, 200, 200, 200, c.alpha), 0, 0, c.opacity);
            EXPECT_EQ(image.Pixel(2, 1), px::ColorValue(uint8_t(c.expected), uint8_t(c.expected), uint8_t(c.expected)))
                << "alpha " << int(c.alpha) << " opacity " << int(c.opacity) << " bits " << px::BitsPerPixel(format);
        }
    }
    // Full alpha gives the mark's colour exactly, every channel apart.
    px::Bitmap image = Filled(1, 1, px::PixelFormat::Bits24, px::ColorValue(9, 99, 199));
    px::BlendAlphaMark(image, Mark(1, 1, 255, 0, 77, 255), 0, 0, 100);
    EXPECT_EQ(image.Pixel(0, 0), px::ColorValue(255, 0, 77));
}

TEST(BlendAlphaMark, ClippedAtTheEdgesAndOnlyTheOverlapChanges) {
    struct Case {
        int x, y;
    };
    const Case cases[] = {{-3, -2}, {5, 4}, {-4, 3}, {2, -5}, {1, 1}, {-10, 0}, {8, 0}, {0, 6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const px::Bitmap original = pxtest::Pattern(8, 6, px::PixelFormat::Bits24);
        px::Bitmap image = original;
        px::Bitmap mark = pxtest::Pattern(5, 4, px::PixelFormat::Bits32);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 5; ++x) mark.Row(y)[x * 4 + 3] = 255;
        px::BlendAlphaMark(image, mark, c.x, c.y, 100);
        ASSERT_EQ(image.Width(), 8);
        ASSERT_EQ(image.Height(), 6);
        for (int32_t y = 0; y < 6; ++y)
            for (int32_t x = 0; x < 8; ++x) {
                const int32_t mx = x - c.x, my = y - c.y;
                const bool under = mx >= 0 && mx < 5 && my >= 0 && my < 4;
                EXPECT_EQ(image.Pixel(x, y), under ? mark.Pixel(mx, my) : original.Pixel(x, y)) << x << "," << y;
            }
    }
}

TEST(BlendAlphaMark, OtherFormatsKeepTheirFormatAndUntouchedPixels) {
    // An 8-bit palette with two entries of the same colour: a pixel under
    // alpha 0 keeps its index; blended pixels take the nearest entry.
    px::Bitmap paletted(4, 1, px::PixelFormat::Bits8);
    paletted.Palette() = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}, {0, 0, 255, 0}, {128, 128, 128, 0}};
    for (int32_t x = 0; x < 4; ++x) paletted.Row(0)[x] = 2;  // black, the second black entry
    px::Bitmap mark = Mark(4, 1, 255, 255, 255, 0);
    mark.Row(0)[1 * 4 + 3] = 255;  // white
    mark.Row(0)[2 * 4 + 3] = 128;  // half white over black: 128, the grey entry
    px::BlendAlphaMark(paletted, mark, 0, 0, 100);
    EXPECT_EQ(paletted.Format(), px::PixelFormat::Bits8);
    EXPECT_EQ(paletted.Row(0)[0], 2);
    EXPECT_EQ(paletted.Row(0)[1], 1);
    EXPECT_EQ(paletted.Row(0)[2], 4);
    EXPECT_EQ(paletted.Row(0)[3], 2);

    // 16 bits, 5-6-5: the blend in 8 bits, stored back through the masks.
    px::Bitmap deep(2, 1, px::PixelFormat::Bits16);
    deep.Masks() = px::ColorMasks::Rgb565();
    deep.SetPixel(0, 0, px::ColorValue(0, 0, 0));
    deep.SetPixel(1, 0, px::ColorValue(255, 255, 255));
    px::BlendAlphaMark(deep, Mark(2, 1, 255, 0, 255, 255), -1, 0, 100);
    EXPECT_EQ(deep.Format(), px::PixelFormat::Bits16);
    EXPECT_EQ(deep.Pixel(0, 0), px::ColorValue(255, 0, 255));  // under the mark's second pixel
    EXPECT_EQ(deep.Pixel(1, 0), px::ColorValue(255, 255, 255));

    // 32 bits: the fourth byte is not a colour channel and stays.
    px::Bitmap wide = Filled(1, 1, px::PixelFormat::Bits32, 0);
    wide.Row(0)[3] = 0x5A;
    px::BlendAlphaMark(wide, Mark(1, 1, 10, 20, 30, 255), 0, 0, 100);
    EXPECT_EQ(wide.Row(0)[3], 0x5A);
    EXPECT_EQ(wide.Pixel(0, 0), px::ColorValue(10, 20, 30));
}

TEST(BlendConstantMark, ConstantAlphaFromTheOpacity) {
    // White over black gives s itself: (255 s + 127) / 255 = s.
    const std::pair<int, int> cases[] = {{0, 0},     {10, 26},   {30, 76},  {50, 128}, {70, 178},
                                         {90, 230},  {100, 255}, {1, 3},    {200, 254}, {255, 138}};
    for (const auto& [opacity, s] : cases) {
        px::Bitmap image = Filled(2, 2, px::PixelFormat::Bits24, 0);
        px::BlendConstantMark(image, Filled(2, 2, px::PixelFormat::Bits24, 0xFFFFFF), 0, 0, uint8_t(opacity));
        EXPECT_EQ(image.Pixel(1, 1), px::ColorValue(uint8_t(s), uint8_t(s), uint8_t(s))) << opacity;
    }
}

TEST(BlendConstantMark, SystemRoundingWithinOneUnitOfTheExactBlend) {
    for (int s_opacity : {10, 30, 50, 70, 90}) {
        const uint8_t s = uint8_t(px::RoundEven(px::Extended(s_opacity) * 255 / 100));
        for (int m : {0, 1, 77, 128, 200, 254, 255})
            for (int c : {0, 3, 100, 127, 255}) {
                px::Bitmap image = Filled(1, 1, px::PixelFormat::Bits24, px::ColorValue(uint8_t(c), 0, 0));
                px::BlendConstantMark(image, Filled(1, 1, px::PixelFormat::Bits24, px::ColorValue(uint8_t(m), 0, 0)),
                                      0, 0, uint8_t(s_opacity));
                const double exact = m * s / 255.0 + c * (255 - s) / 255.0;
                const int got = px::RedOf(image.Pixel(0, 0));
                EXPECT_LE(std::abs(got - exact), 1.0) << "m " << m << " c " << c << " s " << int(s);
                EXPECT_EQ(got, (m * s + c * (255 - s) + 127) / 255);
            }
    }
    // One worked value: (200 * 128 + 100 * 127 + 127) / 255 = 150.
    px::Bitmap image = Filled(1, 1, px::PixelFormat::Bits24, px::ColorValue(100, 100, 100));
    px::BlendConstantMark(image, Filled(1, 1, px::PixelFormat::Bits24, px::ColorValue(200, 200, 200)), 0, 0, 50);
    EXPECT_EQ(image.Pixel(0, 0), px::ColorValue(150, 150, 150));
}

TEST(BlendConstantMark, TheImageBecomes32BitsAndOnlyTheRectangleChanges) {
    for (px::PixelFormat format : {px::PixelFormat::Bits8, px::PixelFormat::Bits16, px::PixelFormat::Bits24}) {
        px::Bitmap image(6, 5, format);
        if (format == px::PixelFormat::Bits8)
            image.Palette() = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 200, 0}};
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 6; ++x) image.SetPixel(x, y, (x + y) % 2 ? px::ColorValue(200, 0, 0) : 0);
        const px::Bitmap original = image;
        const px::Bitmap picture = pxtest::Pattern(4, 3, px::PixelFormat::Bits24);

        // Opacity 0: the colours stay but the storage is 32 bits.
        px::Bitmap same = image;
        px::BlendConstantMark(same, picture, 1, 1, 0);
        EXPECT_EQ(same.Format(), px::PixelFormat::Bits32);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(same.Pixel(x, y), original.Pixel(x, y));

        // Opacity 100 at (-2, 3): the overlapping part of the picture, exactly.
        px::BlendConstantMark(image, picture, -2, 3, 100);
        EXPECT_EQ(image.Format(), px::PixelFormat::Bits32);
        ASSERT_EQ(image.Width(), 6);
        ASSERT_EQ(image.Height(), 5);
        for (int32_t y = 0; y < 5; ++y)
            for (int32_t x = 0; x < 6; ++x) {
                const int32_t mx = x + 2, my = y - 3;
                const bool under = mx < 4 && my >= 0 && my < 3;
                EXPECT_EQ(image.Pixel(x, y), under ? picture.Pixel(mx, my) : original.Pixel(x, y)) << x << "," << y;
                EXPECT_EQ(image.Row(y)[x * 4 + 3], 0);
            }
    }
}

}  // namespace
