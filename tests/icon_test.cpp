// The icon decoder on icons made in code: the image chosen, its mask and
// alpha over white, PNG images, damaged icons.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "codec_fixtures.h"
#include "codec_test_support.h"
#include "formats/icon.h"
#include "formats/png.h"
#include "rtl/failure.h"
#include "test_support.h"

namespace {

using namespace pxtest::codec;  // with px::Bitmap, px::PixelFormat and the pixel comparisons

struct IconImage {
    int width, height, bpp;
    std::vector<uint8_t> bytes;  // a DIB (header, table, XOR rows, AND rows) or a PNG
};

std::vector<uint8_t> MakeIcon(const std::vector<IconImage>& images) {
    std::vector<uint8_t> out = {0, 0, 1, 0, uint8_t(images.size()), 0};
    size_t offset = 6 + 16 * images.size();
    for (const IconImage& i : images) {
        const uint8_t entry[16] = {uint8_t(i.width), uint8_t(i.height), 0, 0, 1, 0, uint8_t(i.bpp), 0,
                                   uint8_t(i.bytes.size()), uint8_t(i.bytes.size() >> 8), 0, 0,
                                   uint8_t(offset), uint8_t(offset >> 8), 0, 0};
        out.insert(out.end(), entry, entry + 16);
        offset += i.bytes.size();
    }
    for (const IconImage& i : images) out.insert(out.end(), i.bytes.begin(), i.bytes.end());
    return out;
}

void Put32(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}

// A DIB icon image; colour(x, y) gives B, G, R, A; mask(x, y) the AND bit.
IconImage DibIcon(int w, int h, int bpp, const std::function<uint32_t(int, int)>& colour,
                  const std::function<bool(int, int)>& mask) {
    IconImage icon{w, h, bpp, {}};
    std::vector<uint8_t>& b = icon.bytes;
    Put32(b, 40);
    Put32(b, uint32_t(w));
    Put32(b, uint32_t(h * 2));
    b.insert(b.end(), {1, 0, uint8_t(bpp), 0});
    for (int i = 0; i < 6; ++i) Put32(b, 0);
    if (bpp == 1) {
        Put32(b, 0x00000000);
        Put32(b, 0x00FFFFFF);
    }
    const size_t xorStride = (size_t(w) * size_t(bpp) + 31) / 32 * 4, andStride = (size_t(w) + 31) / 32 * 4;
    for (int y = h - 1; y >= 0; --y) {
        std::vector<uint8_t> row(xorStride, 0);
        for (int x = 0; x < w; ++x) {
            const uint32_t c = colour(x, y);
            if (bpp == 1) {
                if (c & 0xFFFFFF) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
            } else {
                for (int k = 0; k < bpp / 8; ++k) row[size_t(x) * size_t(bpp / 8) + size_t(k)] = uint8_t(c >> (8 * k));
            }
        }
        b.insert(b.end(), row.begin(), row.end());
    }
    for (int y = h - 1; y >= 0; --y) {
        std::vector<uint8_t> row(andStride, 0);
        for (int x = 0; x < w; ++x)
            if (mask(x, y)) row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
        b.insert(b.end(), row.begin(), row.end());
    }
    return icon;
}

TEST(IconDecode, TheLargestImageDrawnWithItsMaskOverWhite) {
    const IconImage small = DibIcon(4, 4, 1, [](int, int) { return 0u; }, [](int, int) { return false; });
    // 24-bit colours; the mask is set on the first row: black there comes out
    // white, other colours come out inverted, as XORed onto white.
    const IconImage large = DibIcon(
        8, 6, 24, [](int x, int y) { return x == 1 ? 0u : uint32_t(x * 30) | uint32_t(y * 40) << 8 | 0x50u << 16; },
        [](int, int y) { return y == 0; });
    const Bitmap image = px::DecodeIcon(MakeIcon({small, large}));
    EXPECT_EQ(image.Format(), px::ScreenPixelFormat());
    ASSERT_EQ(image.Width(), 8);
    ASSERT_EQ(image.Height(), 6);
    EXPECT_EQ(image.Pixel(1, 0), Rgb(255, 255, 255));
    EXPECT_EQ(image.Pixel(3, 0), Rgb(0x50 ^ 0xFF, 0xFF, 90 ^ 0xFF));
    EXPECT_EQ(image.Pixel(3, 2), Rgb(0x50, 80, 90));
    EXPECT_EQ(image.Pixel(1, 5), Rgb(0, 0, 0));
}

TEST(IconDecode, AlphaImagesAreBlendedAndPngImagesDecoded) {
    const IconImage alpha = DibIcon(
        2, 1, 32, [](int x, int) { return x == 0 ? 0x80000000u | 100 : 0xFF000000u | 0x0A1420u; },
        [](int, int) { return true; });  // the mask is ignored when there is alpha
    const Bitmap blended = px::DecodeIcon(MakeIcon({alpha}));
    EXPECT_EQ(blended.Pixel(0, 0), Rgb(127, 127, 177));  // blue 100, red and green 0, alpha 128
    EXPECT_EQ(blended.Pixel(1, 0), Rgb(0x0A, 0x14, 0x20));

    const std::vector<uint8_t> png = px::EncodePng(pxtest::Pattern(5, 3, PixelFormat::Bits24)).Bytes();
    const Bitmap decoded = px::DecodeIcon(MakeIcon({{5, 3, 32, png}}));
    EXPECT_TRUE(SamePixels(decoded, pxtest::Pattern(5, 3, PixelFormat::Bits24)));
}

TEST(IconDecode, DamagedIconsFail) {
    const IconImage image = DibIcon(4, 4, 24, [](int, int) { return 0u; }, [](int, int) { return false; });
    const std::vector<uint8_t> good = MakeIcon({image});
    ASSERT_EQ(px::DecodeIcon(good).Width(), 4);
    std::vector<uint8_t> cursor = good;
    cursor[2] = 2;
    std::vector<uint8_t> beyond = good;
    beyond[18] = 0xF0;  // the image's offset past the end
    std::vector<uint8_t> compressed = good;
    compressed[22 + 16] = 1;  // BI_RLE8
    const std::vector<uint8_t> cut(good.begin(), good.end() - 30);
    // 2^27 + 1 pixels of 32 bits: a row of 2^32 + 32 bits, which a 32-bit
    // size would wrap to one of 4 bytes, so that the rows would seem to fit.
    std::vector<uint8_t> wide = good;
    for (int i = 0; i < 4; ++i) wide[22 + 4 + i] = uint8_t(0x08000001u >> (8 * i));
    wide[22 + 14] = 32;
    for (const auto& bad : {cursor, beyond, compressed, cut, wide, std::vector<uint8_t>{0, 0}})
        EXPECT_EQ(FailureOf([&] { px::DecodeIcon(bad); }), px::Cp1251("Значок повреждён или это не файл ICO"));
}

}  // namespace
