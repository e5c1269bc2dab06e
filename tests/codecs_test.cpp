// The JPEG, PNG, GIF and icon codecs and the picture class, on fixtures made
// in code: main paths, the structure of what the encoders write, and damaged
// input.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codec_fixtures.h"
#include <jerror.h>
#include <zlib.h>
#include "formats/bmp.h"
#include "formats/gif.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "formats/gif_lzw.h"
#include "formats/icon.h"
#include "formats/picture.h"
#include "rtl/failure.h"
#include "system/paths.h"
#include "test_support.h"

namespace {

using px::Bitmap;
using px::PixelFormat;

// The message of the failure that f raises; "" (and a test failure) when it
// raises none.
std::string FailureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const px::Failure& e) {
        return e.Message();
    }
    ADD_FAILURE() << "no failure";
    return "";
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A smooth picture that a lossy codec keeps close.
Bitmap Gradient(int32_t w, int32_t h, PixelFormat format = PixelFormat::Bits24) {
    Bitmap b(w, h, format);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            b.SetPixel(x, y, px::ColorValue(uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t(128 + (x - y) / 4)));
    return b;
}

// The same colours in a 24-bit bitmap.
Bitmap As24(const Bitmap& source) {
    Bitmap out(source.Width(), source.Height(), PixelFormat::Bits24);
    for (int32_t y = 0; y < source.Height(); ++y)
        for (int32_t x = 0; x < source.Width(); ++x) out.SetPixel(x, y, source.Pixel(x, y));
    return out;
}

using pxtest::MaxDifference;

using pxtest::SamePixels;

std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    return v;
}

Bitmap PaletteImage(PixelFormat format, int32_t w, int32_t h, size_t entries) {
    Bitmap b(w, h, format);
    b.WritablePalette().clear();
    for (size_t i = 0; i < entries; ++i) b.WritablePalette().push_back({uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13), 0});
    const int bpp = px::BitsPerPixel(format);
    for (int32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> noise = Noise(b.Stride(), uint32_t(y + 1));
        for (int32_t x = 0; x < w; ++x) {
            const int index = noise[size_t(x) % noise.size()] % int(entries);
            const int shift = 8 - bpp - (x * bpp) % 8;
            uint8_t& byte = b.WritableRow(y)[size_t(x) * size_t(bpp) / 8];
            byte = uint8_t((byte & ~(((1 << bpp) - 1) << shift)) | index << shift);
        }
    }
    return b;
}

struct SeenSize {
    int32_t width = -1, height = -1;
    bool refuse = false;
};
px::SizeGate RecordSize(SeenSize* seen) {
    return [seen](int32_t w, int32_t h) {
        seen->width = w, seen->height = h;
        if (seen->refuse) throw px::Failure("refused by the gate");
    };
}

// ---------------------------------------------------------------- JPEG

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

