// The watermark: positions, the per-pixel alpha blend, the constant-alpha
// blend, and the operation on files through the member.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdlib>
#include <string>
#include <vector>

#include <png.h>

#include "graphics/bitmap.h"
#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "image/vk_object.h"
#include "image/watermark.h"
#include "rtl/arith.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/files.h"
#include "test_host.h"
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
            uint8_t* p = m.WritableRow(y) + x * 4;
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
        {200, 30, 124},   // a' = 60: (12000 + 19500 + 255) div 256
        // Above 100 the opacity acts as 100: no alpha wraps round past 255
        // (200 would turn 128 into 0, a hole in the mark).
        {128, 101, 150},  {128, 200, 150}, {255, 200, 200}, {255, 255, 200}, {1, 255, 100},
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
            for (int32_t x = 0; x < 5; ++x) mark.WritableRow(y)[x * 4 + 3] = 255;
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
    paletted.WritablePalette() = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 0, 0}, {0, 0, 255, 0}, {128, 128, 128, 0}};
    for (int32_t x = 0; x < 4; ++x) paletted.WritableRow(0)[x] = 2;  // black, the second black entry
    px::Bitmap mark = Mark(4, 1, 255, 255, 255, 0);
    mark.WritableRow(0)[1 * 4 + 3] = 255;  // white
    mark.WritableRow(0)[2 * 4 + 3] = 128;  // half white over black: 128, the grey entry
    px::BlendAlphaMark(paletted, mark, 0, 0, 100);
    EXPECT_EQ(paletted.Format(), px::PixelFormat::Bits8);
    EXPECT_EQ(paletted.Row(0)[0], 2);
    EXPECT_EQ(paletted.Row(0)[1], 1);
    EXPECT_EQ(paletted.Row(0)[2], 4);
    EXPECT_EQ(paletted.Row(0)[3], 2);

    // 16 bits, 5-6-5: the blend in 8 bits, stored back through the masks.
    px::Bitmap deep(2, 1, px::PixelFormat::Bits16);
    deep.WritableMasks() = px::ColorMasks::Rgb565();
    deep.SetPixel(0, 0, px::ColorValue(0, 0, 0));
    deep.SetPixel(1, 0, px::ColorValue(255, 255, 255));
    px::BlendAlphaMark(deep, Mark(2, 1, 255, 0, 255, 255), -1, 0, 100);
    EXPECT_EQ(deep.Format(), px::PixelFormat::Bits16);
    EXPECT_EQ(deep.Pixel(0, 0), px::ColorValue(255, 0, 255));  // under the mark's second pixel
    EXPECT_EQ(deep.Pixel(1, 0), px::ColorValue(255, 255, 255));

    // 32 bits: the fourth byte is not a colour channel and stays.
    px::Bitmap wide = Filled(1, 1, px::PixelFormat::Bits32, 0);
    wide.WritableRow(0)[3] = 0x5A;
    px::BlendAlphaMark(wide, Mark(1, 1, 10, 20, 30, 255), 0, 0, 100);
    EXPECT_EQ(wide.Row(0)[3], 0x5A);
    EXPECT_EQ(wide.Pixel(0, 0), px::ColorValue(10, 20, 30));
}

TEST(BlendConstantMark, ConstantAlphaFromTheOpacity) {
    // White over black gives s itself: (255 s + 127) / 255 = s.
    const std::pair<int, int> cases[] = {{0, 0},     {10, 26},   {30, 76},  {50, 128}, {70, 178},
                                         {90, 230},  {100, 255}, {1, 3},
                                         // above 100: as 100, not 255 * 200 / 100 cut to 8 bits
                                         {101, 255}, {200, 255}, {255, 255}};
    for (const auto& [opacity, s] : cases) {
        px::Bitmap image = Filled(2, 2, px::PixelFormat::Bits24, 0);
        px::BlendConstantMark(image, Filled(2, 2, px::PixelFormat::Bits24, 0xFFFFFF), 0, 0, uint8_t(opacity));
        EXPECT_EQ(image.Pixel(1, 1), px::ColorValue(uint8_t(s), uint8_t(s), uint8_t(s))) << opacity;
    }
}

