// The JPEG codec on fixtures made in code: what the encoder writes, what the
// decoder makes of each kind of file, cut-short files and the size gate.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <jerror.h>
#include "codec_fixtures.h"
#include "codec_test_support.h"
#include "formats/jpeg.h"
#include "rtl/failure.h"
#include "test_support.h"

namespace {

using namespace pxtest::codec;  // with px::Bitmap, px::PixelFormat and the pixel comparisons

const uint8_t kStdLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                   14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                   18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                   49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const uint8_t kStdChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                                     24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                                     99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
const uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                             12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                             35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                             58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The quantisation tables of a JPEG, by table number, in zigzag order.
std::vector<std::vector<int>> QuantTables(const std::vector<uint8_t>& file) {
    std::vector<std::vector<int>> tables(4);
    for (const pxtest::Marker& m : pxtest::JpegHeaderMarkers(file)) {
        if (m.code != 0xDB) continue;
        for (size_t p = 0; p + 65 <= m.data.size(); p += 65) {
            EXPECT_EQ(m.data[p] >> 4, 0) << "8-bit tables only";
            tables[m.data[p] & 3].assign(m.data.begin() + long(p) + 1, m.data.begin() + long(p) + 65);
        }
    }
    return tables;
}

std::vector<int> ScaledTable(const uint8_t* standard, int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    std::vector<int> table(64);
    for (int k = 0; k < 64; ++k) table[size_t(k)] = std::min(255, std::max(1, (standard[kZigzag[k]] * scale + 50) / 100));
    return table;
}

TEST(JpegEncode, BaselineJfif420WithStandardTablesAtQuality90) {
    const std::vector<uint8_t> file = px::EncodeJpeg(Gradient(33, 17)).Bytes();
    ASSERT_GT(file.size(), 4u);
    EXPECT_EQ(file[0], 0xFF);
    EXPECT_EQ(file[1], 0xD8);
    EXPECT_EQ(file[file.size() - 2], 0xFF);
    EXPECT_EQ(file[file.size() - 1], 0xD9);

    const std::vector<pxtest::Marker> markers = pxtest::JpegHeaderMarkers(file);
    std::vector<uint8_t> codes;
    for (const auto& m : markers) codes.push_back(m.code);
    // APP0, the tables, SOF0, the Huffman tables, SOS: no restart interval,
    // no comment, no Adobe marker, nothing progressive.
    ASSERT_EQ(codes, (std::vector<uint8_t>{0xE0, 0xDB, 0xDB, 0xC0, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA}));

    const std::vector<uint8_t>& app0 = markers[0].data;
    EXPECT_EQ(app0, (std::vector<uint8_t>{'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0}));

    const std::vector<uint8_t>& sof = markers[3].data;
    EXPECT_EQ(sof, (std::vector<uint8_t>{8, 0, 17, 0, 33, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));

    const auto tables = QuantTables(file);
    EXPECT_EQ(tables[0], ScaledTable(kStdLuminance, 90));
    EXPECT_EQ(tables[1], ScaledTable(kStdChrominance, 90));

    // The first Huffman table is the standard luminance DC table.
    const std::vector<uint8_t> dcCounts(markers[4].data.begin() + 1, markers[4].data.begin() + 17);
    EXPECT_EQ(markers[4].data[0], 0x00);
    EXPECT_EQ(dcCounts, (std::vector<uint8_t>{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
    const std::vector<uint8_t> acCounts(markers[5].data.begin() + 1, markers[5].data.begin() + 17);
    EXPECT_EQ(markers[5].data[0], 0x10);
    EXPECT_EQ(acCounts, (std::vector<uint8_t>{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D}));
}

// libjpeg itself with the settings the encoder promises (RGB input,
// defaults, the quality with baseline tables, the floating-point DCT) writes
// the same bytes.
TEST(JpegEncode, IsLibjpegWithTheDefaultsTheQualityAndTheFloatDct) {
    const Bitmap image = pxtest::Pattern(45, 31, PixelFormat::Bits24);
    for (int quality : {90, 37}) {
        pxtest::JpegRecipe recipe;
        recipe.width = 45, recipe.height = 31, recipe.quality = quality, recipe.floatDct = true;
        for (int32_t y = 0; y < 31; ++y)
            for (int32_t x = 0; x < 45; ++x) {
                const uint32_t c = image.Pixel(x, y);
                recipe.samples.insert(recipe.samples.end(), {px::RedOf(c), px::GreenOf(c), px::BlueOf(c)});
            }
        EXPECT_EQ(px::EncodeJpeg(image, {quality}).Bytes(), pxtest::MakeJpeg(recipe)) << quality;
        recipe.floatDct = false;
        EXPECT_NE(px::EncodeJpeg(image, {quality}).Bytes(), pxtest::MakeJpeg(recipe)) << "the DCT shows in the bytes";
    }
}

TEST(JpegEncode, QualityScalesTheTablesAndIsClampedToOneToHundred) {
    const Bitmap image = Gradient(20, 20);
    EXPECT_EQ(QuantTables(px::EncodeJpeg(image, {50}).Bytes())[0], ScaledTable(kStdLuminance, 50));
    EXPECT_EQ(QuantTables(px::EncodeJpeg(image, {10}).Bytes())[1], ScaledTable(kStdChrominance, 10));
    EXPECT_EQ(px::EncodeJpeg(image, {150}).Bytes(), px::EncodeJpeg(image, {100}).Bytes());
    EXPECT_EQ(px::EncodeJpeg(image, {0}).Bytes(), px::EncodeJpeg(image, {1}).Bytes());
    EXPECT_NE(px::EncodeJpeg(image, {89}).Bytes(), px::EncodeJpeg(image).Bytes());
}

TEST(JpegEncode, EveryPixelFormatIsEncodedAsItsColours) {
    const Bitmap b32 = pxtest::Pattern(37, 21, PixelFormat::Bits32);
    EXPECT_EQ(px::EncodeJpeg(b32).Bytes(), px::EncodeJpeg(As24(b32)).Bytes());
    const Bitmap b16 = pxtest::Pattern(37, 21, PixelFormat::Bits16);
    EXPECT_EQ(px::EncodeJpeg(b16).Bytes(), px::EncodeJpeg(As24(b16)).Bytes());
    const Bitmap b4 = PaletteImage(PixelFormat::Bits4, 37, 21, 16);
    EXPECT_EQ(px::EncodeJpeg(b4).Bytes(), px::EncodeJpeg(As24(b4)).Bytes());
}

TEST(JpegEncode, AnImageWithoutPixelsGivesNoBytes) {
    EXPECT_TRUE(px::EncodeJpeg(Bitmap()).Empty());
    EXPECT_TRUE(px::EncodeJpeg(Bitmap(0, 5, PixelFormat::Bits24)).Empty());
}

TEST(JpegDecode, ColourFilesAre24BitAndCloseToTheSource) {
    const Bitmap source = Gradient(50, 30);
    const Bitmap decoded = px::DecodeJpeg(px::EncodeJpeg(source, {95}).Bytes());
    EXPECT_EQ(decoded.Format(), PixelFormat::Bits24);
    ASSERT_EQ(decoded.Width(), 50);
    ASSERT_EQ(decoded.Height(), 30);
    EXPECT_LE(MaxDifference(decoded, source), 6);
}

TEST(JpegDecode, GreyFilesAre8BitWithAGreyPalette) {
    pxtest::JpegRecipe recipe;
    recipe.width = 24, recipe.height = 8, recipe.inSpace = JCS_GRAYSCALE, recipe.components = 1, recipe.quality = 100;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 24; ++x) recipe.samples.push_back(uint8_t(x * 10));
    const Bitmap decoded = px::DecodeJpeg(pxtest::MakeJpeg(recipe));
    ASSERT_EQ(decoded.Format(), PixelFormat::Bits8);
    ASSERT_EQ(decoded.Palette().size(), 256u);
    for (int i = 0; i < 256; i += 51) {
        EXPECT_EQ(decoded.Palette()[size_t(i)].red, i);
        EXPECT_EQ(decoded.Palette()[size_t(i)].blue, i);
    }
    for (int x = 0; x < 24; ++x) EXPECT_NEAR(decoded.Row(4)[x], x * 10, 3) << x;
}

TEST(JpegDecode, ProgressiveFilesGiveTheBaselinePixels) {
    pxtest::JpegRecipe recipe;
    recipe.width = 40, recipe.height = 24;
    recipe.samples = Noise(40 * 24 * 3, 7);
    const Bitmap baseline = px::DecodeJpeg(pxtest::MakeJpeg(recipe));
    recipe.progressive = true;
    const std::vector<uint8_t> progressive = pxtest::MakeJpeg(recipe);
    EXPECT_EQ(pxtest::JpegHeaderMarkers(progressive).back().code, 0xDA);
    EXPECT_TRUE(SamePixels(px::DecodeJpeg(progressive), baseline));
}

TEST(JpegDecode, CmykBecomesRgbWithAdobesInvertedSamples) {
    struct Case {
        bool adobe;
        uint8_t c, m, y, k;
    };
    // Both give red 200, green 100, blue 0.
    for (const Case& t : {Case{true, 255, 128, 0, 200}, Case{false, 0, 127, 255, 55}}) {
        SCOPED_TRACE(t.adobe ? "Adobe" : "plain");
        pxtest::JpegRecipe recipe;
        recipe.inSpace = JCS_CMYK, recipe.components = 4, recipe.adobe = t.adobe, recipe.quality = 100;
        for (int i = 0; i < 16 * 16; ++i) recipe.samples.insert(recipe.samples.end(), {t.c, t.m, t.y, t.k});
        const Bitmap decoded = px::DecodeJpeg(pxtest::MakeJpeg(recipe));
        ASSERT_EQ(decoded.Format(), PixelFormat::Bits24);
        const uint32_t p = decoded.Pixel(8, 8);
        EXPECT_NEAR(px::RedOf(p), 200, 2);
        EXPECT_NEAR(px::GreenOf(p), 100, 2);
        EXPECT_NEAR(px::BlueOf(p), 0, 2);
    }
}

TEST(JpegDecode, ACutShortFileFailsButAMissingEndMarkerDoesNot) {
    pxtest::JpegRecipe recipe;
    recipe.width = 64, recipe.height = 64;
    recipe.samples = Noise(64 * 64 * 3, 3);
    const std::vector<uint8_t> full = pxtest::MakeJpeg(recipe);
    const Bitmap expected = px::DecodeJpeg(full);

    const std::vector<uint8_t> noEoi(full.begin(), full.end() - 2);
    EXPECT_TRUE(SamePixels(px::DecodeJpeg(noEoi), expected));

    const std::string hitMarker = px::Cp1251("Файл JPEG обрезан или повреждён: данные кончаются раньше изображения");
    const std::vector<uint8_t> cut(full.begin(), full.begin() + long(full.size() * 6 / 10));
    EXPECT_EQ(FailureOf([&] { px::DecodeJpeg(cut); }), hitMarker);
    const std::vector<uint8_t> header(full.begin(), full.begin() + 100);
    EXPECT_EQ(FailureOf([&] { px::DecodeJpeg(header); }), hitMarker);
    EXPECT_EQ(FailureOf([&] { px::DecodeJpeg(px::ByteSpan()); }), hitMarker);
    const std::vector<uint8_t> notJpeg = {0x89, 'P', 'N', 'G', 1, 2, 3, 4};
    EXPECT_EQ(FailureOf([&] { px::DecodeJpeg(notJpeg); }), px::Cp1251("Это не файл JPEG: в начале нет его подписи"));
    // 12-bit samples: a kind of JPEG the decoder does not read, not damage.
    std::vector<uint8_t> twelveBit = full;
    for (size_t i = 2; i + 4 < twelveBit.size(); ++i)
        if (twelveBit[i] == 0xFF && twelveBit[i + 1] == 0xC0) {
            twelveBit[i + 4] = 12;
            break;
        }
    EXPECT_EQ(FailureOf([&] { px::DecodeJpeg(twelveBit); }),
              px::Cp1251("Файл JPEG записан в неподдерживаемом виде (ошибка декодера JPEG номер ") +
                  std::to_string(JERR_BAD_PRECISION) + ")");
}

TEST(JpegDecode, TheGateSeesTheHeaderSizeBeforeAnyPixel) {
    std::vector<uint8_t> file = px::EncodeJpeg(Gradient(16, 16)).Bytes();
    SeenSize seen;
    px::DecodeJpeg(file, RecordSize(&seen));
    EXPECT_EQ(seen.width, 16);
    EXPECT_EQ(seen.height, 16);
    // A header claiming 60000 x 60000: the gate refuses it before the bitmap
    // (which could not be made) is asked for.
    for (const pxtest::Marker& m : pxtest::JpegHeaderMarkers(file)) {
        if (m.code != 0xC0) continue;
        const size_t at = size_t(std::search(file.begin(), file.end(), m.data.begin(), m.data.end()) - file.begin());
        file[at + 1] = 0xEA, file[at + 2] = 0x60, file[at + 3] = 0xEA, file[at + 4] = 0x60;
    }
    seen.refuse = true;
    EXPECT_EQ(FailureOf([&] { px::DecodeJpeg(file, RecordSize(&seen)); }), "refused by the gate");
    EXPECT_EQ(seen.width, 60000);
}

}  // namespace