// The decoders write pixels into storage that is not cleared first; the row
// ends past the pixels must still be what they were when the bitmap was made
// white first, whatever the memory held before (freed blocks of that size
// are filled with a pattern, which the allocator hands out again): a BMP's
// rows bring their padding from the file (zeros here), and what a file
// lacks, or a JPEG never writes, is a new bitmap's.
TEST(Decoders, RowEndsAreAsInABitmapMadeWhiteFirst) {
    pxtest::JpegRecipe grey;
    grey.width = 5, grey.height = 3, grey.components = 1, grey.inSpace = JCS_GRAYSCALE;
    grey.samples.assign(15, 90);
    std::vector<uint8_t> shortBmp = px::EncodeBmp(Gradient(5, 3)).Bytes();  // 24-bit rows of 15 bytes and 1 of padding
    shortBmp.pop_back();  // the last row (the top one) lacks its padding
    const struct {
        const char* what;
        std::function<Bitmap()> decode;
        int filePaddingRows;  // rows whose padding comes from the file, from the bottom
    } cases[] = {
        {"JPEG, colour", [] { return px::DecodeJpeg(px::EncodeJpeg(Gradient(5, 3)).Bytes()); }, 0},
        {"JPEG, grey", [&] { return px::DecodeJpeg(pxtest::MakeJpeg(grey)); }, 0},
        {"BMP, 24 bits", [] { return px::DecodeBmp(px::EncodeBmp(Gradient(7, 3)).Bytes()); }, 3},
        {"BMP, 8 bits", [] { return px::DecodeBmp(px::EncodeBmp(Gradient(6, 3, PixelFormat::Bits8)).Bytes()); }, 3},
        {"BMP, the last row short", [&] { return px::DecodeBmp(shortBmp); }, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bitmap probe = c.decode();
        for (int round = 0; round < 3; ++round) {
            { std::vector<uint8_t> poison(probe.ByteSize(), 0xA5); }
            const Bitmap decoded = c.decode();
            Bitmap fresh(0, 0, decoded.Format());
            fresh.SetSize(decoded.Width(), decoded.Height());
            const size_t rowBytes = (size_t(decoded.Width()) * px::BitsPerPixel(decoded.Format()) + 7) / 8;
            const size_t padding = decoded.Stride() - rowBytes;
            ASSERT_GT(padding, 0u);
            for (int32_t y = 0; y < decoded.Height(); ++y) {
                const bool fromFile = y >= decoded.Height() - c.filePaddingRows;
                const std::vector<uint8_t> expected =
                    fromFile ? std::vector<uint8_t>(padding, 0)
                             : std::vector<uint8_t>(fresh.Row(y) + rowBytes, fresh.Row(y) + rowBytes + padding);
                EXPECT_EQ(std::vector<uint8_t>(decoded.Row(y) + rowBytes, decoded.Row(y) + rowBytes + padding),
                          expected)
                    << "row " << y;
            }
        }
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
    EXPECT_EQ(FailureOf([&] { px::DecodeJpeg(px::ByteView()); }), hitMarker);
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

// ---------------------------------------------------------------- PNG

TEST(PngEncode, PaletteBitmapsBecomePalettePngsOfTheirDepth) {
    for (PixelFormat format : {PixelFormat::Bits1, PixelFormat::Bits4, PixelFormat::Bits8}) {
        const int bpp = px::BitsPerPixel(format);
        SCOPED_TRACE(bpp);
        const size_t full = size_t(1) << bpp;
        // An 8-bit image with a short table: the PNG's table is filled up with black.
        const Bitmap image = PaletteImage(format, 45, 7, bpp == 8 ? 100 : full);
        const std::vector<uint8_t> file = px::EncodePng(image).Bytes();
        const auto chunks = pxtest::PngChunks(file);
        ASSERT_GE(chunks.size(), 4u);
        EXPECT_EQ(chunks[0].type, "IHDR");
        EXPECT_EQ(chunks[0].data[8], bpp);
        EXPECT_EQ(chunks[0].data[9], 3);   // palette
        EXPECT_EQ(chunks[0].data[12], 0);  // not interlaced
        EXPECT_EQ(chunks[1].type, "PLTE");
        ASSERT_EQ(chunks[1].data.size(), full * 3);
        EXPECT_EQ(chunks[1].data[3], image.Palette()[1].red);
        EXPECT_EQ(chunks[1].data[4], image.Palette()[1].green);
        EXPECT_EQ(chunks[1].data[5], image.Palette()[1].blue);
        if (bpp == 8) {
            EXPECT_EQ(chunks[1].data[3 * 200], 0);
        }
        for (size_t i = 2; i + 1 < chunks.size(); ++i) EXPECT_EQ(chunks[i].type, "IDAT");
        EXPECT_EQ(chunks.back().type, "IEND");

        const Bitmap back = px::DecodePng(file);
        ASSERT_EQ(back.Format(), format);
        for (int32_t y = 0; y < 7; ++y)
            EXPECT_EQ(std::memcmp(back.Row(y), image.Row(y), (size_t(45) * size_t(bpp) + 7) / 8), 0) << y;
        EXPECT_EQ(back.Palette()[1].red, image.Palette()[1].red);
    }
}

TEST(PngEncode, DeeperBitmapsBecomeRgbPngs) {
    for (PixelFormat format : {PixelFormat::Bits16, PixelFormat::Bits24, PixelFormat::Bits32}) {
        SCOPED_TRACE(px::BitsPerPixel(format));
        const Bitmap image = pxtest::Pattern(19, 11, format);
        const std::vector<uint8_t> file = px::EncodePng(image).Bytes();
        const auto chunks = pxtest::PngChunks(file);
        EXPECT_EQ(chunks[0].data[8], 8);
        EXPECT_EQ(chunks[0].data[9], 2);  // RGB, no alpha
        EXPECT_EQ(chunks[1].type, "IDAT");
        const Bitmap back = px::DecodePng(file);
        EXPECT_EQ(back.Format(), PixelFormat::Bits24);
        EXPECT_TRUE(SamePixels(back, image));
    }
}

TEST(PngEncode, EveryRowIsSubFilteredAndNoIdatExceeds65535Bytes) {
    Bitmap image(300, 300, PixelFormat::Bits24);
    for (int32_t y = 0; y < 300; ++y) {
        const std::vector<uint8_t> noise = Noise(900, uint32_t(y + 11));
        std::memcpy(image.WritableRow(y), noise.data(), 900);
    }
    const std::vector<uint8_t> file = px::EncodePng(image, {0}).Bytes();
    size_t idats = 0;
    const auto chunks = pxtest::PngChunks(file);
    for (size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].type != "IDAT") continue;
        ++idats;
        EXPECT_LE(chunks[i].data.size(), 65535u);
        if (chunks[i + 1].type == "IDAT") {
            EXPECT_EQ(chunks[i].data.size(), 65535u);
        }
    }
    EXPECT_GE(idats, 5u);  // 270 KB stored
    const std::vector<uint8_t> raw = pxtest::PngImageData(file);
    ASSERT_EQ(raw.size(), size_t(300) * 901);
    for (size_t y = 0; y < 300; ++y) EXPECT_EQ(raw[y * 901], 1) << "row " << y;
}

TEST(PngEncode, TheLevelIsTheDeflateLevel) {
    const Bitmap image = Gradient(120, 80);
    // The zlib header's FLEVEL: 0 for levels 0 and 1, 1 for 2 to 5, 2 for 6,
    // 3 for 7 to 9.
    const int flevel[10] = {0, 0, 1, 1, 1, 1, 2, 3, 3, 3};
    for (int level = 0; level <= 9; ++level) {
        const auto chunks = pxtest::PngChunks(px::EncodePng(image, {level}).Bytes());
        EXPECT_EQ(chunks[1].data[1] >> 6, flevel[level]) << level;
    }
    EXPECT_GT(px::EncodePng(image, {0}).Size(), size_t(120) * 80 * 3);  // stored
    EXPECT_LT(px::EncodePng(image, {9}).Size(), px::EncodePng(image, {1}).Size());
    EXPECT_EQ(px::EncodePng(image, {12}).Bytes(), px::EncodePng(image, {9}).Bytes());
    EXPECT_EQ(px::EncodePng(image, {-3}).Bytes(), px::EncodePng(image, {0}).Bytes());
    EXPECT_EQ(px::EncodePng(image).Bytes(), px::EncodePng(image, {7}).Bytes());
}

// The two bytes zlib itself begins a stream with at this level (full window).
std::vector<uint8_t> ZlibHeader(int level) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    uint8_t in = 0, out[64];
    z.next_in = &in, z.avail_in = 1, z.next_out = out, z.avail_out = sizeof out;
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    deflateEnd(&z);
    return {out[0], out[1]};
}

TEST(PngEncode, TheZlibHeaderIsTheOneZlibWritesForTheLevel) {
    const Bitmap image = Gradient(120, 80);  // 28,880 bytes of rows: the full 32 KB window
    for (int level = 0; level <= 9; ++level) {
        const auto chunks = pxtest::PngChunks(px::EncodePng(image, {level}).Bytes());
        ASSERT_EQ(chunks[1].type, "IDAT");
        EXPECT_EQ(std::vector<uint8_t>(chunks[1].data.begin(), chunks[1].data.begin() + 2), ZlibHeader(level))
            << "level " << level;
    }
}