TEST(BlendConstantMark, SystemRoundingWithinOneUnitOfTheExactBlend) {
    // The constant alpha s of each opacity, 255 p / 100 with halves to even
    // (as ConstantAlphaFromTheOpacity shows): 25.5 -> 26, 76.5 -> 76,
    // 127.5 -> 128, 178.5 -> 178, 229.5 -> 230.
    const std::pair<int, int> opacities[] = {{10, 26}, {30, 76}, {50, 128}, {70, 178}, {90, 230}};
    for (const auto& [opacity, s] : opacities) {
        for (int m : {0, 1, 77, 128, 200, 254, 255})
            for (int c : {0, 3, 100, 127, 255}) {
                px::Bitmap image = Filled(1, 1, px::PixelFormat::Bits24, px::ColorValue(uint8_t(c), 0, 0));
                px::BlendConstantMark(image, Filled(1, 1, px::PixelFormat::Bits24, px::ColorValue(uint8_t(m), 0, 0)),
                                      0, 0, uint8_t(opacity));
                const double exact = m * s / 255.0 + c * (255 - s) / 255.0;
                const int got = px::RedOf(image.Pixel(0, 0));
                EXPECT_LE(std::abs(got - exact), 1.0) << "m " << m << " c " << c << " s " << s;
                // In fact the nearest integer: no blend of 8-bit values lies
                // halfway, as 255 is odd.
                EXPECT_LT(std::abs(got - exact), 0.5) << "m " << m << " c " << c << " s " << s;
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
            image.WritablePalette() = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 200, 0}};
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

// PNG fixtures through libpng's simplified writer: pixels given as
// 0x00BBGGRR colours with an alpha each (ignored for formats without one).
struct PngPixel {
    uint32_t color;
    uint8_t alpha;
};

void WritePng(const std::string& path, int32_t w, int32_t h, const std::vector<PngPixel>& pixels, uint32_t format) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = format;
    std::vector<uint8_t> buffer;
    for (const PngPixel& p : pixels) {
        if (format == PNG_FORMAT_GA) {
            buffer.push_back(px::RedOf(p.color));
        } else {
            buffer.push_back(px::RedOf(p.color));
            buffer.push_back(px::GreenOf(p.color));
            buffer.push_back(px::BlueOf(p.color));
        }
        if (format & PNG_FORMAT_FLAG_ALPHA) buffer.push_back(p.alpha);
    }
    ASSERT_EQ(buffer.size(), size_t(w) * size_t(h) * PNG_IMAGE_PIXEL_SIZE(format));
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, buffer.data(), 0, nullptr)) << image.message;
}

// A palette PNG (colour type 3) whose second entry is fully transparent.
void WritePalettePngWithTransparency(const std::string& path, const std::vector<uint8_t>& indices, int32_t w,
                                     int32_t h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(w);
    image.height = png_uint_32(h);
    image.format = PNG_FORMAT_RGBA_COLORMAP;
    image.colormap_entries = 2;
    const uint8_t colormap[] = {200, 0, 0, 255, 0, 0, 255, 0};  // opaque red, transparent blue
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, indices.data(), 0, colormap)) << image.message;
}

std::u16string Text1251(const std::string& s) { return px::AnsiToWide(s, 1251); }

using pxtest::MessageOf;

class WatermarkFile : public ::testing::Test {
protected:
    pxtest::TempDir dir;
    const uint32_t kGrey = px::ColorValue(100, 100, 100);
};

