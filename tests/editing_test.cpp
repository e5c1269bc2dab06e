// The editing operations: resizing (box-average resampling, nearest-neighbour
// enlarging), cropping and mirroring/turning, over Bitmap and through the
// image object's member handlers and the add-in dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "addin/AddInObj.h"
#include "image/crop.h"
#include "image/resample.h"
#include "image/rotate.h"
#include "graphics/pixel_rows.h"
#include "image/vk_object.h"
#include "ole/ole.h"
#include "rtl/arith.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "test_host.h"
#include "test_support.h"

namespace {

using px::Bitmap;
using px::PixelFormat;

using pxtest::Arg;

using pxtest::kHeight;
using pxtest::kImageSize;
using pxtest::kWidth;
constexpr int32_t kCrop = pxtest::kCropImage, kRotate = pxtest::kRotateImage, kResize = pxtest::kResizeImage;

const PixelFormat kAllFormats[] = {PixelFormat::Bits1,  PixelFormat::Bits4,  PixelFormat::Bits8,
                                   PixelFormat::Bits16, PixelFormat::Bits24, PixelFormat::Bits32};

// An image whose pixels differ from their neighbours in every format: palette
// formats get a palette of distinct colours and a pattern of indices.
Bitmap Image(int32_t w, int32_t h, PixelFormat format = PixelFormat::Bits32) {
    const int bpp = px::BitsPerPixel(format);
    if (bpp > 8) return pxtest::Pattern(w, h, format);
    Bitmap b(0, 0, format);
    const int entries = 1 << bpp;
    for (int i = 0; i < entries; ++i)
        b.WritablePalette().push_back({uint8_t(i * 37), uint8_t(255 - i), uint8_t(i * 11 + 5), 0});
    b.SetSize(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const px::PaletteEntry& e = b.Palette()[size_t((x * 7 + y * 3 + x / 5) % entries)];
            b.SetPixel(x, y, px::ColorValue(e.red, e.green, e.blue));
        }
    return b;
}

Bitmap RandomImage(std::mt19937& rng, int32_t w, int32_t h, PixelFormat format = PixelFormat::Bits32) {
    Bitmap b = Image(w, h, format);
    if (px::BitsPerPixel(format) <= 8) return b;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b.SetPixel(x, y, rng() & 0xFFFFFF);
    return b;
}

// Pixel (x, y) of `got` equals pixel (sx(x, y), sy(x, y)) of `source`, for
// every pixel of `got`; reports the first difference.
template <class Map>
::testing::AssertionResult SamePixels(const Bitmap& got, const Bitmap& source, Map map) {
    for (int32_t y = 0; y < got.Height(); ++y)
        for (int32_t x = 0; x < got.Width(); ++x) {
            const auto [sx, sy] = map(x, y);
            if (got.Pixel(x, y) != source.Pixel(sx, sy))
                return ::testing::AssertionFailure()
                       << "pixel (" << x << ", " << y << ") is " << std::hex << got.Pixel(x, y) << ", source ("
                       << std::dec << sx << ", " << sy << ") is " << std::hex << source.Pixel(sx, sy);
        }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SameImage(const Bitmap& a, const Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return ::testing::AssertionFailure() << a.Width() << "x" << a.Height() << " vs " << b.Width() << "x"
                                             << b.Height();
    return SamePixels(a, b, [](int32_t x, int32_t y) { return std::pair{x, y}; });
}

// Same size, format, palette and pixel bytes: an image left as it was.
void ExpectUnchanged(const Bitmap& now, const Bitmap& before) {
    EXPECT_EQ(now.Width(), before.Width());
    EXPECT_EQ(now.Height(), before.Height());
    EXPECT_EQ(now.Format(), before.Format());
    EXPECT_EQ(now.Palette().size(), before.Palette().size());
    ASSERT_EQ(now.ByteSize(), before.ByteSize());
    EXPECT_TRUE(std::equal(now.Bits(), now.Bits() + now.ByteSize(), before.Bits()));
}

using pxtest::MessageOf;

// ---- the plain four-loop resampler, written from the definition ----

Bitmap ReferenceResample(const Bitmap& source, int32_t width, int32_t height) {
    const int32_t w = source.Width(), h = source.Height();
    Bitmap target(width, height, PixelFormat::Bits32);
    auto round = [](double v) { return int32_t(std::llround(v)); };  // halves away from zero
    volatile float xStep = float(px::Extended(w) / width);
    volatile float yStep = float(px::Extended(h) / height);
    volatile float yEnd = 0;
    for (int32_t ty = 0; ty < height; ++ty) {
        volatile float yStart = yEnd;
        yEnd = float(px::Extended(yStart) + yStep);
        if (yEnd > h - 1) yEnd = float(h - 1);
        volatile float xEnd = 0;
        for (int32_t tx = 0; tx < width; ++tx) {
            volatile float xStart = xEnd;
            xEnd = float(px::Extended(xStart) + xStep);
            if (xEnd > w - 1) xEnd = float(w - 1);
            int64_t r = 0, g = 0, b = 0, count = 0;
            for (int32_t y = round(yStart); y <= round(yEnd); ++y)
                for (int32_t x = round(xStart); x <= round(xEnd); ++x) {
                    const uint32_t c = source.Pixel(x, y);
                    r += px::RedOf(c), g += px::GreenOf(c), b += px::BlueOf(c), ++count;
                }
            auto average = [&](int64_t sum) {
                volatile double mean = double(px::Extended(sum) / px::Extended(count));
                return uint8_t(round(mean) & 0xFF);
            };
            target.SetPixel(tx, ty, px::ColorValue(average(r), average(g), average(b)));
        }
    }
    return target;
}

// A one-row image whose column x has the grey level values[x].
Bitmap GreyRow(const std::vector<int>& values) {
    Bitmap b(int32_t(values.size()), 1, PixelFormat::Bits32);
    for (size_t x = 0; x < values.size(); ++x) {
        const uint8_t v = uint8_t(values[x]);
        b.SetPixel(int32_t(x), 0, px::ColorValue(v, v, v));
    }
    return b;
}

std::vector<int> GreyLevels(const Bitmap& b) {
    std::vector<int> levels;
    for (int32_t x = 0; x < b.Width(); ++x) levels.push_back(px::RedOf(b.Pixel(x, 0)));
    return levels;
}

// ---- resizing ----

TEST(RoundHalfAway, HalvesGoAwayFromZero) {
    const struct {
        double x;
        int32_t expected;
    } cases[] = {
        {0.0, 0},   {0.5, 1},    {1.5, 2},         {2.5, 3},           {2.4999998, 2},       {-0.5, -1},
        {-1.5, -2}, {-2.4, -2},  {-2.5, -3},       {0.49999999999999994, 0}, {1e9 + 0.5, 1000000001},
        {7.0, 7},   {-7.0, -7},  {0.9999999, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(px::RoundHalfAway(c.x), c.expected) << c.x;
}

// Column spans show in the averages of one grey row: 0, 20, 40, ...
TEST(Resample, SpansShareBoundariesAndClampAtTheEnd) {
    const struct {
        std::vector<int> source;
        int32_t width;
        std::vector<int> expected;
    } cases[] = {
        // 10 to 5: spans 0-2, 2-4, 4-6, 6-8, 8-9
        {{0, 20, 40, 60, 80, 100, 120, 140, 160, 180}, 5, {20, 60, 100, 140, 170}},
        // 10 to 3: step 3.3333333, spans 0-3, 3-7, 7-9
        {{0, 20, 40, 60, 80, 100, 120, 140, 160, 180}, 3, {30, 100, 160}},
        // 2 to 4: spans 0-1, 1-1, 1-1, 1-1
        {{0, 200}, 4, {100, 200, 200, 200}},
        // 3 to 7: spans 0-0, 0-1, 1-1, 1-2, 2-2, 2-2, 2-2
        {{0, 100, 200}, 7, {0, 50, 100, 150, 200, 200, 200}},
        // the same size averages each pixel with its right neighbour
        {{0, 10, 30}, 3, {5, 20, 30}},
        // 127.5 rounds up
        {{0, 255}, 1, {128}},
    };
    for (const auto& c : cases) {
        Bitmap b = GreyRow(c.source);
        px::ResampleTo(b, c.width, 1);
        EXPECT_EQ(GreyLevels(b), c.expected) << c.source.size() << " to " << c.width;
    }
}

// Sizes go width first, as everywhere else.
TEST(Resample, TargetSizeIsWidthThenHeight) {
    const Bitmap source = Image(8, 4);
    const Bitmap made = px::Resampled(source, 6, 2);
    EXPECT_EQ(made.Width(), 6);
    EXPECT_EQ(made.Height(), 2);
    Bitmap changed = source;
    px::ResampleTo(changed, 3, 5);
    EXPECT_EQ(changed.Width(), 3);
    EXPECT_EQ(changed.Height(), 5);
}

TEST(Resample, HalfSizeAveragesThreeByThreeBlocks) {
    const Bitmap source = Image(640, 480);
    const Bitmap got = px::Resampled(source, 320, 240);
    ASSERT_EQ(got.Width(), 320);
    ASSERT_EQ(got.Height(), 240);
    EXPECT_EQ(got.Format(), px::ScreenPixelFormat());
    for (int32_t ty = 0; ty < 240; ++ty)
        for (int32_t tx = 0; tx < 320; ++tx) {
            int64_t sum[3] = {}, count = 0;
            for (int32_t y = 2 * ty; y <= std::min(2 * ty + 2, 479); ++y)
                for (int32_t x = 2 * tx; x <= std::min(2 * tx + 2, 639); ++x) {
                    const uint32_t c = source.Pixel(x, y);
                    sum[0] += px::RedOf(c), sum[1] += px::GreenOf(c), sum[2] += px::BlueOf(c), ++count;
                }
            auto avg = [&](int64_t s) { return uint8_t((2 * s + count) / (2 * count)); };
            ASSERT_EQ(got.Pixel(tx, ty), px::ColorValue(avg(sum[0]), avg(sum[1]), avg(sum[2])))
                << tx << ", " << ty;
        }
}

TEST(Resample, SeparableSumsMatchTheFourLoopDefinition) {
    std::mt19937 rng(20240531);
    const PixelFormat formats[] = {PixelFormat::Bits32, PixelFormat::Bits24, PixelFormat::Bits8, PixelFormat::Bits16};
    auto side = [&rng](int32_t limit) { return int32_t(1 + rng() % uint32_t(limit)); };
    const struct {
        int32_t w, h, width, height;
    } sides[] = {{1, 1, 5, 3}, {1, 40, 3, 7}, {40, 1, 1, 1}, {7, 1, 20, 1}, {1, 9, 1, 2}, {2, 2, 1, 1}};
    for (const auto& c : sides) {
        const Bitmap source = RandomImage(rng, c.w, c.h);
        ASSERT_TRUE(SameImage(px::Resampled(source, c.width, c.height), ReferenceResample(source, c.width, c.height)))
            << c.w << "x" << c.h << " to " << c.width << "x" << c.height;
    }
    for (int round = 0; round < 400; ++round) {
        const int32_t w = side(round % 10 == 0 ? 200 : 40), h = side(round % 10 == 0 ? 200 : 40);
        int32_t width, height;
        switch (round % 4) {
        case 0: width = side(w), height = side(h); break;                          // smaller
        case 1: width = w + side(2 * w), height = h + side(2 * h); break;          // larger
        case 2: width = side(w), height = h + side(5 * h); break;                  // mixed
        default: width = rng() % 2 ? 1 : side(80), height = rng() % 2 ? 1 : side(80); break;
        }
        const Bitmap source = RandomImage(rng, w, h, formats[round % 4]);
        const Bitmap fast = px::Resampled(source, width, height);
        ASSERT_TRUE(SameImage(fast, ReferenceResample(source, width, height)))
            << w << "x" << h << " to " << width << "x" << height << " from " << int(formats[round % 4]) << " bits";
    }
}

// The averages are computed in a cheaper exact form; it must agree with the
// rule (sum / count in extended precision, stored as a double, halves away
// from zero) everywhere, above all next to the halves.
TEST(Resample, SpanAveragesFollowTheRule) {
    auto rule = [](int64_t sum, int64_t count) {
        volatile double mean = double(px::Extended(sum) / px::Extended(count));
        return uint32_t(std::llround(mean)) & 0xFF;
    };
    std::vector<int64_t> counts;
    for (int64_t c = 1; c <= 600; ++c) counts.push_back(c);
    for (int64_t c : {8421504LL, 8421505LL, 2147483647LL, 2147483648LL, 4294836225LL, 4294967296LL})
        counts.push_back(c);
    std::mt19937_64 rng(5);
    for (int i = 0; i < 50; ++i) counts.push_back(int64_t(1 + rng() % (uint64_t(1) << 32)));
    for (const int64_t count : counts)
        for (int64_t k = 0; k < 256; ++k)
            for (const int64_t base : {k * count, (2 * k + 1) * count / 2})
                for (int64_t d = -1; d <= 1; ++d) {
                    const int64_t sum = base + d;
                    if (sum < 0 || sum > 255 * count) continue;
                    ASSERT_EQ(px::detail::BoxAverage(sum, count), rule(sum, count)) << sum << " / " << count;
                }
}

// More than 8,421,504 source pixels in one span overflow 32-bit channel sums.
TEST(Resample, HugeSpanSumsDoNotOverflow) {
    Bitmap white(4100, 2100, PixelFormat::Bits32);
    px::ResampleTo(white, 1, 1);
    ASSERT_EQ(white.Width(), 1);
    EXPECT_EQ(white.Pixel(0, 0), 0xFFFFFFu);
}

struct ResizeCase {
    int32_t w, h;
    int32_t width, height, percent;
    bool keep;
    int32_t expectedWidth, expectedHeight;
};

TEST(ResizeBitmap, ModesGiveTheirSizes) {
    const ResizeCase cases[] = {
        {640, 480, 320, 240, 0, false, 320, 240},
        {200, 101, 100, 999, 0, true, 100, 50},   // 50.5 rounds to even
        {200, 103, 100, 999, 0, true, 100, 52},
        {101, 200, 0, 100, 0, true, 50, 100},
        {1600, 1200, 800, 0, 0, true, 800, 600},
        {150, 80, 0, 0, 50, false, 200, 80},      // 80 / 100 truncates to 0
        {99, 99, 0, 0, 50, false, 99, 99},
        {250, 250, 0, 0, 100, false, 450, 450},
        {250, 250, 300, 300, 100, true, 450, 450}, // the percentage decides first
        {101, 101, 0, 0, -50, false, 51, 51},     // 50.5 rounds to even
        {59, 10, 0, 0, -50, false, 30, 5},        // 59 / 100 * 50 is just below 29.5
        {10, 10, 0, 0, -30, true, 7, 7},
    };
    for (const ResizeCase& c : cases) {
        Bitmap b = Image(c.w, c.h, PixelFormat::Bits24);
        px::ResizeBitmap(b, c.width, c.height, c.percent, c.keep);
        EXPECT_EQ(b.Width(), c.expectedWidth) << c.w << "x" << c.h << " (" << c.width << ", " << c.height << ", "
                                              << c.percent << ", " << c.keep << ")";
        EXPECT_EQ(b.Height(), c.expectedHeight) << c.w << "x" << c.h << " (" << c.width << ", " << c.height
                                                << ", " << c.percent << ", " << c.keep << ")";
        EXPECT_EQ(b.Format(), px::ScreenPixelFormat());
    }
}

TEST(ResizeBitmap, NothingToDoLeavesTheImageAsItWas) {
    const struct {
        int32_t width, height;
        bool keep;
    } cases[] = {{0, 0, true}, {100, 0, false}, {0, 100, false}, {0, 0, false}};
    const Bitmap before = Image(30, 20, PixelFormat::Bits8);
    for (const auto& c : cases) {
        Bitmap b = before;
        px::ResizeBitmap(b, c.width, c.height, 0, c.keep);
        ExpectUnchanged(b, before);
    }
}

TEST(ResizeBitmap, FailuresLeaveTheImageAsItWas) {
    const std::string badSize = px::Cp1251("Недопустимый размер изображения: ");
    const struct {
        int32_t w, h;
        int32_t width, height, percent;
        bool keep;
        std::string message;
    } cases[] = {
        {10, 10, 0, 0, -100, false, "Floating point division by zero"},
        {1, 50, 0, 0, -60, false, "Floating point division by zero"},      // the 1-pixel side goes to 0
        {4000, 1, 100, 0, 0, true, "Floating point division by zero"},     // the height rounds to 0
        {10, 10, 0, 10, 0, false, "(no failure)"},                         // nothing to do
        {0, 0, 10, 10, 0, false, "Invalid floating point operation"},
        {0, 0, 0, 0, -50, false, "Invalid floating point operation"},
        {0, 0, 10, 0, 0, true, "Floating point division by zero"},
        {0, 0, 0, 0, 50, false, "(no failure)"},
        {0, 5, 0, 0, -100, false, "Invalid floating point operation"},   // the x step, 0 / 0, comes first
        // Sizes that no bitmap can have.
        {10, 10, -10, 10, 0, false, badSize + "-10x10"},
        {200, 100, -100, 0, 0, true, badSize + "-100x-50"},
        {100, 10, 0, 0, -150, false, badSize + "-50x-5"},
        {10, 10, 100000, 10, 0, false, badSize + "100000x10"},
        {1000, 1, 0, 0, 10000, false, badSize + "101000x1"},
        {100, 1, 0, 0, 2147483647, false, badSize + "2147483747x1"},
        {10000, 1, 0, 0, 2147483647, false, "'214748364700' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        const Bitmap before = Image(c.w, c.h, PixelFormat::Bits24);
        Bitmap b = before;
        EXPECT_EQ(MessageOf([&] { px::ResizeBitmap(b, c.width, c.height, c.percent, c.keep); }), c.message)
            << c.w << "x" << c.h << " (" << c.width << ", " << c.height << ", " << c.percent << ", " << c.keep << ")";
        if (c.message != "(no failure)") ExpectUnchanged(b, before);
    }
}

TEST(ResizeBitmap, EmptyImageEnlargedStaysEmpty) {
    Bitmap b;
    px::ResizeBitmap(b, 0, 0, 50, false);
    EXPECT_TRUE(b.Empty());
}

TEST(ResizeBitmap, EnlargingStretchesTheWholeImageOverTheWholeRectangle) {
    for (const PixelFormat format : {PixelFormat::Bits32, PixelFormat::Bits8, PixelFormat::Bits24}) {
        const Bitmap source = Image(300, 200, format);
        Bitmap b = source;
        px::ResizeBitmap(b, 0, 0, 50, false);  // grows by 150 x 100
        ASSERT_EQ(b.Width(), 450);
        ASSERT_EQ(b.Height(), 300);
        EXPECT_EQ(b.Format(), px::ScreenPixelFormat());
        EXPECT_TRUE(SamePixels(b, source, [](int32_t x, int32_t y) { return std::pair{x * 2 / 3, y * 2 / 3}; }));
        EXPECT_EQ(b.Pixel(449, 299), source.Pixel(299, 199));
    }
}

// ---- cropping ----

struct CropCase {
    int32_t w, h;
    int32_t left, right, top, bottom;
    bool percent;
    int32_t x0, y0, width, height;  // what is kept
};

TEST(CropBitmap, KeepsTheRectangleInEveryFormat) {
    const CropCase cases[] = {
        {100, 100, 10, 20, 30, 40, false, 10, 30, 70, 30},
        {100, 10, 60, 60, 0, 0, false, 0, 0, 40, 10},    // the left margin is not below the 40 left
        {10, 100, 0, 0, 60, 60, false, 0, 60, 10, 40},   // the bottom margin is not below the 40 left
        {100, 10, 50, 50, 0, 0, true, 0, 0, 50, 10},
        {200, 100, 10, 10, 10, 10, true, 20, 10, 160, 80},
        {106, 3, 50, 0, 0, 0, true, 52, 0, 54, 3},     // 50 percent of 106 is 52
        {84, 3, 75, 0, 0, 0, true, 62, 0, 22, 3},      // 75 percent of 84 is 62
        {37, 21, 3, 5, 1, 2, false, 3, 1, 29, 18},
        {37, 21, 1, 0, 0, 0, false, 1, 0, 36, 21},
        {37, 21, 7, 0, 20, 0, false, 7, 20, 30, 1},
        {33, 5, 0, 1, 0, 4, false, 0, 0, 32, 1},
        {64, 2, 5, 58, 1, 0, false, 5, 1, 1, 1},
    };
    for (const PixelFormat format : kAllFormats)
        for (const CropCase& c : cases) {
            const Bitmap source = Image(c.w, c.h, format);
            Bitmap b = source;
            px::CropBitmap(b, c.left, c.right, c.top, c.bottom, c.percent);
            const std::string what = std::to_string(px::BitsPerPixel(format)) + " bits, " + std::to_string(c.w) +
                                     "x" + std::to_string(c.h) + " margins " + std::to_string(c.left) + " " +
                                     std::to_string(c.right) + " " + std::to_string(c.top) + " " +
                                     std::to_string(c.bottom);
            ASSERT_EQ(b.Width(), c.width) << what;
            ASSERT_EQ(b.Height(), c.height) << what;
            EXPECT_EQ(b.Format(), format) << what;
            EXPECT_EQ(b.Stride(), Bitmap::StrideFor(c.width, format)) << what;
            EXPECT_EQ(b.Palette().size(), source.Palette().size()) << what;
            EXPECT_TRUE(SamePixels(b, source, [&](int32_t x, int32_t y) { return std::pair{x + c.x0, y + c.y0}; }))
                << what;
            // What follows the last pixel in a row is as white as in a new bitmap.
            Bitmap fresh(0, 0, format);
            fresh.WritablePalette() = source.Palette();
            fresh.SetSize(c.width, c.height);
            const size_t bits = size_t(c.width) * size_t(px::BitsPerPixel(format));
            for (int32_t y = 0; y < c.height; ++y) {
                if (bits % 8) {
                    const uint8_t tail = uint8_t(0xFF >> (bits % 8));
                    EXPECT_EQ(b.Row(y)[bits / 8] & tail, fresh.Row(y)[bits / 8] & tail) << what << ", row " << y;
                }
                const size_t padding = (bits + 7) / 8;
                EXPECT_TRUE(std::equal(b.Row(y) + padding, b.Row(y) + b.Stride(), fresh.Row(y) + padding))
                    << what << ", row " << y;
            }
        }
}

TEST(CropBitmap, MarginsThatDoNotFitAreSkipped) {
    const struct {
        int32_t left, right, top, bottom;
        bool percent;
    } cases[] = {
        {0, 100, 0, 0, false}, {100, 0, 0, 0, false}, {0, 0, 100, 0, false}, {0, 0, 0, 100, false},
        {-5, -5, -5, -5, false}, {0, 0, 0, 0, false}, {-10, 0, 0, 0, true}, {0, 100, 0, 0, true},
        {0, 0, 0, 250, true},
    };
    for (const auto& c : cases) {
        Bitmap before = Image(100, 100, PixelFormat::Bits4);
        before.Origin().rleFile = {1, 2, 3};
        Bitmap b = before;
        px::CropBitmap(b, c.left, c.right, c.top, c.bottom, c.percent);
        ExpectUnchanged(b, before);
        EXPECT_EQ(b.Origin().rleFile.size(), 3u) << "an untouched run-length file is still written back";
    }
    Bitmap empty;
    px::CropBitmap(empty, 10, 10, 10, 10, false);
    EXPECT_TRUE(empty.Empty());
    px::CropBitmap(empty, 10, 10, 10, 10, true);
    EXPECT_TRUE(empty.Empty());
}

TEST(CropBitmap, ACutImageIsNoLongerItsRunLengthFile) {
    Bitmap b = Image(20, 20, PixelFormat::Bits8);
    b.Origin().rleFile = {1, 2, 3};
    px::CropBitmap(b, 0, 0, 0, 5, false);
    EXPECT_TRUE(b.Origin().rleFile.empty());
}

// The cut image is made beside the old one: when it cannot be allocated the
// image keeps its size and every pixel.
TEST(CropBitmap, OutOfMemoryLeavesTheImageAsItWas) {
    for (const PixelFormat format : kAllFormats) {
        const Bitmap before = Image(100, 100, format);
        Bitmap b = before;
        px::SetPixelAllocationCeiling(64);
        const std::string message = MessageOf([&] { px::CropBitmap(b, 60, 0, 60, 0, false); });
        px::SetPixelAllocationCeiling(0);
        EXPECT_EQ(message, px::Cp1251("Недостаточно памяти для изображения 40x40"));
        ExpectUnchanged(b, before);
    }
}

TEST(CropBitmap, PercentMarginsInPixels) {
    const struct {
        int32_t side, percent, pixels;
    } cases[] = {{106, 50, 52}, {84, 75, 62}, {10, 30, 3}, {200, 50, 100}, {100, 100, 100},
                 {0, 50, 0},    {7, -50, -3}, {65536, 32768, 21474836}};
    for (const auto& c : cases) EXPECT_EQ(px::MarginInPixels(c.side, c.percent), c.pixels) << c.side << " " << c.percent;

    const Bitmap before = Image(1000, 10, PixelFormat::Bits24);
    Bitmap b = before;
    EXPECT_EQ(MessageOf([&] { px::CropBitmap(b, 1, 2147483647, 0, 0, true); }),
              "'21474836470' is not a valid integer value");
    EXPECT_EQ(MessageOf([&] { px::CropBitmap(b, -2147483647 - 1, 0, 0, 0, true); }),
              "'-21474836480' is not a valid integer value");
    ExpectUnchanged(b, before);
}

// ---- mirroring and turning ----

// The 3 x 2 image a b c / d e f.
Bitmap Letters() {
    Bitmap b(3, 2, PixelFormat::Bits24);
    for (uint32_t i = 0; i < 6; ++i) b.SetPixel(int32_t(i % 3), int32_t(i / 3), 0x101010u * (i + 1));
    return b;
}

std::string Spelled(const Bitmap& b) {
    std::string text;
    for (int32_t y = 0; y < b.Height(); ++y) {
        if (y) text += " / ";
        for (int32_t x = 0; x < b.Width(); ++x) text += char('a' + b.Pixel(x, y) / 0x101010u - 1);
    }
    return text;
}

TEST(RotateBitmap, TheLastWritingStepDecides) {
    const struct {
        bool horizontal, vertical;
        int32_t turn;
        const char* expected;
    } cases[] = {
        {false, false, 0, "abc / def"}, {true, false, 0, "cba / fed"},  {false, true, 0, "def / abc"},
        {true, true, 0, "def / abc"},   {false, false, 1, "da / eb / fc"}, {false, false, -1, "cf / be / ad"},
        {true, false, 1, "da / eb / fc"}, {true, true, 1, "da / eb / fc"}, {false, true, -1, "cf / be / ad"},
    };
    for (const auto& c : cases) {
        Bitmap b = Letters();
        px::RotateBitmap(b, c.horizontal, c.vertical, c.turn);
        EXPECT_EQ(Spelled(b), c.expected) << c.horizontal << " " << c.vertical << " " << c.turn;
        const bool changed = c.horizontal || c.vertical || c.turn;
        EXPECT_EQ(b.Format(), changed ? px::ScreenPixelFormat() : PixelFormat::Bits24);
    }
}

TEST(RotateBitmap, IdentitiesHoldForEverySizeAndFormat) {
    const std::pair<int32_t, int32_t> sizes[] = {{1, 1},   {1, 100}, {100, 1}, {2, 3},   {6, 5},
                                                 {7, 3},   {33, 70}, {64, 64}, {65, 31}, {97, 129}};
    for (const PixelFormat format : kAllFormats)
        for (const auto& [w, h] : sizes) {
            const Bitmap source = Image(w, h, format);
            const std::string what = std::to_string(w) + "x" + std::to_string(h) + ", " +
                                     std::to_string(px::BitsPerPixel(format)) + " bits";
            Bitmap b = source;
            px::RotateBitmap(b, false, false, 1);
            ASSERT_EQ(b.Width(), h);
            ASSERT_EQ(b.Height(), w);
            EXPECT_TRUE(SamePixels(b, source, [&](int32_t x, int32_t y) { return std::pair{y, h - 1 - x}; })) << what;
            for (int i = 0; i < 3; ++i) px::RotateBitmap(b, false, false, 1);
            EXPECT_TRUE(SameImage(b, source)) << "four clockwise turns, " << what;

            b = source;
            px::RotateBitmap(b, false, false, -1);
            EXPECT_TRUE(SamePixels(b, source, [&](int32_t x, int32_t y) { return std::pair{w - 1 - y, x}; })) << what;
            px::RotateBitmap(b, false, false, 1);
            EXPECT_TRUE(SameImage(b, source)) << "counter-clockwise then clockwise, " << what;

            for (const bool vertical : {false, true}) {
                b = source;
                px::RotateBitmap(b, !vertical, vertical, 0);
                EXPECT_TRUE(SamePixels(b, source, [&](int32_t x, int32_t y) {
                    return vertical ? std::pair{x, h - 1 - y} : std::pair{w - 1 - x, y};
                })) << what;
                px::RotateBitmap(b, !vertical, vertical, 0);
                EXPECT_TRUE(SameImage(b, source)) << "mirrored twice, " << what;
            }
        }
}

TEST(RotateBitmap, TheFourthByteOfASourceIsNotCarriedOver) {
    Bitmap b = Image(5, 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) b.WritableRow(y)[4 * x + 3] = 0xAB;  // alpha of a loaded file
    for (const int32_t turn : {-1, 0, 1}) {
        Bitmap t = b;
        px::RotateBitmap(t, true, false, turn);
        for (size_t i = 3; i < t.ByteSize(); i += 4) ASSERT_EQ(t.Bits()[i], 0) << "turn " << turn;
    }
    px::ResizeBitmap(b, 0, 0, -20, false);
    for (size_t i = 3; i < b.ByteSize(); i += 4) ASSERT_EQ(b.Bits()[i], 0);
}

TEST(RotateBitmap, OtherTurnsFailAndEmptyImagesStay) {
    for (const int32_t turn : {2, -2, 90, -2147483647 - 1}) {
        const Bitmap before = Image(4, 3, PixelFormat::Bits8);
        Bitmap b = before;
        EXPECT_EQ(MessageOf([&] { px::RotateBitmap(b, true, false, turn); }),
                  px::Cp1251("Недопустимое значение поворота: ") + std::to_string(turn) +
                      px::Cp1251(" (допустимы 1, -1 и 0)"));
        ExpectUnchanged(b, before);
    }
    for (const int32_t turn : {-1, 0, 1}) {
        Bitmap empty;
        px::RotateBitmap(empty, true, true, turn);
        EXPECT_TRUE(empty.Empty());
    }
}

// A 32-bit bitmap of R, G, B, X bytes, as a BMP with such colour masks is read.
Bitmap MaskedImage(int32_t w, int32_t h) {
    Bitmap b(0, 0, PixelFormat::Bits32);
    b.WritableMasks() = {0x000000FF, 0x0000FF00, 0x00FF0000, 0};
    b.SetSize(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b.SetPixel(x, y, px::ColorValue(uint8_t(x * 9), uint8_t(y * 5), uint8_t(x + y)));
    return b;
}

TEST(Editing, MaskedSourcesAreReadThroughTheirMasks) {
    const Bitmap source = MaskedImage(23, 17);
    ASSERT_FALSE(source.IsBgrx());
    EXPECT_TRUE(SameImage(px::Resampled(source, 30, 7), ReferenceResample(source, 30, 7)));
    EXPECT_TRUE(SamePixels(px::Turned(source, true), source, [](int32_t x, int32_t y) { return std::pair{y, 16 - x}; }));
    EXPECT_TRUE(SamePixels(px::MirroredLeftRight(source), source, [](int32_t x, int32_t y) { return std::pair{22 - x, y}; }));
    EXPECT_TRUE(SamePixels(px::Stretched(source, 46, 17), source, [](int32_t x, int32_t y) { return std::pair{x / 2, y}; }));
    Bitmap cropped = source;
    px::CropBitmap(cropped, 2, 3, 4, 5, false);
    EXPECT_EQ(cropped.Masks().red, 0x000000FFu);
    EXPECT_TRUE(SamePixels(cropped, source, [](int32_t x, int32_t y) { return std::pair{x + 2, y + 4}; }));
}

// ---- the working-form rows in every format ----

TEST(EditingRows, WholeRowSpansWriteWhatSetPixelWrites) {
    std::mt19937 rng(7);
    std::vector<Bitmap> images;
    for (const PixelFormat format : kAllFormats) images.push_back(Image(37, 1, format));
    images.push_back(MaskedImage(37, 1));
    images.push_back(Image(0, 0, PixelFormat::Bits16));
    images.back().WritableMasks() = px::ColorMasks::Rgb565();
    images.back().SetSize(37, 1);
    for (const Bitmap& image : images) {
        const PixelFormat format = image.Format();
        Bitmap viaStore = image, viaSetPixel = image;
        std::vector<uint32_t> row(37);
        for (int32_t x = 0; x < 37; ++x) {
            const uint32_t color = rng() & 0xFFFFFF;  // 0x00BBGGRR
            row[size_t(x)] = uint32_t(px::BlueOf(color)) | uint32_t(px::GreenOf(color)) << 8 |
                             uint32_t(px::RedOf(color)) << 16 | 0xCD000000u;
            viaSetPixel.SetPixel(x, 0, color);
        }
        viaStore.SpanFrom32(0, 0, 37, row.data());
        EXPECT_TRUE(SameImage(viaStore, viaSetPixel)) << px::BitsPerPixel(format) << " bits";
        EXPECT_TRUE(std::equal(viaStore.Bits(), viaStore.Bits() + viaStore.ByteSize(), viaSetPixel.Bits()))
            << px::BitsPerPixel(format) << " bits";
    }
}

// ---- through the image object's member handlers ----

class EditingMembers : public ::testing::Test {
protected:
    // Runs method `number` with the arguments; the failure's message, or ""
    // when the call succeeds.
    std::string Call(int32_t number, const std::vector<Arg>& args) { return pxtest::Call(object, number, args); }
    std::string Read(int32_t property) { return px::WideToUtf8(pxtest::ReadProperty(object, property)); }

    px::T_vk_object object;
};

TEST_F(EditingMembers, NamesAndParameterCounts) {
    const struct {
        int32_t number;
        const char* russian;
        const char* english;
        int32_t count;
    } members[] = {{kCrop, "ОбрезатьИзображение", "CropImage", 5},
                   {kRotate, "ПовернутьИзображение", "RotateImage", 3},
                   {kResize, "ИзменитьРазмерИзображения", "ResizeImage", 4}};
    for (const auto& m : members) {
        EXPECT_TRUE(px::T_vk_object::HasMethod(m.number));
        px::MemberName name;
        object.MethodHandler(m.number, px::kRussianName, name);
        EXPECT_EQ(name.text, px::Cp1251(m.russian));
        object.MethodHandler(m.number, px::kEnglishName, name);
        EXPECT_EQ(name.text, m.english);
        object.FParamCount = 0;
        object.MethodHandler(m.number, px::kParamCount, name);
        EXPECT_EQ(object.FParamCount, m.count);
    }
}

TEST_F(EditingMembers, ParametersAreReadAndCheckedInOrderBeforeAnythingIsDone) {
    using A = Arg;
    const std::string nullSecond = px::Cp1251("Параметр номер 2 не может быть преобразован в строку.");
    const struct {
        int32_t method;
        std::vector<Arg> args;
        std::string message;
    } cases[] = {
        {kResize, {A::S(u"abc"), A::S(u"x"), A::I(0), A::B(false)}, "'abc' is not a valid integer value"},
        {kResize, {A::I(10), A::N(), A::I(0), A::B(false)}, nullSecond},
        {kResize, {A::I(0), A::I(0), A::I(50), A::S(u"maybe")}, "'maybe' is not a valid boolean value"},
        {kResize, {A::I(0), A::I(0), A::I(-50)}, "'' is not a valid boolean value"},
        {kResize, {A::I(10), A::I(10), A::S(u"7 "), A::B(false)}, "'7 ' is not a valid integer value"},
        {kResize, {A::I(0), A::I(0), A::I(-100), A::B(false)}, "Floating point division by zero"},
        {kCrop, {A::I(1), A::S(u"1,5"), A::I(0), A::I(0), A::B(false)}, "'1,5' is not a valid integer value"},
        {kCrop, {A::I(1), A::I(2), A::I(3), A::I(4), A::S(u"yes")}, "'yes' is not a valid boolean value"},
        {kCrop, {A::I(1), A::I(2), A::I(3), A::I(4)}, "'' is not a valid boolean value"},
        {kRotate, {A::S(u"yes"), A::S(u"no"), A::I(1)}, "'yes' is not a valid boolean value"},
        {kRotate, {A::B(true), A::N(), A::I(1)}, nullSecond},
        {kRotate, {A::B(true), A::B(false), A::S(u"quarter")}, "'quarter' is not a valid integer value"},
        {kRotate, {A::B(true), A::B(false)}, "'' is not a valid integer value"},
    };
    for (const auto& c : cases) {
        object.FCurrentImage = Image(100, 100, PixelFormat::Bits8);
        const Bitmap before = object.FCurrentImage;
        EXPECT_EQ(Call(c.method, c.args), c.message) << "method " << c.method;
        ExpectUnchanged(object.FCurrentImage, before);
    }
}

TEST_F(EditingMembers, EachMethodDoesItsWork) {
    object.FCurrentImage = Image(1600, 1200, PixelFormat::Bits24);
    EXPECT_EQ(Call(kResize, {Arg::I(800), Arg::I(0), Arg::I(0), Arg::I(1)}), "");
    EXPECT_EQ(Read(kImageSize), "800x600");

    EXPECT_EQ(Call(kCrop, {Arg::I(10), Arg::I(0), Arg::I(0), Arg::I(10), Arg::S(u"True")}), "");
    EXPECT_EQ(Read(kImageSize), "720x540");  // 80 columns and 60 rows
    EXPECT_EQ(Call(kCrop, {Arg::S(u"$A"), Arg::I(0), Arg::S(u" 50"), Arg::I(0), Arg::S(u"0")}), "");
    EXPECT_EQ(Read(kImageSize), "710x490");

    EXPECT_EQ(Call(kRotate, {Arg::S(u"False"), Arg::S(u"False"), Arg::I(-1)}), "");
    EXPECT_EQ(Read(kWidth), "490");
    EXPECT_EQ(Read(kHeight), "710");
    for (const char16_t* yes : {u"1", u"True", u"true", u"-1"}) {
        const Bitmap before = object.FCurrentImage;
        EXPECT_EQ(Call(kRotate, {Arg::S(yes), Arg::B(false), Arg::I(0)}), "");
        EXPECT_TRUE(SamePixels(object.FCurrentImage, before, [](int32_t x, int32_t y) { return std::pair{489 - x, y}; }))
            << "mirror flag " << px::WideToUtf8(yes);
    }
    EXPECT_EQ(Call(kRotate, {Arg::B(false), Arg::B(false), Arg::I(0)}), "");
    EXPECT_EQ(Call(kRotate, {Arg::B(false), Arg::B(false), Arg::I(2)}),
              px::Cp1251("Недопустимое значение поворота: 2 (допустимы 1, -1 и 0)"));
    EXPECT_EQ(Read(kImageSize), "490x710");
}

TEST_F(EditingMembers, AnImageWithoutPixels) {
    const struct {
        int32_t method;
        std::vector<Arg> args;
        std::string message;
    } cases[] = {
        {kResize, {Arg::I(0), Arg::I(0), Arg::I(50), Arg::B(false)}, ""},
        {kResize, {Arg::I(10), Arg::I(10), Arg::I(0), Arg::B(false)}, "Invalid floating point operation"},
        {kResize, {Arg::I(0), Arg::I(0), Arg::I(-50), Arg::B(false)}, "Invalid floating point operation"},
        {kResize, {Arg::I(10), Arg::I(0), Arg::I(0), Arg::B(true)}, "Floating point division by zero"},
        {kCrop, {Arg::I(10), Arg::I(10), Arg::I(10), Arg::I(10), Arg::B(true)}, ""},
        {kRotate, {Arg::B(true), Arg::B(true), Arg::I(1)}, ""},
    };
    for (const auto& c : cases) {
        object.FCurrentImage = Bitmap();
        EXPECT_EQ(Call(c.method, c.args), c.message) << "method " << c.method;
        EXPECT_EQ(Read(kImageSize), "0x0");
    }
}

// ---- the extended-precision examples when the host left the x87 unit at 53 bits ----

// The control word a host leaves: the test's own with 53-bit precision.
uint16_t At53Bits(uint16_t cw) { return uint16_t((cw & ~0x0300u) | 0x0200u); }

TEST(EditingDispatch, ExtendedPrecisionHoldsWhenTheHostLeftTheUnitAt53Bits) {
    px::AddInObject addIn;
    ASSERT_EQ(addIn.Init(nullptr), px::S_OK);
    px::T_vk_object& image = *addIn.ImageObject();
    const struct {
        int32_t method;
        int32_t w, h;
        std::vector<Arg> args;
        const char* size;
    } cases[] = {
        {kResize, 59, 10, {Arg::I(0), Arg::I(0), Arg::I(-50), Arg::B(false)}, "30x5"},
        {kResize, 200, 101, {Arg::I(100), Arg::I(999), Arg::I(0), Arg::B(true)}, "100x50"},
        {kCrop, 106, 5, {Arg::I(50), Arg::I(0), Arg::I(0), Arg::I(0), Arg::B(true)}, "54x5"},
        {kCrop, 84, 5, {Arg::I(75), Arg::I(0), Arg::I(0), Arg::I(0), Arg::B(true)}, "22x5"},
    };
    const uint16_t before = pxtest::ControlWord();
    for (const auto& c : cases) {
        image.FCurrentImage = Image(c.w, c.h);
        const pxtest::Params params(c.args);
        px::SAFEARRAY* array = params.Get();
        px::VARIANT result;
        px::VariantInit(&result);
        uint16_t during;
        {
            const pxtest::HostControlWord host(At53Bits(before));
            during = pxtest::ControlWord();
            EXPECT_EQ(addIn.CallAsFunc(c.method, &result, &array), px::S_OK);
            EXPECT_EQ(pxtest::ControlWord(), during) << "the host gets its control word back";
        }
        EXPECT_EQ(during & 0x0300u, 0x0200u);
        EXPECT_EQ(std::to_string(image.FCurrentImage.Width()) + "x" + std::to_string(image.FCurrentImage.Height()),
                  c.size);
        px::VariantClear(&result);
    }
    EXPECT_EQ(pxtest::ControlWord(), before);
    // The unit at 53 bits does change these computations when nobody sets it.
    {
        const pxtest::HostControlWord host(At53Bits(before));
        EXPECT_EQ(px::MarginInPixels(106, 50), 53);
    }
    addIn.Done();
}

}  // namespace