// Small images announce the smallest window that holds their rows, as libpng
// writes them over zlib (the bytes below are from files libpng wrote at
// level 7); the data must still inflate.
TEST(PngEncode, SmallImagesAnnounceTheWindowTheirRowsNeed) {
    struct Case {
        int32_t w, h;
        PixelFormat format;
        uint8_t cmf, flg;
    };
    const Case cases[] = {
        {1, 1, PixelFormat::Bits24, 0x08, 0xD7},   {16, 16, PixelFormat::Bits24, 0x28, 0xCF},
        {30, 30, PixelFormat::Bits24, 0x48, 0xC7}, {40, 40, PixelFormat::Bits24, 0x58, 0xC3},
        {64, 64, PixelFormat::Bits24, 0x68, 0xDE}, {73, 73, PixelFormat::Bits24, 0x68, 0xDE},
        {100, 100, PixelFormat::Bits24, 0x78, 0xDA}, {64, 64, PixelFormat::Bits1, 0x28, 0xCF},
        {40, 40, PixelFormat::Bits8, 0x38, 0xCB},  {200, 200, PixelFormat::Bits1, 0x58, 0xC3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " bpp " + std::to_string(px::BitsPerPixel(c.format)));
        const Bitmap image = px::BitsPerPixel(c.format) <= 8 ? PaletteImage(c.format, c.w, c.h, 2) : Gradient(c.w, c.h);
        const std::vector<uint8_t> file = px::EncodePng(image, {7}).Bytes();
        const auto chunks = pxtest::PngChunks(file);
        const size_t idat = px::BitsPerPixel(c.format) <= 8 ? 2 : 1;
        ASSERT_EQ(chunks[idat].type, "IDAT");
        EXPECT_EQ(chunks[idat].data[0], c.cmf);
        EXPECT_EQ(chunks[idat].data[1], c.flg);
        const size_t rowBytes = px::BitsPerPixel(c.format) <= 8 ? (size_t(c.w) * size_t(px::BitsPerPixel(c.format)) + 7) / 8
                                                                : size_t(c.w) * 3;
        EXPECT_EQ(pxtest::PngImageData(file).size(), size_t(c.h) * (rowBytes + 1));
    }
}

// The inflated data, unfiltered independently, are the image's own bytes:
// palette indices as stored, or R, G, B.
TEST(PngEncode, TheImageDataAreTheSubFilteredRowsAtEveryLevel) {
    for (PixelFormat format : {PixelFormat::Bits1, PixelFormat::Bits4, PixelFormat::Bits8, PixelFormat::Bits16,
                               PixelFormat::Bits24, PixelFormat::Bits32}) {
        const int bpp = px::BitsPerPixel(format);
        const Bitmap image = bpp <= 8 ? PaletteImage(format, 37, 23, size_t(1) << bpp) : pxtest::Pattern(37, 23, format);
        const size_t rowBytes = bpp <= 8 ? (size_t(37) * size_t(bpp) + 7) / 8 : size_t(37) * 3;
        const size_t step = bpp <= 8 ? 1 : 3;
        for (int level : {0, 1, 4, 6, 7, 9}) {
            SCOPED_TRACE("bpp " + std::to_string(bpp) + " level " + std::to_string(level));
            const std::vector<uint8_t> raw = pxtest::PngImageData(px::EncodePng(image, {level}).Bytes());
            ASSERT_EQ(raw.size(), size_t(23) * (rowBytes + 1));
            for (int32_t y = 0; y < 23; ++y) {
                const uint8_t* row = &raw[size_t(y) * (rowBytes + 1)];
                ASSERT_EQ(row[0], 1) << "row " << y;
                std::vector<uint8_t> plain(row + 1, row + 1 + rowBytes);
                for (size_t i = step; i < rowBytes; ++i) plain[i] = uint8_t(plain[i] + plain[i - step]);
                std::vector<uint8_t> expected(image.Row(y), image.Row(y) + (bpp <= 8 ? rowBytes : 0));
                for (int32_t x = 0; bpp > 8 && x < 37; ++x) {
                    const uint32_t c = image.Pixel(x, y);
                    expected.insert(expected.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
                }
                ASSERT_EQ(plain, expected) << "row " << y;
            }
        }
    }
}

pxtest::PngRecipe Recipe(int colorType, int depth, uint32_t w, std::vector<std::vector<uint8_t>> rows) {
    pxtest::PngRecipe s;
    s.colorType = colorType, s.depth = depth, s.width = w, s.height = uint32_t(rows.size()), s.rows = std::move(rows);
    return s;
}

uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return px::ColorValue(r, g, b); }
// Drawn over white, a channel c under alpha a is the nearest integer to
// (a c + (255 - a) 255) / 255. The worked values the tests use:
//   c 0,   a 128: (0 + 127 * 255) / 255       = 127
//   c 100, a 51:  (5100 + 204 * 255) / 255    = 57120 / 255 = 224
//   c 100, a 128: (12800 + 127 * 255) / 255   = 45185 / 255 = 177.2, so 177
//   c 100, a 130: (13000 + 125 * 255) / 255   = 44875 / 255 = 175.98, so 176