TEST_F(WatermarkFile, AlphaPngDrawnWithItsOwnAlphaScaledByTheOpacity) {
    const std::string path = dir.Path("mark.png");
    // 2 x 2: opaque red, half-transparent blue, transparent white, alpha 128 green.
    WritePng(path, 2, 2,
             {{px::ColorValue(255, 0, 0), 255}, {px::ColorValue(0, 0, 255), 128},
              {px::ColorValue(255, 255, 255), 0}, {px::ColorValue(0, 200, 0), 128}},
             PNG_FORMAT_RGBA);
    // Mark channel m over grey 100 under the scaled alpha a:
    // (m a + 100 (255 - a) + 255) div 256, worked out for the alphas below.
    //   a 255: m 255 -> (65025 + 0 + 255) / 256 = 255;      m 0 -> 255 / 256 = 0
    //   a 128: m 255 -> (32640 + 12700 + 255) / 256 = 178;  m 0 -> 12955 / 256 = 50;
    //          m 200 -> (25600 + 12700 + 255) / 256 = 150
    //   a 127: m 255 -> (32385 + 12800 + 255) / 256 = 177;  m 0 -> 13055 / 256 = 50
    //   a 64:  m 255 -> (16320 + 19100 + 255) / 256 = 139;  m 0 -> 19355 / 256 = 75;
    //          m 200 -> (12800 + 19100 + 255) / 256 = 125
    //   a 0:   every m -> (25500 + 255) / 256 = 100
    struct Case {
        uint8_t opacity;
        int red255, other255;         // the opaque red pixel: its red, its green and blue
        int full128, none128, g128;   // alpha 128 pixels: channel 255, channel 0, green 200
    };
    const Case cases[] = {
        {100, 255, 0, 178, 50, 150},  // alphas 255 and 128 as they are
        {0, 100, 100, 100, 100, 100},  // both 0
        {50, 177, 50, 139, 75, 125},  // 255 -> 127, 128 -> 64
        {200, 255, 0, 178, 50, 150},  // as 100
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.opacity));
        px::Bitmap image = Filled(7, 5, px::PixelFormat::Bits24, kGrey);
        px::AddWatermark(image, path, 3, c.opacity);  // centre: (4 - 1, 2 - 1)
        EXPECT_EQ(image.Format(), px::PixelFormat::Bits24);
        auto rgb = [](int r, int g, int b) { return px::ColorValue(uint8_t(r), uint8_t(g), uint8_t(b)); };
        EXPECT_EQ(image.Pixel(3, 1), rgb(c.red255, c.other255, c.other255));
        EXPECT_EQ(image.Pixel(4, 1), rgb(c.none128, c.none128, c.full128));
        EXPECT_EQ(image.Pixel(3, 2), kGrey);
        EXPECT_EQ(image.Pixel(4, 2), rgb(c.none128, c.g128, c.none128));
        for (auto [x, y] : {std::pair{2, 1}, {5, 1}, {3, 0}, {4, 3}, {0, 0}, {6, 4}}) EXPECT_EQ(image.Pixel(x, y), kGrey);
    }

    // Grey with alpha: the grey value in every channel.
    const std::string grey = dir.Path("grey.png");
    WritePng(grey, 1, 1, {{px::ColorValue(40, 40, 40), 255}}, PNG_FORMAT_GA);
    px::Bitmap image = Filled(3, 3, px::PixelFormat::Bits32, kGrey);
    px::AddWatermark(image, grey, 6, 100);
    EXPECT_EQ(image.Pixel(2, 2), px::ColorValue(40, 40, 40));
    EXPECT_EQ(image.Pixel(1, 2), kGrey);
    EXPECT_EQ(image.Format(), px::PixelFormat::Bits32);
}

TEST_F(WatermarkFile, EveryOtherPictureIsBlendedWithConstantAlphaOverWhite) {
    // No alpha channel: the whole rectangle at s = 128 (opacity 50).
    const std::string rgb = dir.Path("opaque.png");
    WritePng(rgb, 2, 1, {{px::ColorValue(200, 0, 0), 0}, {px::ColorValue(0, 0, 0), 0}}, PNG_FORMAT_RGB);
    // Over grey 100: m 200 -> (200 * 128 + 100 * 127 + 127) / 255 = 38427 / 255 = 150;
    // m 0 -> (12700 + 127) / 255 = 50.
    px::Bitmap image = Filled(4, 3, px::PixelFormat::Bits24, kGrey);
    px::AddWatermark(image, rgb, 0, 50);
    EXPECT_EQ(image.Format(), px::PixelFormat::Bits32);
    EXPECT_EQ(image.Pixel(0, 0), px::ColorValue(150, 50, 50));
    EXPECT_EQ(image.Pixel(1, 0), px::ColorValue(50, 50, 50));
    EXPECT_EQ(image.Pixel(2, 0), kGrey);
    EXPECT_EQ(image.Pixel(0, 1), kGrey);

    // A palette PNG with a transparent entry has no alpha channel: drawn
    // over white first, so its transparent pixel blends white.
    const std::string palette = dir.Path("palette.png");
    WritePalettePngWithTransparency(palette, {0, 1}, 2, 1);
    px::Bitmap other = Filled(4, 3, px::PixelFormat::Bits8, 0);
    other.WritablePalette() = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    px::AddWatermark(other, palette, 6, 100);  // at (2, 2), s = 255
    EXPECT_EQ(other.Format(), px::PixelFormat::Bits32);
    EXPECT_EQ(other.Pixel(2, 2), px::ColorValue(200, 0, 0));
    EXPECT_EQ(other.Pixel(3, 2), px::ColorValue(255, 255, 255));
    EXPECT_EQ(other.Pixel(1, 2), 0u);

    // A JPEG watermark: constant alpha too, never its own alpha.
    const std::string jpeg = dir.Path("mark.JPG");
    const std::vector<uint8_t> bytes = px::EncodeJpeg(Filled(8, 8, px::PixelFormat::Bits24, 0xFFFFFF)).Bytes();
    pxtest::WriteBytes(jpeg, bytes);
    px::Bitmap photo = Filled(10, 10, px::PixelFormat::Bits24, 0);
    px::AddWatermark(photo, jpeg, 3, 30);  // s = 76
    EXPECT_EQ(photo.Format(), px::PixelFormat::Bits32);
    EXPECT_NEAR(px::RedOf(photo.Pixel(5, 5)), 76, 1);
    EXPECT_EQ(photo.Pixel(0, 0), 0u);
}

