// The PNG codec on fixtures made in code: the structure of what the encoder
// writes at every level, what the decoder makes of each kind of file, and
// damaged files.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <zlib.h>
#include "codec_fixtures.h"
#include "codec_test_support.h"
#include "formats/png.h"
#include "rtl/failure.h"
#include "test_support.h"

namespace {

using namespace pxtest::codec;  // with px::Bitmap, px::PixelFormat and the pixel comparisons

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
    EXPECT_EQ(FailureOf([] { px::DecodePng(px::ByteSpan()); }), px::Cp1251("Это не файл PNG: в начале нет его подписи"));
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

}  // namespace