TEST(PngDecode, PaletteAndGreyFilesWithoutTransparencyKeepAPalette) {
    struct Case {
        pxtest::PngRecipe recipe;
        PixelFormat format;
        std::vector<uint32_t> row0;  // the colours of row 0
    };
    pxtest::PngRecipe palette2 = Recipe(PNG_COLOR_TYPE_PALETTE, 2, 4, {{0x1B}});  // indices 0 1 2 3
    palette2.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};           // index 3 has no colour
    pxtest::PngRecipe palette8 = Recipe(PNG_COLOR_TYPE_PALETTE, 8, 3, {{2, 0, 9}});
    palette8.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    const Case cases[] = {
        {Recipe(PNG_COLOR_TYPE_GRAY, 1, 3, {{0xA0}}), PixelFormat::Bits1, {Rgb(255, 255, 255), 0, Rgb(255, 255, 255)}},
        {Recipe(PNG_COLOR_TYPE_GRAY, 2, 4, {{0x1B}}), PixelFormat::Bits8,
         {0, Rgb(85, 85, 85), Rgb(170, 170, 170), Rgb(255, 255, 255)}},
        {Recipe(PNG_COLOR_TYPE_GRAY, 4, 2, {{0x3F}}), PixelFormat::Bits4, {Rgb(51, 51, 51), Rgb(255, 255, 255)}},
        {Recipe(PNG_COLOR_TYPE_GRAY, 8, 2, {{7, 200}}), PixelFormat::Bits8, {Rgb(7, 7, 7), Rgb(200, 200, 200)}},
        {palette2, PixelFormat::Bits8, {Rgb(10, 20, 30), Rgb(40, 50, 60), Rgb(70, 80, 90), 0}},
        {palette8, PixelFormat::Bits8, {Rgb(7, 8, 9), Rgb(1, 2, 3), 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("colour type " + std::to_string(c.recipe.colorType) + ", depth " + std::to_string(c.recipe.depth));
        for (bool interlaced : {false, true}) {
            pxtest::PngRecipe recipe = c.recipe;
            recipe.interlaced = interlaced;
            const Bitmap image = px::DecodePng(pxtest::MakePng(recipe));
            ASSERT_EQ(image.Format(), c.format);
            EXPECT_EQ(image.Palette().size(), size_t(1) << c.recipe.depth);
            for (size_t x = 0; x < c.row0.size(); ++x) EXPECT_EQ(image.Pixel(int32_t(x), 0), c.row0[x]) << x;
        }
    }
}

TEST(PngDecode, OtherFilesAre24BitWithTransparencyDrawnOverWhite) {
    struct Case {
        pxtest::PngRecipe recipe;
        std::vector<uint32_t> row0;
    };
    pxtest::PngRecipe paletteTrns = Recipe(PNG_COLOR_TYPE_PALETTE, 8, 3, {{0, 1, 2}});
    paletteTrns.palette = {{100, 0, 0}, {0, 100, 0}, {0, 0, 100}};
    paletteTrns.trnsAlpha = {0, 128};  // entry 2 stays opaque
    pxtest::PngRecipe greyTrns = Recipe(PNG_COLOR_TYPE_GRAY, 8, 2, {{9, 10}});
    greyTrns.trnsColor = true, greyTrns.trnsValue.gray = 9;
    pxtest::PngRecipe grey1Trns = Recipe(PNG_COLOR_TYPE_GRAY, 1, 2, {{0x40}});
    grey1Trns.trnsColor = true, grey1Trns.trnsValue.gray = 1;
    pxtest::PngRecipe rgbTrns = Recipe(PNG_COLOR_TYPE_RGB, 8, 2, {{1, 2, 3, 1, 2, 4}});
    rgbTrns.trnsColor = true, rgbTrns.trnsValue.red = 1, rgbTrns.trnsValue.green = 2, rgbTrns.trnsValue.blue = 3;
    // 16-bit tRNS compares all 16 bits: 0x1234 is transparent, 0x1235 is not.
    pxtest::PngRecipe grey16Trns = Recipe(PNG_COLOR_TYPE_GRAY, 16, 2, {{0x12, 0x34, 0x12, 0x35}});
    grey16Trns.trnsColor = true, grey16Trns.trnsValue.gray = 0x1234;
    const Case cases[] = {
        {Recipe(PNG_COLOR_TYPE_RGB, 8, 2, {{1, 2, 3, 250, 251, 252}}), {Rgb(1, 2, 3), Rgb(250, 251, 252)}},
        {Recipe(PNG_COLOR_TYPE_RGB, 16, 2, {{0x80, 0x80, 0xFF, 0xFF, 0, 0, 0x12, 0, 0, 0, 0, 0}}),
         {Rgb(128, 255, 0), Rgb(18, 0, 0)}},
        {Recipe(PNG_COLOR_TYPE_GRAY, 16, 2, {{0x80, 0x80, 0xFF, 0xFF}}), {Rgb(128, 128, 128), Rgb(255, 255, 255)}},
        {Recipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, 3, {{0, 0, 0, 0, 0, 0, 0, 128, 10, 20, 30, 255}}),
         {Rgb(255, 255, 255), Rgb(127, 127, 127), Rgb(10, 20, 30)}},
        {Recipe(PNG_COLOR_TYPE_GRAY_ALPHA, 8, 3, {{100, 51, 100, 255, 100, 130}}),
         {Rgb(224, 224, 224), Rgb(100, 100, 100), Rgb(176, 176, 176)}},
        {paletteTrns, {Rgb(255, 255, 255), Rgb(127, 177, 127), Rgb(0, 0, 100)}},
        {greyTrns, {Rgb(255, 255, 255), Rgb(10, 10, 10)}},
        {grey1Trns, {Rgb(0, 0, 0), Rgb(255, 255, 255)}},
        {rgbTrns, {Rgb(255, 255, 255), Rgb(1, 2, 4)}},
        {grey16Trns, {Rgb(255, 255, 255), Rgb(18, 18, 18)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("colour type " + std::to_string(c.recipe.colorType) + ", depth " + std::to_string(c.recipe.depth));
        for (bool interlaced : {false, true}) {
            pxtest::PngRecipe recipe = c.recipe;
            recipe.interlaced = interlaced;
            const Bitmap image = px::DecodePng(pxtest::MakePng(recipe));
            ASSERT_EQ(image.Format(), PixelFormat::Bits24);
            for (size_t x = 0; x < c.row0.size(); ++x) EXPECT_EQ(image.Pixel(int32_t(x), 0), c.row0[x]) << x;
        }
    }
}

TEST(PngDecode, InterlacedFilesGiveTheSamePixels) {
    pxtest::PngRecipe recipe = Recipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, 13, {});
    for (int y = 0; y < 11; ++y) recipe.rows.push_back(Noise(13 * 4, uint32_t(y + 5)));
    recipe.height = 11;
    const Bitmap plain = px::DecodePng(pxtest::MakePng(recipe));
    recipe.interlaced = true;
    EXPECT_TRUE(SamePixels(px::DecodePng(pxtest::MakePng(recipe)), plain));
}

TEST(PngDecodeRgba, StraightPixelsAndWhetherTheFileHasAnAlphaChannel) {
    struct Case {
        pxtest::PngRecipe recipe;
        bool hasAlpha;
        std::vector<uint8_t> pixel0;  // B, G, R, A
    };
    pxtest::PngRecipe palette = Recipe(PNG_COLOR_TYPE_PALETTE, 8, 1, {{0}});
    palette.palette = {{10, 20, 30}};
    palette.trnsAlpha = {77};
    const Case cases[] = {
        {Recipe(PNG_COLOR_TYPE_RGB_ALPHA, 8, 1, {{10, 20, 30, 40}}), true, {30, 20, 10, 40}},
        {Recipe(PNG_COLOR_TYPE_GRAY_ALPHA, 16, 1, {{0x80, 0x80, 0x00, 0x00}}), true, {128, 128, 128, 0}},
        {palette, false, {30, 20, 10, 77}},
        {Recipe(PNG_COLOR_TYPE_RGB, 8, 1, {{10, 20, 30}}), false, {30, 20, 10, 255}},
        {Recipe(PNG_COLOR_TYPE_GRAY, 1, 1, {{0x80}}), false, {255, 255, 255, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("colour type " + std::to_string(c.recipe.colorType));
        bool hasAlpha = !c.hasAlpha;
        const Bitmap image = px::DecodePngRgba(pxtest::MakePng(c.recipe), hasAlpha);
        EXPECT_EQ(hasAlpha, c.hasAlpha);
        ASSERT_EQ(image.Format(), PixelFormat::Bits32);
        EXPECT_EQ(std::vector<uint8_t>(image.Row(0), image.Row(0) + 4), c.pixel0);
    }
}

// A PNG with its IHDR's size changed and the chunk's CRC made right again.
std::vector<uint8_t> WithSize(std::vector<uint8_t> file, uint32_t w, uint32_t h) {
    for (int i = 0; i < 4; ++i) file[16 + size_t(i)] = uint8_t(w >> (24 - 8 * i)), file[20 + size_t(i)] = uint8_t(h >> (24 - 8 * i));
    const uint32_t crc = uint32_t(crc32(0, &file[12], 17));
    for (int i = 0; i < 4; ++i) file[29 + size_t(i)] = uint8_t(crc >> (24 - 8 * i));
    return file;
}

TEST(PngDecode, DamagedFilesFail) {
    const std::vector<uint8_t> good = px::EncodePng(Gradient(64, 64), {1}).Bytes();
    EXPECT_EQ(FailureOf([] { px::DecodePng(px::ByteView()); }), px::Cp1251("Это не файл PNG: в начале нет его подписи"));
    std::vector<uint8_t> signature = good;
    signature[1] = 'Q';
    EXPECT_EQ(FailureOf([&] { px::DecodePng(signature); }), px::Cp1251("Это не файл PNG: в начале нет его подписи"));

    const std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() / 2));
    EXPECT_EQ(FailureOf([&] { px::DecodePng(cut); }), px::Cp1251("Файл PNG обрезан или повреждён: данные кончаются раньше изображения"));
    // The checksum of a damaged chunk, named.
    std::vector<uint8_t> crc = good;
    crc[20] ^= 1;  // IHDR's height
    EXPECT_EQ(FailureOf([&] { px::DecodePng(crc); }),
              px::Cp1251("Файл PNG повреждён: неверная контрольная сумма блока IHDR"));
    std::vector<uint8_t> data = good;
    data[data.size() / 2] ^= 0x55;  // inside the image data (whose checksum the reader lets pass)
    EXPECT_EQ(FailureOf([&] { px::DecodePng(data); }), px::Cp1251("Файл PNG повреждён: неверный фильтр строки изображения"));

    // 16000 x 16000 RGB from a few hundred bytes of data: refused before the
    // 768 MB bitmap is made.
    const std::vector<uint8_t> bomb = WithSize(px::EncodePng(Gradient(8, 8)).Bytes(), 16000, 16000);
    EXPECT_EQ(FailureOf([&] { px::DecodePng(bomb); }), px::Cp1251("Файл PNG обрезан или повреждён: данные кончаются раньше изображения"));
    SeenSize seen;
    seen.refuse = true;
    EXPECT_EQ(FailureOf([&] { px::DecodePng(bomb, RecordSize(&seen)); }), "refused by the gate");
    EXPECT_EQ(seen.width, 16000);
}

// ---------------------------------------------------------------- GIF

std::vector<uint8_t> Indices(int n, int modulo) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = uint8_t((i * 5 + 1) % modulo);
    return v;
}