TEST_F(WatermarkFile, LargerThanTheImageIsClippedAndTheSizeKept) {
    const std::string path = dir.Path("big.png");
    std::vector<PngPixel> pixels;
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 9; ++x) pixels.push_back({px::ColorValue(uint8_t(x * 20), uint8_t(y * 40), 7), 255});
    WritePng(path, 9, 6, pixels, PNG_FORMAT_RGBA);
    for (uint8_t code : {uint8_t(2), uint8_t(6), uint8_t(3)}) {
        px::Bitmap image = Filled(4, 3, px::PixelFormat::Bits24, kGrey);
        px::AddWatermark(image, path, code, 100);
        ASSERT_EQ(image.Width(), 4);
        ASSERT_EQ(image.Height(), 3);
        const px::WatermarkOrigin at = px::WatermarkPosition(code, 4, 3, 9, 6);
        EXPECT_LT(at.x, 0);
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 4; ++x) {
                const int32_t mx = x - at.x, my = y - at.y;
                EXPECT_EQ(image.Pixel(x, y), pixels[size_t(my * 9 + mx)].color) << int(code) << ": " << x << "," << y;
            }
    }
}

TEST_F(WatermarkFile, ThePictureClassMessagesAndAnUnchangedImage) {
    const std::string text = dir.Path("notes.TxT");
    pxtest::WriteBytes(text, {'h', 'i'});
    const std::string missing = dir.Path("absent.png");
    const std::string corrupt = dir.Path("corrupt.png");
    pxtest::WriteBytes(corrupt, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', '!'});
    const std::string pngAsBmp = dir.Path("png.bmp");
    WritePng(pngAsBmp, 1, 1, {{0, 255}}, PNG_FORMAT_RGBA);

    const px::Bitmap original = pxtest::Pattern(5, 4, px::PixelFormat::Bits24);
    auto run = [&](const std::string& path) {
        px::Bitmap image = original;
        const std::string message = MessageOf([&] { px::AddWatermark(image, path, 0, 100); });
        EXPECT_EQ(image.Format(), original.Format());
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(image.Pixel(x, y), original.Pixel(x, y));
        return message;
    };
    EXPECT_EQ(run(text), "Unknown picture file extension (.TxT)");
    EXPECT_EQ(run(dir.Path("noext")), "Unknown picture file extension (.)");
    const std::string open = run(missing);
    EXPECT_EQ(open.rfind("Cannot open file \"" + px::FullPath(missing) + "\". ", 0), 0u) << open;
    // The decoders' own messages, with the file named after them.
    const std::string named = px::Cp1251(" (файл ");
    EXPECT_EQ(run(corrupt),
              MessageOf([&] { px::DecodePng(pxtest::ReadBytes(corrupt)); }) + named + px::FullPath(corrupt) + ")");
    EXPECT_NE(run(corrupt), "(no failure)");
    EXPECT_EQ(run(pngAsBmp),
              MessageOf([&] { px::DecodeBmp(pxtest::ReadBytes(pngAsBmp)); }) + named + px::FullPath(pngAsBmp) + ")");
    EXPECT_NE(run(pngAsBmp), "(no failure)");
}

// With no image the mark is still loaded, so that a missing or damaged mark
// is reported; the image stays as it is, format included.
TEST_F(WatermarkFile, AnImageWithNoPixelsStillLoadsTheMarkAndStaysAsItIs) {
    const std::string good = dir.Path("good.png");
    WritePng(good, 1, 1, {{px::ColorValue(255, 0, 0), 255}}, PNG_FORMAT_RGBA);
    const std::string opaque = dir.Path("opaque.bmp");
    pxtest::WriteBytes(opaque, px::EncodeBmp(Filled(2, 2, px::PixelFormat::Bits24, 0xFFFFFF)).Bytes());
    const std::string corrupt = dir.Path("corrupt.png");
    pxtest::WriteBytes(corrupt, {'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'});
    const std::string missing = dir.Path("absent.png");
    const std::pair<std::string, std::string> cases[] = {
        {good, "(no failure)"},
        {opaque, "(no failure)"},
        {missing, "Cannot open file \"" + px::FullPath(missing) + "\". "},
        {dir.Path("notes.txt"), "Unknown picture file extension (.txt)"},
        {corrupt, MessageOf([&] { px::DecodePng(pxtest::ReadBytes(corrupt)); })},
    };
    for (auto [w, h] : {std::pair{0, 0}, {4, 0}}) {
        for (const auto& [path, message] : cases) {
            SCOPED_TRACE(path + " " + std::to_string(w) + "x" + std::to_string(h));
            px::Bitmap image(w, h, px::PixelFormat::Bits24);
            const std::string got = MessageOf([&] { px::AddWatermark(image, path, 3, 50); });
            EXPECT_EQ(got.substr(0, message.size()), message);
            EXPECT_EQ(image.Width(), w);
            EXPECT_EQ(image.Height(), h);
            EXPECT_EQ(image.Format(), px::PixelFormat::Bits24);
        }
    }
}

// The member: its parameters in order, each an integer cut to 8 bits.
using pxtest::kAddWatermark;
using pxtest::Params;

TEST_F(WatermarkFile, TheMemberReadsItsParametersInOrderAsBytes) {
    const std::string path = dir.Path("dot.png");
    WritePng(path, 1, 1, {{px::ColorValue(255, 0, 0), 255}}, PNG_FORMAT_RGBA);
    px::T_vk_object object;
    px::MemberName name;
    object.MethodHandler(kAddWatermark, px::kRussianName, name);
    EXPECT_EQ(Text1251(name.text), u"ДобавитьВодянойЗнак");
    object.MethodHandler(kAddWatermark, px::kEnglishName, name);
    EXPECT_EQ(name.text, "AddWatermark");
    object.MethodHandler(kAddWatermark, px::kParamCount, name);
    EXPECT_EQ(object.FParamCount, 3);

    // Position and opacity codes: only the low 8 bits count.
    struct Case {
        int32_t position, opacity;
        int x, y;           // where the red dot lands on a 5 x 3 image
        uint8_t red;        // its red channel over grey 100
    };
    const Case cases[] = {
        {256, 100, 0, 0, 255},   // 256 acts as 0
        {262, 356, 4, 2, 255},   // 6; 356 acts as 100
        {-1, 100, 2, 2, 255},    // 255: the centre, half(3) = 2
        {1, 306, 2, 0, 177},     // 306 acts as 50: alpha 127
        {5, 256, 2, 2, 100},     // opacity 0
        {0, 101, 0, 0, 255},     // above 100 acts as 100
        {0, 200, 0, 0, 255},
        {0, -1, 0, 0, 255},      // 255, as 100
    };
    for (const Case& c : cases) {
        object.FCurrentImage = Filled(5, 3, px::PixelFormat::Bits24, kGrey);
        Params params({pxtest::Str(px::AnsiToWide(path)), pxtest::Int(c.position), pxtest::Int(c.opacity)});
        object.FParams = params.Get();
        object.MethodHandler(kAddWatermark, px::kExecute, name);
        object.FParams = nullptr;
        EXPECT_EQ(px::RedOf(object.FCurrentImage.Pixel(c.x, c.y)), c.red) << c.position << " " << c.opacity;
    }

    // A bad position is reported before the opacity is read.
    Params bad({pxtest::Str(px::AnsiToWide(path)), pxtest::Str(u"abc"), pxtest::Str(u"xyz")});
    object.FParams = bad.Get();
    EXPECT_EQ(MessageOf([&] { object.MethodHandler(kAddWatermark, px::kExecute, name); }),
              "'abc' is not a valid integer value");
    object.FParams = nullptr;
}

}  // namespace