const std::vector<uint8_t> kFourColours = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};

uint32_t FourColour(uint8_t index) {
    const uint8_t* c = &kFourColours[size_t(index) * 3];
    return Rgb(c[0], c[1], c[2]);
}

TEST(GifDecode, TheFirstFrameAtItsOwnSizeInTheScreenFormat) {
    pxtest::GifFile gif;
    gif.width = 10, gif.height = 8, gif.globalPalette = kFourColours;
    pxtest::GifFrame first;
    first.left = 3, first.top = 2, first.width = 4, first.height = 3, first.indices = Indices(12, 4);
    pxtest::GifFrame second;
    second.width = 10, second.height = 8, second.indices = std::vector<uint8_t>(80, 0);
    gif.frames = {first, second};
    SeenSize seen;
    const Bitmap image = px::DecodeGif(pxtest::MakeGif(gif), RecordSize(&seen));
    EXPECT_EQ(seen.width, 4);
    EXPECT_EQ(seen.height, 3);
    EXPECT_EQ(image.Format(), px::ScreenPixelFormat());
    ASSERT_EQ(image.Width(), 4);
    ASSERT_EQ(image.Height(), 3);
    for (int i = 0; i < 12; ++i) EXPECT_EQ(image.Pixel(i % 4, i / 4), FourColour(first.indices[size_t(i)])) << i;
}

TEST(GifDecode, ColourTablesTransparencyAndIndicesWithoutAColour) {
    struct Case {
        const char* name;
        std::vector<uint8_t> global, local;
        int transparent;
        std::vector<uint8_t> indices;
        std::vector<uint32_t> colours;
    };
    const std::vector<uint8_t> two = {1, 2, 3, 4, 5, 6};
    const Case cases[] = {
        {"local table wins", kFourColours, two, -1, {0, 1}, {Rgb(1, 2, 3), Rgb(4, 5, 6)}},
        {"transparent index is white", kFourColours, {}, 2, {2, 3}, {Rgb(255, 255, 255), Rgb(10, 20, 30)}},
        {"transparent index beyond the table", two, {}, 3, {3, 1}, {Rgb(255, 255, 255), Rgb(4, 5, 6)}},
        {"index beyond the table is black", two, {}, -1, {3, 0}, {Rgb(0, 0, 0), Rgb(1, 2, 3)}},
        {"no table at all: the grey ramp", {}, {}, -1, {3, 1}, {Rgb(3, 3, 3), Rgb(1, 1, 1)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pxtest::GifFile gif;
        gif.width = 2, gif.globalPalette = c.global;
        pxtest::GifFrame frame;
        frame.width = 2, frame.localPalette = c.local, frame.transparent = c.transparent, frame.indices = c.indices;
        frame.minCodeSize = 2;
        gif.frames = {frame};
        const Bitmap image = px::DecodeGif(pxtest::MakeGif(gif));
        EXPECT_EQ(image.Pixel(0, 0), c.colours[0]);
        EXPECT_EQ(image.Pixel(1, 0), c.colours[1]);
    }
}

TEST(GifDecode, InterlacedRowsArePutInPlace) {
    pxtest::GifFile gif;
    gif.width = 5, gif.height = 11, gif.globalPalette = kFourColours;
    pxtest::GifFrame frame;
    frame.width = 5, frame.height = 11, frame.indices = Indices(55, 4);
    gif.frames = {frame};
    const Bitmap plain = px::DecodeGif(pxtest::MakeGif(gif));
    gif.frames[0].interlaced = true;
    const Bitmap interlaced = px::DecodeGif(pxtest::MakeGif(gif));
    EXPECT_TRUE(SamePixels(plain, interlaced));
    for (int i = 0; i < 55; ++i) EXPECT_EQ(plain.Pixel(i % 5, i / 5), FourColour(frame.indices[size_t(i)]));
}

TEST(GifDecode, DataThatEndEarlyKeepThePixelsTheyHave) {
    for (long given : {0L, 1L, 6L, 7L, 12L}) {
        SCOPED_TRACE(given);
        pxtest::GifFile gif;
        gif.width = 4, gif.height = 3, gif.globalPalette = kFourColours;
        pxtest::GifFrame frame;
        frame.width = 4, frame.height = 3, frame.indices = Indices(12, 4), frame.endAfter = given;
        gif.frames = {frame};
        const Bitmap image = px::DecodeGif(pxtest::MakeGif(gif));
        for (int i = 0; i < 12; ++i)
            EXPECT_EQ(image.Pixel(i % 4, i / 4), i < given ? FourColour(frame.indices[size_t(i)]) : Rgb(255, 255, 255))
                << i;
    }
}

TEST(GifDecode, DamagedFilesFail) {
    pxtest::GifFile gif;
    gif.width = 16, gif.height = 16, gif.globalPalette = kFourColours;
    pxtest::GifFrame frame;
    frame.width = 16, frame.height = 16, frame.indices = Indices(256, 4);
    gif.frames = {frame};
    const std::vector<uint8_t> good = pxtest::MakeGif(gif);

    std::vector<uint8_t> signature = good;
    signature[0] = 'J';
    EXPECT_EQ(FailureOf([&] { px::DecodeGif(signature); }), px::Cp1251("Это не файл GIF: в начале нет его подписи"));
    const std::vector<uint8_t> cut(good.begin(), good.begin() + long(good.size() * 2 / 3));
    EXPECT_EQ(FailureOf([&] { px::DecodeGif(cut); }), px::Cp1251("Файл GIF обрезан или повреждён: данные кончаются раньше изображения"));
    EXPECT_EQ(FailureOf([] { px::DecodeGif(px::ByteView()); }), px::Cp1251("Файл GIF обрезан или повреждён: данные кончаются раньше изображения"));

    pxtest::GifFile empty = gif;
    empty.frames.clear();
    EXPECT_EQ(FailureOf([&] { px::DecodeGif(pxtest::MakeGif(empty)); }), px::Cp1251("Файл GIF повреждён: нет описания кадра"));
    pxtest::GifFile zero = gif;
    zero.frames[0].width = 0;
    zero.frames[0].indices.clear();
    EXPECT_EQ(FailureOf([&] { px::DecodeGif(pxtest::MakeGif(zero)); }), px::Cp1251("Файл GIF повреждён: в первом кадре нет пикселей"));

    // A frame claiming 60000 x 60000 with a few bytes of data is refused
    // before its 14 GB bitmap is asked for.
    pxtest::GifFile bomb = gif;
    bomb.frames[0].width = 60000, bomb.frames[0].height = 60000, bomb.frames[0].endAfter = 3;
    bomb.frames[0].indices = Indices(3, 4);
    EXPECT_EQ(FailureOf([&] { px::DecodeGif(pxtest::MakeGif(bomb)); }),
              px::Cp1251("Файл GIF повреждён: пикселей больше, чем ширина на высоту"));
}

// A 256-colour table: entry i is (i, 255 - i, 7 i).
std::vector<uint8_t> FullTable() {
    std::vector<uint8_t> t;
    for (int i = 0; i < 256; ++i) t.insert(t.end(), {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    return t;
}

// Pixel values below `limit` in runs and repeats, as pictures have them, so
// that compressed data fill the code table (and clear it) more than once.
std::vector<uint16_t> Values(size_t n, uint32_t limit, uint32_t seed) {
    std::vector<uint16_t> v(n);
    uint32_t value = 0;
    for (size_t i = 0; i < n; ++i) {
        seed = seed * 1103515245u + 12345u;
        if ((seed >> 16) % 3 == 0) value = (seed >> 8) % limit;
        v[i] = uint16_t(value);
    }
    return v;
}

// The outcome of a decode: the picture, or the failure's message.
struct Outcome {
    bool failed = false;
    std::string message;
    Bitmap image;
};

Outcome Decoded(const std::function<Bitmap()>& decode) {
    Outcome o;
    try {
        o.image = decode();
    } catch (const px::Failure& f) {
        o.failed = true;
        o.message = f.Message();
    }
    return o;
}

// Our LZW decoder and giflib agree on a file: the same pixels, or the same
// failure.
void ExpectSameAsGiflib(const std::vector<uint8_t>& file) {
    const Outcome giflib = Decoded([&] { return px::DecodeGif(file); });
    const Outcome own = Decoded([&] { return px::detail::DecodeGifWithOwnLzw(file); });
    ASSERT_EQ(own.failed, giflib.failed) << (giflib.failed ? giflib.message : own.message);
    if (giflib.failed) {
        EXPECT_EQ(own.message, giflib.message);
        return;
    }
    EXPECT_EQ(own.image.Format(), giflib.image.Format());
    EXPECT_TRUE(SamePixels(own.image, giflib.image));
}

// Minimum code sizes of 9 to 11, which giflib refuses: sound LZW data with
// wider literal codes, read as other decoders read them. A value of 256 or
// more is an index beyond the colour table, and so black; the transparent
// index is white; data that end early keep the pixels they have.
TEST(GifDecode, MinimumCodeSizesAboveEightAreRead) {
    const std::vector<uint8_t> table = FullTable();
    auto colour = [&](uint16_t v, int transparent) {
        if (v == transparent) return Rgb(255, 255, 255);
        return v < 256 ? Rgb(table[v * 3u], table[v * 3u + 1], table[v * 3u + 2]) : Rgb(0, 0, 0);
    };
    const struct {
        int minCodeSize;
        bool compressed, interlaced, local;
        int transparent;
        long endAfter;
    } cases[] = {
        {9, false, false, false, -1, -1}, {10, false, false, false, -1, -1}, {11, false, false, false, -1, -1},
        {9, true, false, false, -1, -1},  {10, true, true, false, 5, -1},    {11, true, false, true, 5, -1},
        {9, true, false, false, -1, 5000}, {11, false, true, false, -1, 37},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "minimum code size " << c.minCodeSize << (c.compressed ? ", compressed" : "")
                                        << (c.interlaced ? ", interlaced" : "") << ", end after " << c.endAfter);
        const int32_t w = 120, h = 90;
        pxtest::GifFile gif;
        gif.width = w, gif.height = h;
        gif.globalPalette = c.local ? kFourColours : table;
        pxtest::GifFrame frame;
        frame.width = w, frame.height = h, frame.minCodeSize = c.minCodeSize, frame.compressed = c.compressed;
        frame.interlaced = c.interlaced, frame.transparent = c.transparent, frame.endAfter = c.endAfter;
        if (c.local) frame.localPalette = table;
        frame.wideIndices = Values(size_t(w * h), 300, uint32_t(c.minCodeSize));
        frame.wideIndices[1] = uint16_t((1u << c.minCodeSize) - 1);  // the widest literal
        gif.frames = {frame};
        const std::vector<uint8_t> file = pxtest::MakeGif(gif);
        const Bitmap image = px::DecodeGif(file);
        ASSERT_EQ(image.Width(), w);
        ASSERT_EQ(image.Height(), h);
        EXPECT_EQ(image.Format(), px::ScreenPixelFormat());
        // Interlaced data end early in stream order: rows of the first passes.
        const pxtest::GifFrame& f = gif.frames[0];
        std::vector<int32_t> streamRow;
        if (c.interlaced) {
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int32_t y = start[pass]; y < h; y += step[pass]) streamRow.push_back(y);
        }
        int wrong = 0;
        for (long line = 0; line < h; ++line) {
            const int32_t y = c.interlaced ? streamRow[size_t(line)] : int32_t(line);
            for (int32_t x = 0; x < w; ++x) {
                const long n = line * w + x;
                const uint32_t expected = c.endAfter >= 0 && n >= c.endAfter
                                              ? Rgb(255, 255, 255)
                                              : colour(f.wideIndices[size_t(y * w + x)], c.transparent);
                if (image.Pixel(x, y) != expected && ++wrong <= 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << image.Pixel(x, y) << " instead of "
                                  << expected;
            }
        }
        EXPECT_EQ(wrong, 0);
        // Cut short, they fail as giflib fails such files: in their codes,
        // and (when all pixels came) without the block that ends the data.
        for (size_t lost : {size_t(3), size_t(2)}) {
            if (lost == 2 && c.endAfter >= 0) continue;
            const std::vector<uint8_t> cut(file.begin(), file.end() - long(lost));
            EXPECT_EQ(FailureOf([&] { px::DecodeGif(cut); }), px::Cp1251("Файл GIF обрезан или повреждён: данные кончаются раньше изображения")) << lost;
        }
    }
    // 12 leaves no room for a code in 12 bits: still refused.
    pxtest::GifFile gif;
    gif.width = 4, gif.globalPalette = table;
    pxtest::GifFrame frame;
    frame.width = 4, frame.minCodeSize = 12, frame.wideIndices = {1, 2, 3, 4};
    gif.frames = {frame};
    EXPECT_EQ(FailureOf([&] { px::DecodeGif(pxtest::MakeGif(gif)); }), px::Cp1251("Файл GIF обрезан или повреждён: данные кончаются раньше изображения"));
}

// Our decoder gives what giflib gives for every minimum code size giflib
// takes: compressed and literal data, early ends, files cut short, and data
// with damaged bytes (broken code chains, codes beyond the table, sub-blocks
// of size 0, missing ends).
TEST(GifDecode, OwnLzwDecoderAgreesWithGiflib) {
    for (int n = 2; n <= 8; ++n) {
        for (bool compressed : {false, true}) {
            SCOPED_TRACE(testing::Message() << "minimum code size " << n << (compressed ? ", compressed" : ""));
            pxtest::GifFile gif;
            gif.width = 61, gif.height = 47, gif.globalPalette = FullTable();
            pxtest::GifFrame frame;
            frame.width = 61, frame.height = 47, frame.minCodeSize = n, frame.compressed = compressed;
            const std::vector<uint16_t> values = Values(61 * 47, 1u << n, uint32_t(n));
            frame.indices.assign(values.begin(), values.end());
            frame.interlaced = n % 2 == 1;
            gif.frames = {frame};
            const std::vector<uint8_t> good = pxtest::MakeGif(gif);
            ExpectSameAsGiflib(good);
            gif.frames[0].endAfter = 61 * 20 + 7;
            ExpectSameAsGiflib(pxtest::MakeGif(gif));
            for (size_t keep : {good.size() - 1, good.size() - 2, good.size() * 3 / 4}) {
                ExpectSameAsGiflib(std::vector<uint8_t>(good.begin(), good.begin() + long(keep)));
            }
            // The data start after the table and the descriptor.
            const size_t data = 13 + 768 + 10 + 1;
            uint32_t seed = uint32_t(n) * 77u + compressed;
            for (int round = 0; round < 60; ++round) {
                std::vector<uint8_t> damaged = good;
                for (int k = 0; k < 1 + round % 4; ++k) {
                    seed = seed * 1103515245u + 12345u;
                    const size_t at = data + (seed >> 8) % (damaged.size() - data);
                    damaged[at] = uint8_t(seed >> 20);
                }
                ExpectSameAsGiflib(damaged);
            }
        }
    }
}

// ---------------------------------------------------------------- icons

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
    for (const auto& bad : {cursor, beyond, compressed, cut, std::vector<uint8_t>{0, 0}})
        EXPECT_EQ(FailureOf([&] { px::DecodeIcon(bad); }), px::Cp1251("Значок повреждён или это не файл ICO"));
}

// ---------------------------------------------------------------- picture class

TEST(Picture, TheDecoderComesFromTheExtensionWithoutRegardToCase) {
    const std::vector<uint8_t> jpeg = px::EncodeJpeg(Gradient(6, 4)).Bytes();
    const std::vector<uint8_t> png = px::EncodePng(Gradient(7, 5)).Bytes();
    pxtest::GifFile gif;
    gif.width = 3, gif.globalPalette = kFourColours;
    pxtest::GifFrame frame;
    frame.width = 3, frame.indices = {0, 1, 2};
    gif.frames = {frame};
    const std::vector<uint8_t> gifBytes = pxtest::MakeGif(gif);
    struct Case {
        const char* extension;
        const std::vector<uint8_t>* file;
        px::PictureKind kind;
        int32_t width;
    };
    for (const Case& c : {Case{".jpg", &jpeg, px::PictureKind::Jpeg, 6}, Case{".JPEG", &jpeg, px::PictureKind::Jpeg, 6},
                          Case{".Png", &png, px::PictureKind::Png, 7}, Case{"png", &png, px::PictureKind::Png, 7},
                          Case{".GIF", &gifBytes, px::PictureKind::Gif, 3}}) {
        SCOPED_TRACE(c.extension);
        const px::Picture picture = px::DecodePicture(*c.file, c.extension);
        EXPECT_EQ(picture.Kind(), c.kind);
        EXPECT_EQ(picture.Width(), c.width);
    }
    EXPECT_EQ(FailureOf([&] { px::DecodePicture(png, ".tif"); }), "Unknown picture file extension (.tif)");
    EXPECT_EQ(FailureOf([&] { px::DecodePicture(png, ""); }), "Unknown picture file extension (.)");
    // The extension decides, not the content.
    EXPECT_EQ(FailureOf([&] { px::DecodePicture(png, ".gif"); }), px::Cp1251("Это не файл GIF: в начале нет его подписи"));
}

TEST(Picture, LoadPictureChecksTheExtensionBeforeReadingTheFile) {
    pxtest::TempDir dir;
    EXPECT_EQ(FailureOf([&] { px::LoadPicture(dir.Path("missing.tif")); }), "Unknown picture file extension (.tif)");
    EXPECT_TRUE(StartsWith(FailureOf([&] { px::LoadPicture(dir.Path("missing.png")); }), "Cannot open file \""));
    pxtest::WriteBytes(dir.Path("p.PNG"), px::EncodePng(Gradient(9, 2)).Bytes());
    EXPECT_EQ(px::LoadPicture(dir.Path("p.PNG")).Height(), 2);
}

// A decoder's message says what is wrong, and the loader names the file: a
// JPEG cut in its scan is "cut short or damaged", a PNG named .jpg is no JPEG.
TEST(Picture, ADecodersMessageNamesTheFile) {
    pxtest::TempDir dir;
    const std::vector<uint8_t> jpeg = px::EncodeJpeg(Gradient(64, 64)).Bytes();
    const std::string cut = dir.Path("cut.jpg"), png = dir.Path("png.jpg");
    pxtest::WriteBytes(cut, std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
    pxtest::WriteBytes(png, px::EncodePng(Gradient(4, 4)).Bytes());
    EXPECT_EQ(FailureOf([&] { px::LoadPicture(cut); }),
              px::Cp1251("Файл JPEG обрезан или повреждён: данные кончаются раньше изображения (файл ") +
                  px::FullPath(cut) + ")");
    EXPECT_EQ(FailureOf([&] { px::LoadPicture(png); }),
              px::Cp1251("Это не файл JPEG: в начале нет его подписи (файл ") + px::FullPath(png) + ")");
}

TEST(Paths, TheExtensionRunsFromTheLastDotAfterTheLastDelimiter) {
    const std::pair<const char*, const char*> cases[] = {
        {"photo.jpg", ".jpg"},    {"C:\\a\\photo.JPG", ".JPG"}, {"archive.tar.gz", ".gz"},
        {"photo", ""},            {"C:\\photos.old\\photo", ""}, {"C:photo", ""},
        {"photo.", "."},          {"", ""},                      {"D:\\x.y:z", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(px::FileExtension(c.first), c.second) << c.first;
    if (std::strchr(px::PathDelimiters(), '/')) {
        EXPECT_EQ(px::FileExtension("/srv/photos.old/photo"), "");
        EXPECT_EQ(px::FileExtension("/srv/photos.old/photo.png"), ".png");
    }
}

}  // namespace
