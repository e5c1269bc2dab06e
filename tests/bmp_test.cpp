// The BMP reader and writer: round trips over every pixel format, the header
// forms, run-length decoding, damaged files, the size gate, and the corpus of
// real-world files against independent decodings.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "rtl/failure.h"
#include "test_support.h"

namespace {

using px::Bitmap;
using px::ColorMasks;
using px::PaletteEntry;
using px::PixelFormat;

const std::string kInvalid = px::Cp1251("Точечный рисунок повреждён или это не BMP");

void Put16(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    v[at] = uint8_t(x);
    v[at + 1] = uint8_t(x >> 8);
}
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
    for (int k = 0; k < 4; ++k) v[at + size_t(k)] = uint8_t(x >> (8 * k));
}
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
    return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 | uint32_t(v[at + 3]) << 24;
}

// A BMP file described field by field, for fixtures that a writer would never
// produce. Fields left at -1 are derived from the rest.
struct Fields {
    uint32_t headerSize = 40;
    int32_t width = 4;
    int32_t height = 2;  // as stored: negative for top-down rows
    uint16_t planes = 1;
    uint16_t bitCount = 8;
    uint32_t compression = 0;
    std::vector<uint32_t> masks;  // after a 40-byte header, inside the larger ones
    std::vector<PaletteEntry> palette;
    int64_t colorsUsed = -1;  // palette.size()
    int64_t offBits = -1;     // right after the palette and the gap
    int64_t sizeImage = -1;   // pixels.size()
    std::vector<uint8_t> gap;  // bytes between the palette and the pixels
    std::vector<uint8_t> pixels;
};

std::vector<uint8_t> Build(const Fields& s) {
    const bool core = s.headerSize == 12;
    std::vector<uint8_t> f(14 + s.headerSize, 0);
    const size_t h = 14;
    Put32(f, h, s.headerSize);
    if (core) {
        Put16(f, h + 4, uint32_t(s.width));
        Put16(f, h + 6, uint32_t(s.height));
        Put16(f, h + 8, s.planes);
        Put16(f, h + 10, s.bitCount);
    } else {
        Put32(f, h + 4, uint32_t(s.width));
        Put32(f, h + 8, uint32_t(s.height));
        Put16(f, h + 12, s.planes);
        Put16(f, h + 14, s.bitCount);
        if (s.headerSize >= 40) {
            Put32(f, h + 16, s.compression);
            Put32(f, h + 20, uint32_t(s.sizeImage >= 0 ? s.sizeImage : int64_t(s.pixels.size())));
            Put32(f, h + 32, uint32_t(s.colorsUsed >= 0 ? s.colorsUsed : int64_t(s.palette.size())));
        }
        for (size_t i = 0; i < s.masks.size() && s.headerSize > 40 && 40 + 4 * i + 4 <= s.headerSize; ++i)
            Put32(f, h + 40 + 4 * i, s.masks[i]);
    }
    if (s.headerSize == 40)
        for (uint32_t m : s.masks) {
            f.resize(f.size() + 4);
            Put32(f, f.size() - 4, m);
        }
    for (const PaletteEntry& e : s.palette) {
        f.push_back(e.blue);
        f.push_back(e.green);
        f.push_back(e.red);
        if (!core) f.push_back(0);
    }
    f.insert(f.end(), s.gap.begin(), s.gap.end());
    const uint32_t offBits = uint32_t(s.offBits >= 0 ? s.offBits : int64_t(f.size()));
    f.insert(f.end(), s.pixels.begin(), s.pixels.end());
    f[0] = 'B';
    f[1] = 'M';
    Put32(f, 2, uint32_t(f.size()));
    Put32(f, 10, offBits);
    return f;
}

std::vector<PaletteEntry> TestPalette(size_t n) {
    std::vector<PaletteEntry> p(n);
    for (size_t i = 0; i < n; ++i) p[i] = PaletteEntry{uint8_t(i * 3 + 1), uint8_t(255 - i), uint8_t(i * 7 + 5), 0};
    return p;
}

size_t RowBytes(const Bitmap& b) { return (size_t(b.Width()) * size_t(px::BitsPerPixel(b.Format())) + 7) / 8; }

// Fills every stored byte of the pixels (X bytes and unused bits included).
void FillRows(Bitmap& b, uint32_t seed) {
    for (int32_t y = 0; y < b.Height(); ++y)
        for (size_t i = 0; i < RowBytes(b); ++i) {
            seed = seed * 1664525u + 1013904223u;
            b.WritableRow(y)[i] = uint8_t(seed >> 24);
        }
}

// The rows of a bitmap as a BMP stores them.
std::vector<uint8_t> StoredRows(const Bitmap& b, bool topDown = false) {
    std::vector<uint8_t> out;
    for (int32_t i = 0; i < b.Height(); ++i) {
        const uint8_t* row = b.Row(topDown ? i : b.Height() - 1 - i);
        out.insert(out.end(), row, row + RowBytes(b));
        out.resize(out.size() + (b.Stride() - RowBytes(b)), 0);
    }
    return out;
}

ColorMasks EffectiveMasks(const Bitmap& b) {
    const ColorMasks m = b.Masks();
    if (b.Format() == PixelFormat::Bits32 && !(m.red | m.green | m.blue)) return ColorMasks::Rgb888();
    return m;
}

// The same size, format, colour table, masks, stored bytes and colours. With
// paddedPalette the actual table may go on with black entries (a core header's
// table is always written full).
void ExpectSameImage(const Bitmap& expected, const Bitmap& actual, bool paddedPalette = false) {
    ASSERT_EQ(expected.Width(), actual.Width());
    ASSERT_EQ(expected.Height(), actual.Height());
    ASSERT_EQ(expected.Format(), actual.Format());
    if (paddedPalette)
        ASSERT_LE(expected.Palette().size(), actual.Palette().size());
    else
        ASSERT_EQ(expected.Palette().size(), actual.Palette().size());
    for (size_t i = 0; i < actual.Palette().size(); ++i) {
        const PaletteEntry none{0, 0, 0, 0};
        const PaletteEntry &a = i < expected.Palette().size() ? expected.Palette()[i] : none, &b = actual.Palette()[i];
        EXPECT_TRUE(a.red == b.red && a.green == b.green && a.blue == b.blue) << "palette entry " << i;
    }
    if (expected.Format() == PixelFormat::Bits16 || expected.Format() == PixelFormat::Bits32) {
        const ColorMasks a = EffectiveMasks(expected), b = EffectiveMasks(actual);
        EXPECT_EQ(a.red, b.red);
        EXPECT_EQ(a.green, b.green);
        EXPECT_EQ(a.blue, b.blue);
    }
    for (int32_t y = 0; y < expected.Height(); ++y)
        ASSERT_EQ(0, std::memcmp(expected.Row(y), actual.Row(y), RowBytes(expected))) << "row " << y;
    for (int32_t y = 0; y < expected.Height(); ++y)
        for (int32_t x = 0; x < expected.Width(); ++x)
            ASSERT_EQ(expected.Pixel(x, y), actual.Pixel(x, y)) << x << "," << y;
}

std::string FailureOf(const std::vector<uint8_t>& file, px::SizeGate gate = {}) {
    try {
        px::DecodeBmp(file, gate);
    } catch (const px::Failure& f) {
        return f.Message();
    }
    return "(decoded)";
}

// ---------------------------------------------------------------------------
// Round trips: decode(encode(x)) == x for every format, with the header and
// compression the writer chose.

struct RoundTripCase {
    const char* name;
    PixelFormat format;
    size_t paletteSize;
    ColorMasks masks;  // for 16 and 32 bits; all 0 keeps the bitmap's default
    bool core;
    bool bitfields;
    uint32_t headerSize;   // written
    uint32_t compression;  // written (information header only)
};

class BmpRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(BmpRoundTrip, DecodeOfEncodeGivesTheSameImage) {
    const RoundTripCase& c = GetParam();
    const int32_t sizes[][2] = {{1, 1}, {13, 5}, {32, 3}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]));
        Bitmap x(size[0], size[1], c.format);
        x.WritablePalette() = TestPalette(c.paletteSize);
        if (c.masks.red | c.masks.green | c.masks.blue) x.WritableMasks() = c.masks;
        FillRows(x, uint32_t(size[0] * 31 + size[1]));
        x.Origin().coreHeader = c.core;
        x.Origin().bitfields = c.bitfields;

        const std::vector<uint8_t> file = px::EncodeBmp(x).Bytes();
        ASSERT_GE(file.size(), 26u);
        EXPECT_EQ('B', file[0]);
        EXPECT_EQ('M', file[1]);
        EXPECT_EQ(file.size(), Get32(file, 2));
        EXPECT_EQ(c.headerSize, Get32(file, 14));
        const bool core = c.headerSize == 12;
        const size_t entrySize = core ? 3 : 4;
        const size_t entries = c.paletteSize;
        const bool masks = c.compression == 3;
        EXPECT_EQ(14 + c.headerSize + (masks ? 12 : 0) + entries * entrySize, Get32(file, 10));
        EXPECT_EQ(Get32(file, 10) + x.Stride() * size_t(x.Height()), file.size());
        if (!core) {
            EXPECT_EQ(c.compression, Get32(file, 30));
            EXPECT_EQ(entries, Get32(file, 46));
        }

        const Bitmap y = px::DecodeBmp(file);
        ExpectSameImage(x, y);
        EXPECT_EQ(core, y.Origin().coreHeader);
        EXPECT_EQ(masks, y.Origin().bitfields);
        EXPECT_TRUE(y.Origin().rleFile.empty());
        // The decoded image is written back to the same bytes.
        EXPECT_EQ(file, px::EncodeBmp(y).Bytes());
    }
}

const ColorMasks kNoMasks{0, 0, 0, 0};

INSTANTIATE_TEST_SUITE_P(
    Formats, BmpRoundTrip,
    ::testing::Values(
        RoundTripCase{"pal1", PixelFormat::Bits1, 2, kNoMasks, false, false, 40, 0},
        RoundTripCase{"pal4", PixelFormat::Bits4, 16, kNoMasks, false, false, 40, 0},
        RoundTripCase{"pal4_short_palette", PixelFormat::Bits4, 12, kNoMasks, false, false, 40, 0},
        RoundTripCase{"pal8", PixelFormat::Bits8, 256, kNoMasks, false, false, 40, 0},
        RoundTripCase{"pal8_short_palette", PixelFormat::Bits8, 5, kNoMasks, false, false, 40, 0},
        RoundTripCase{"pal1_core", PixelFormat::Bits1, 2, kNoMasks, true, false, 12, 0},
        RoundTripCase{"pal4_core", PixelFormat::Bits4, 16, kNoMasks, true, false, 12, 0},
        RoundTripCase{"pal8_core", PixelFormat::Bits8, 256, kNoMasks, true, false, 12, 0},
        RoundTripCase{"rgb24_core", PixelFormat::Bits24, 0, kNoMasks, true, false, 12, 0},
        RoundTripCase{"rgb16_555", PixelFormat::Bits16, 0, kNoMasks, false, false, 40, 0},
        RoundTripCase{"rgb16_555_with_masks", PixelFormat::Bits16, 0, ColorMasks::Rgb555(), false, true, 40, 3},
        RoundTripCase{"rgb16_565", PixelFormat::Bits16, 0, ColorMasks::Rgb565(), false, false, 40, 3},
        RoundTripCase{"rgb16_444", PixelFormat::Bits16, 0, ColorMasks{0xF00, 0xF0, 0xF, 0}, false, true, 40, 3},
        RoundTripCase{"rgb24", PixelFormat::Bits24, 0, kNoMasks, false, false, 40, 0},
        RoundTripCase{"rgb32", PixelFormat::Bits32, 0, kNoMasks, false, false, 40, 0},
        RoundTripCase{"rgb32_888_given", PixelFormat::Bits32, 0, ColorMasks::Rgb888(), false, false, 40, 0},
        RoundTripCase{"rgb32_888_with_masks", PixelFormat::Bits32, 0, ColorMasks::Rgb888(), false, true, 40, 3},
        RoundTripCase{"rgb32_abgr", PixelFormat::Bits32, 0, ColorMasks{0xFF000000, 0xFF0000, 0xFF00, 0}, false,
                      true, 40, 3},
        RoundTripCase{"rgb32_10_10_10", PixelFormat::Bits32, 0, ColorMasks{0x3FF00000, 0xFFC00, 0x3FF, 0}, false,
                      true, 40, 3},
        // A core-header origin cannot carry 16 bits: the information header is used.
        RoundTripCase{"rgb16_565_core_origin", PixelFormat::Bits16, 0, ColorMasks::Rgb565(), true, true, 40, 3}),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

TEST(BmpWrite, RowsArePaddedWithZerosAndAnEmptyPaletteIsWrittenBlack) {
    Bitmap b(3, 2, PixelFormat::Bits8);
    b.WritableRow(0)[0] = 7;
    b.WritableRow(0)[3] = 0xAA;  // padding byte of the top row
    b.WritableRow(1)[3] = 0xBB;
    const std::vector<uint8_t> file = px::EncodeBmp(b).Bytes();
    const size_t off = Get32(file, 10);
    ASSERT_EQ(14u + 40u + 256u * 4u, off);
    EXPECT_EQ(256u, Get32(file, 46));
    for (size_t i = 54; i < off; ++i) ASSERT_EQ(0, file[i]) << i;
    ASSERT_EQ(off + 8, file.size());
    EXPECT_EQ(0, file[off + 3]);      // bottom row's padding
    EXPECT_EQ(7, file[off + 4]);      // the top row is stored last
    EXPECT_EQ(0, file[off + 7]);
    EXPECT_EQ(0u, px::DecodeBmp(file).Pixel(0, 0));  // index 7 of a black table
}

TEST(BmpWrite, AnImageWithoutPixelsGivesNoBytes) {
    EXPECT_TRUE(px::EncodeBmp(Bitmap()).Empty());
    EXPECT_TRUE(px::EncodeBmp(Bitmap(0, 5, PixelFormat::Bits24)).Empty());
    EXPECT_TRUE(px::EncodeBmp(Bitmap(5, 0, PixelFormat::Bits8)).Empty());
}

// ---------------------------------------------------------------------------
// Header forms: the same picture behind every header the reader knows.

TEST(BmpRead, EveryHeaderFormGivesThePicture) {
    Bitmap ref(7, 3, PixelFormat::Bits8);
    ref.WritablePalette() = TestPalette(256);
    FillRows(ref, 99);
    struct Form {
        uint32_t headerSize;
        bool topDown;
    };
    for (const Form form : {Form{12, false}, Form{16, false}, Form{40, false}, Form{40, true}, Form{52, false},
                            Form{56, false}, Form{64, false}, Form{108, false}, Form{124, true}}) {
        SCOPED_TRACE("header " + std::to_string(form.headerSize) + (form.topDown ? " top-down" : ""));
        Fields s;
        s.headerSize = form.headerSize;
        s.width = ref.Width();
        s.height = form.topDown ? -ref.Height() : ref.Height();
        s.palette = ref.Palette();
        s.pixels = StoredRows(ref, form.topDown);
        const Bitmap b = px::DecodeBmp(Build(s));
        ExpectSameImage(ref, b);
        EXPECT_EQ(form.headerSize == 12, b.Origin().coreHeader);
        EXPECT_FALSE(b.Origin().bitfields);
    }
}

TEST(BmpRead, MasksComeFromWhereTheHeaderKeepsThem) {
    // 32-bit A, B, G, R from the high byte down: R in the top byte.
    const std::vector<uint32_t> abgr = {0xFF000000, 0x00FF0000, 0x0000FF00, 0x000000FF};
    std::vector<uint8_t> pixels;
    const uint32_t colors[2][2] = {{0x11223344, 0xA0B0C0D0}, {0x01020304, 0xFFFFFFFF}};  // R, G, B, A
    for (int line = 0; line < 2; ++line)
        for (int x = 0; x < 2; ++x)
            for (int k = 0; k < 4; ++k) pixels.push_back(uint8_t(colors[1 - line][x] >> (8 * k)));
    struct Form {
        uint32_t headerSize;
        uint32_t compression;
        size_t maskCount;
    };
    for (const Form form : {Form{40, 3, 3}, Form{40, 6, 4}, Form{52, 3, 3}, Form{56, 3, 4}, Form{108, 3, 4},
                            Form{124, 3, 4}}) {
        SCOPED_TRACE("header " + std::to_string(form.headerSize) + " compression " +
                     std::to_string(form.compression));
        Fields s;
        s.headerSize = form.headerSize;
        s.width = 2;
        s.height = 2;
        s.bitCount = 32;
        s.compression = form.compression;
        s.masks.assign(abgr.begin(), abgr.begin() + ptrdiff_t(form.maskCount));
        s.pixels = pixels;
        const Bitmap b = px::DecodeBmp(Build(s));
        ASSERT_EQ(PixelFormat::Bits32, b.Format());
        EXPECT_TRUE(b.Origin().bitfields);
        EXPECT_FALSE(b.IsBgrx());
        EXPECT_EQ(0xFF000000u, b.Masks().red);
        EXPECT_EQ(px::ColorValue(0x11, 0x22, 0x33), b.Pixel(0, 0));
        EXPECT_EQ(px::ColorValue(0xA0, 0xB0, 0xC0), b.Pixel(1, 0));
        EXPECT_EQ(px::ColorValue(0x01, 0x02, 0x03), b.Pixel(0, 1));
        uint32_t row[2];
        b.RowTo32(1, row);
        EXPECT_EQ(0x00FFFFFFu, row[1]);
        EXPECT_EQ(0x00010203u, row[0]);  // B, G, R, 0 as a little-endian value
        EXPECT_EQ(pixels, StoredRows(b));   // the stored values are kept
    }
    // The masks of an uncompressed V5 file are not used.
    Fields s;
    s.headerSize = 124;
    s.width = 2;
    s.height = 2;
    s.bitCount = 32;
    s.masks = abgr;
    s.pixels = pixels;
    const Bitmap plain = px::DecodeBmp(Build(s));
    EXPECT_TRUE(plain.IsBgrx());
    EXPECT_FALSE(plain.Origin().bitfields);
    EXPECT_EQ(px::ColorValue(0x22, 0x33, 0x44), plain.Pixel(0, 0));
}

TEST(BmpRead, SixteenBitsUseTheFileMasksOr555) {
    Fields s;
    s.width = 1;
    s.height = 1;
    s.bitCount = 16;
    s.pixels = {0x1F, 0xF8, 0, 0};  // 0xF81F
    // As 5-5-5: red 30 of 31, green 0, blue 31 (the top bit is not a colour).
    EXPECT_EQ(px::ColorValue(247, 0, 255), px::DecodeBmp(Build(s)).Pixel(0, 0));
    EXPECT_EQ(ColorMasks::Rgb555().red, px::DecodeBmp(Build(s)).Masks().red);
    s.compression = 3;
    s.masks = {0xF800, 0x07E0, 0x001F};
    const Bitmap b = px::DecodeBmp(Build(s));
    EXPECT_EQ(0xF800u, b.Masks().red);
    EXPECT_EQ(px::ColorValue(255, 0, 255), b.Pixel(0, 0));
}

// ---------------------------------------------------------------------------
// Colour tables and offsets that readers handle differently.

TEST(BmpRead, ColourTableAndOffsetCases) {
    Bitmap ref(4, 2, PixelFormat::Bits8);
    ref.WritablePalette() = TestPalette(256);
    FillRows(ref, 5);
    Fields plain;
    plain.palette = ref.Palette();
    plain.pixels = StoredRows(ref);

    Bitmap r3(3, 2, PixelFormat::Bits8);
    r3.WritablePalette() = TestPalette(256);
    FillRows(r3, 6);
    Fields shortLast;
    shortLast.width = 3;
    shortLast.palette = r3.Palette();
    shortLast.pixels = StoredRows(r3);
    shortLast.pixels.pop_back();

    Fields at54 = plain, at0 = plain, gap = plain, longTable = plain;
    at54.offBits = 54;
    at0.offBits = 0;
    gap.gap = std::vector<uint8_t>(37, 0xEE);
    longTable.palette = TestPalette(300);

    Bitmap small = ref;
    small.WritablePalette() = TestPalette(20);
    Fields core;
    core.headerSize = 12;
    core.palette = small.Palette();
    core.pixels = StoredRows(small);

    Bitmap b4(3, 1, PixelFormat::Bits4);
    b4.WritablePalette() = TestPalette(12);
    b4.WritableRow(0)[0] = 0x0B;  // indices 0 and 11
    b4.WritableRow(0)[1] = 0xF0;  // index 15
    Fields beyond;
    beyond.width = 3, beyond.height = 1, beyond.bitCount = 4;
    beyond.palette = b4.Palette();
    beyond.pixels = StoredRows(b4);

    Bitmap rgb(2, 2, PixelFormat::Bits24);
    FillRows(rgb, 8);
    Fields direct;
    direct.width = 2, direct.bitCount = 24;
    direct.palette = TestPalette(10);
    direct.pixels = StoredRows(rgb);

    const auto fileSize = [](uint32_t size) { return [size](std::vector<uint8_t>& f) { Put32(f, 2, size); }; };
    const struct {
        const char* what;
        const Bitmap* expected;
        const Fields* fields;
        std::function<void(std::vector<uint8_t>&)> edit;  // of the built file, where set
        size_t tableEntries;
    } cases[] = {
        {"the last row may lack its padding", &r3, &shortLast, {}, 256},
        {"an offset inside the colour table means its end (54)", &ref, &at54, {}, 256},
        {"an offset inside the colour table means its end (0)", &ref, &at0, {}, 256},
        {"an offset past a gap is honoured", &ref, &gap, {}, 256},
        {"a core table ends at the offset", &small, &core, {}, 20},
        {"indices beyond a short table are black", &b4, &beyond, {}, 12},
        {"a table longer than the depth allows keeps 2^bits entries", &ref, &longTable, {}, 256},
        {"a direct-colour file's table is skipped", &rgb, &direct, {}, 0},
        {"the file size field is not used (too small)", &ref, &plain, fileSize(26), 256},
        {"the file size field is not used (too large)", &ref, &plain, fileSize(0xFFFFFFF0), 256},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> file = Build(*c.fields);
        if (c.edit) c.edit(file);
        const Bitmap d = px::DecodeBmp(file);
        ExpectSameImage(*c.expected, d);
        EXPECT_EQ(d.Palette().size(), c.tableEntries);
    }
    // The index beyond the short table reads as black, in the bitmap's own
    // pixels and in its 32-bit rows alike.
    const Bitmap d = px::DecodeBmp(Build(beyond));
    EXPECT_EQ(0u, d.Pixel(2, 0));
    uint32_t row[3];
    d.RowTo32(0, row);
    EXPECT_EQ(0u, row[2]);
}

// ---------------------------------------------------------------------------
// Run-length files.

std::vector<uint8_t> Rle8Stream() {
    return {
        3,   0x11, 0,    3,    0x21, 0x22, 0x23, 0,           0, 0,  // line 0: run, absolute 3 (+pad), end of line
        8,   0x31, 0,    0,                                          // line 1: run past the edge, end of line
        0,   2,    4,    0,    1,    0x41, 0,    0,                  // line 2: delta (4, 0), run, end of line
        0,   9,    0x51, 0x52, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0,  // line 3: absolute 9 past the edge
        0,   1,                                                      // end of bitmap
        6,   0x99,                                                   // after the end: never drawn
    };
}

Fields RleFields(std::vector<uint8_t> stream, int bits, int32_t w, int32_t h) {
    Fields s;
    s.width = w;
    s.height = h;
    s.bitCount = uint16_t(bits);
    s.compression = bits == 8 ? 1 : 2;
    s.palette = TestPalette(size_t(1) << bits);
    s.pixels = std::move(stream);
    return s;
}

std::vector<std::vector<int>> Indices(const Bitmap& b) {
    std::vector<std::vector<int>> out(size_t(b.Height()), std::vector<int>(size_t(b.Width())));
    const int bits = px::BitsPerPixel(b.Format());
    for (int32_t y = 0; y < b.Height(); ++y)
        for (int32_t x = 0; x < b.Width(); ++x) {
            const uint8_t byte = b.Row(y)[size_t(x) * size_t(bits) / 8];
            out[size_t(y)][size_t(x)] = bits == 8 ? byte : (x & 1) ? byte & 0x0F : byte >> 4;
        }
    return out;
}

TEST(BmpRle, Rle8RunsEscapesAndClipping) {
    const std::vector<uint8_t> file = Build(RleFields(Rle8Stream(), 8, 6, 4));
    const Bitmap b = px::DecodeBmp(file);
    ASSERT_EQ(PixelFormat::Bits8, b.Format());
    const std::vector<std::vector<int>> expected = {
        {0x51, 0x52, 0x53, 0x54, 0x55, 0x56},
        {0, 0, 0, 0, 0x41, 0},
        {0x31, 0x31, 0x31, 0x31, 0x31, 0x31},
        {0x11, 0x11, 0x11, 0x21, 0x22, 0x23},
    };
    EXPECT_EQ(expected, Indices(b));
    EXPECT_EQ(256u, b.Palette().size());
    EXPECT_EQ(file, b.Origin().rleFile);
    EXPECT_FALSE(b.Origin().bitfields);

    // Written back byte for byte while unchanged; uncompressed once changed.
    EXPECT_EQ(file, px::EncodeBmp(b).Bytes());
    Bitmap changed = b;
    changed.SetPixel(0, 0, b.Pixel(0, 0));
    const std::vector<uint8_t> plain = px::EncodeBmp(changed).Bytes();
    EXPECT_EQ(0u, Get32(plain, 30));
    ExpectSameImage(b, px::DecodeBmp(plain));
}

TEST(BmpRle, Rle8StreamWithoutItsEndKeepsWhatItDrew) {
    std::vector<uint8_t> stream = Rle8Stream();
    stream.resize(26);  // inside line 3's absolute run: two of its indices present
    const Bitmap b = px::DecodeBmp(Build(RleFields(stream, 8, 6, 4)));
    const std::vector<int> top = {0x51, 0x52, 0, 0, 0, 0};
    EXPECT_EQ(top, Indices(b)[0]);
    EXPECT_EQ(0x23, Indices(b)[3][5]);
}

TEST(BmpRle, Rle4NibblesDeltaOutOfThePicture) {
    const std::vector<uint8_t> stream = {
        5, 0x12, 0, 0,                        // line 0: run of 1, 2, 1, 2, 1; end of line
        0, 3,    0x34, 0x50, 4, 0x67, 0, 0,   // line 1: absolute 3, run of 4 past the edge, end of line
        0, 2,    1,    0,                     // line 2: delta (1, 0)
        0, 5,    0x89, 0xAB, 0xC0, 0,         // absolute 5 past the edge (+pad)
        0, 2,    0,    3,                     // delta out of the picture: the end
        5, 0xFF,                              // never drawn
    };
    const Bitmap b = px::DecodeBmp(Build(RleFields(stream, 4, 5, 3)));
    ASSERT_EQ(PixelFormat::Bits4, b.Format());
    const std::vector<std::vector<int>> expected = {
        {0, 8, 9, 0xA, 0xB},
        {3, 4, 5, 6, 7},
        {1, 2, 1, 2, 1},
    };
    EXPECT_EQ(expected, Indices(b));
}

TEST(BmpRle, RunsPastTheLastLineAndCornerStayInside) {
    // A one-line picture: every run, delta and absolute run tries to go
    // past the right edge or above the top line.
    const std::vector<uint8_t> stream = {255, 0x77, 255, 0x78, 0, 255};
    std::vector<uint8_t> full = stream;
    full.resize(stream.size() + 256, 0x66);
    full.insert(full.end(), {0, 2, 255, 255, 200, 1, 0, 0, 200, 2});
    for (int bits : {8, 4}) {
        const Bitmap b = px::DecodeBmp(Build(RleFields(full, bits, 3, 1)));
        const int v = bits == 8 ? 0x77 : 7;
        EXPECT_EQ((std::vector<int>{v, v, v}), Indices(b)[0]) << bits;
    }
}

// ---------------------------------------------------------------------------
// Damaged files, each named after its fault: all refused with the message.

Fields Good8() {
    Fields s;
    s.palette = TestPalette(4);
    s.pixels = std::vector<uint8_t>(8, 1);
    return s;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> f, size_t size) {
    f.resize(size);
    return f;
}

TEST(BmpRead, DamagedFilesAreRefused) {
    const auto with = [](std::function<void(Fields&)> change) {
        Fields s = Good8();
        change(s);
        return Build(s);
    };
    const auto patched = [](size_t at, uint32_t value) {
        std::vector<uint8_t> f = Build(Good8());
        Put32(f, at, value);
        return f;
    };
    const std::vector<uint8_t> good = Build(Good8());
    ASSERT_EQ("(decoded)", FailureOf(good));

    const std::map<std::string, std::vector<uint8_t>> cases = {
        {"empty_input", {}},
        {"shorter_than_the_file_header", Cut(good, 10)},
        {"signature_BA", [&] { auto f = good; f[1] = 'A'; return f; }()},
        {"header_size_lies_41", patched(14, 41)},
        {"header_size_lies_66", patched(14, 66)},
        {"header_size_lies_zero", patched(14, 0)},
        {"header_beyond_file", Cut(good, 14 + 30)},
        {"offset_beyond_file", patched(10, uint32_t(good.size() + 1))},
        {"offset_far_beyond_file", patched(10, 0x7FFFFF30)},
        {"palette_longer_than_file", with([](Fields& s) { s.colorsUsed = 1000; })},
        {"palette_count_huge", with([](Fields& s) { s.colorsUsed = 0x80000010; })},
        {"implied_palette_longer_than_file", with([](Fields& s) { s.colorsUsed = 0; s.palette.clear(); })},
        {"masks_beyond_file", Cut(with([](Fields& s) { s.bitCount = 16; s.compression = 3; s.palette.clear();
                                                     s.pixels.clear(); s.masks = {0x7C00, 0x3E0, 0x1F}; }), 14 + 40 + 8)},
        {"truncated_pixels", Cut(good, good.size() - 4)},
        {"truncated_pixels_into_last_row", Cut(good, good.size() - 1)},
        {"width_times_height_overflow", with([](Fields& s) { s.width = 0x40000001; s.height = 1; s.bitCount = 32;
                                                           s.palette.clear(); })},
        {"width_height_huge", with([](Fields& s) { s.width = 3000000; s.height = 2000000; s.bitCount = 24;
                                                 s.palette.clear(); })},
        {"zero_width", with([](Fields& s) { s.width = 0; })},
        {"zero_height", with([](Fields& s) { s.height = 0; })},
        {"negative_width", with([](Fields& s) { s.width = -4; })},
        {"height_most_negative", with([](Fields& s) { s.height = INT32_MIN; })},
        {"planes_zero", with([](Fields& s) { s.planes = 0; })},
        {"planes_two", with([](Fields& s) { s.planes = 2; })},
        {"bit_count_0", with([](Fields& s) { s.bitCount = 0; })},
        {"bit_count_2", with([](Fields& s) { s.bitCount = 2; })},
        {"bit_count_64", with([](Fields& s) { s.bitCount = 64; })},
        {"bit_count_30000", with([](Fields& s) { s.bitCount = 30000; })},
        {"core_bit_count_32", with([](Fields& s) { s.headerSize = 12; s.bitCount = 32; s.palette.clear();
                                                 s.pixels.assign(32, 0); })},
        {"compression_jpeg", with([](Fields& s) { s.compression = 4; })},
        {"compression_png", with([](Fields& s) { s.compression = 5; })},
        {"compression_unknown", with([](Fields& s) { s.compression = 0x99000007; })},
        {"rle8_with_4_bits", with([](Fields& s) { s.compression = 1; s.bitCount = 4; })},
        {"rle4_with_8_bits", with([](Fields& s) { s.compression = 2; })},
        {"rle_top_down", with([](Fields& s) { s.compression = 1; s.height = -2; s.pixels = {0, 1}; })},
        {"rle_size_beyond_file", with([](Fields& s) { s.compression = 1; s.pixels = {0, 1}; s.sizeImage = 3; })},
        {"bitfields_with_24_bits", with([](Fields& s) { s.bitCount = 24; s.compression = 3; s.palette.clear();
                                                      s.masks = {0xFF0000, 0xFF00, 0xFF}; s.pixels.assign(24, 0); })},
        {"huffman_in_os2_header", with([](Fields& s) { s.headerSize = 64; s.bitCount = 1; s.compression = 3; })},
        {"rle24_in_os2_header", with([](Fields& s) { s.headerSize = 64; s.bitCount = 24; s.compression = 4;
                                                   s.palette.clear(); })},
    };
    for (const auto& [name, file] : cases) EXPECT_EQ(kInvalid, FailureOf(file)) << name;

    // Masks that cannot describe a colour.
    const std::map<std::string, std::vector<uint32_t>> badMasks = {
        {"masks_all_zero", {0, 0, 0}},
        {"masks_overlap", {0xFC00, 0x07E0, 0x001F}},
        {"mask_not_contiguous", {0xF00F, 0x0FF0, 0}},
        {"mask_beyond_16_bits", {0x1F000, 0x07E0, 0x001F}},
        {"alpha_overlaps_red", {0x7C00, 0x03E0, 0x001F, 0xC000}},
    };
    for (const auto& [name, masks] : badMasks) {
        Fields s;
        s.width = 2;
        s.height = 1;
        s.bitCount = 16;
        s.compression = masks.size() == 4 ? 6 : 3;
        s.masks = masks;
        s.pixels.assign(4, 0);
        EXPECT_EQ(kInvalid, FailureOf(Build(s))) << name;
    }
}

// ---------------------------------------------------------------------------
// The size gate and the bitmap limits.

struct GateLog {
    int calls = 0;
    int32_t width = 0, height = 0;
    bool refuse = false;
};

px::SizeGate Check(GateLog* log) {
    return [log](int32_t w, int32_t h) {
        ++log->calls;
        log->width = w;
        log->height = h;
        if (log->refuse) throw px::Failure("too big");
    };
}

// Every stored byte of two bitmaps, row padding included, and what the
// writer needs of their origin.
void ExpectSameBytes(const Bitmap& expected, const Bitmap& actual) {
    ExpectSameImage(expected, actual);
    ASSERT_EQ(expected.ByteSize(), actual.ByteSize());
    EXPECT_EQ(0, std::memcmp(expected.Bits(), actual.Bits(), expected.ByteSize()));
    EXPECT_EQ(expected.Origin().coreHeader, actual.Origin().coreHeader);
    EXPECT_EQ(expected.Origin().bitfields, actual.Origin().bitfields);
}

TEST(BmpRead, LargeFilesReadInPlaceGiveWhatTheWholeFileGives) {
    // Rows of random bytes, padding included, for a picture of w x |h|.
    auto rows = [](int32_t w, int32_t h, int bits, uint32_t seed) {
        const size_t stride = (size_t(w) * size_t(bits) + 31) / 32 * 4;
        std::vector<uint8_t> v(stride * size_t(h < 0 ? -h : h));
        for (uint8_t& b : v) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        return v;
    };
    auto fields = [&](int32_t w, int32_t h, uint16_t bits, uint32_t seed) {
        Fields f;
        f.width = w;
        f.height = h;
        f.bitCount = bits;
        f.pixels = rows(w, h, bits, seed);
        if (bits <= 8) f.palette = TestPalette(size_t(1) << bits);
        return f;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        bool inPlace;
    };
    std::vector<Case> cases;
    cases.push_back({"24 bits, bottom-up", Build(fields(301, 97, 24, 1)), true});
    cases.push_back({"24 bits, top-down", Build(fields(301, -97, 24, 2)), true});
    cases.push_back({"8 bits with a colour table", Build(fields(257, 300, 8, 3)), true});
    cases.push_back({"1 bit", Build(fields(1999, 300, 1, 4)), true});
    {
        Fields f = fields(200, 120, 32, 5);
        f.compression = 3;
        f.masks = {0x3FF00000, 0x000FFC00, 0x000003FF};
        cases.push_back({"32 bits with masks", Build(f), true});
    }
    {
        Fields f = fields(333, 111, 16, 6);
        f.headerSize = 124;
        f.compression = 3;
        f.masks = {0xF800, 0x07E0, 0x001F, 0};
        cases.push_back({"16 bits, V5 header", Build(f), true});
    }
    {
        Fields f = fields(301, 97, 24, 7);
        f.headerSize = 12;
        cases.push_back({"core header", Build(f), true});
    }
    {
        std::vector<uint8_t> file = Build(fields(301, 97, 24, 8));
        file.pop_back();  // the last stored row without its last padding byte
        cases.push_back({"last row short of its padding", file, true});
    }
    {
        std::vector<uint8_t> file = Build(fields(301, 97, 24, 9));
        file.resize(file.size() - 904);  // a whole row and a half short: refused
        cases.push_back({"rows missing", file, false});
    }
    {
        Fields f = fields(301, 97, 24, 10);
        f.gap.assign(size_t(70) << 10, 0);  // the pixels start past the first 64 KB
        cases.push_back({"pixels far from the headers", Build(f), false});
    }
    cases.push_back({"small file", Build(fields(40, 30, 24, 11)), false});
    {
        Fields f = fields(301, 97, 24, 12);
        f.planes = 2;
        cases.push_back({"invalid header", Build(f), false});
    }
    {
        Fields f;
        f.width = 500;
        f.height = 300;
        f.compression = 1;
        f.palette = TestPalette(256);
        for (int i = 0; i < 300; ++i) {  // 250 runs of two a line: more than 64 KB
            for (int k = 0; k < 250; ++k) f.pixels.insert(f.pixels.end(), {2, uint8_t(i + k)});
            f.pixels.insert(f.pixels.end(), {0, 0});
        }
        f.pixels.insert(f.pixels.end(), {0, 1});
        cases.push_back({"run-length", Build(f), false});
    }

    pxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.Path("in-place.bmp");
        pxtest::WriteBytes(path, c.file);
        px::FileReader reader(path);
        const std::optional<Bitmap> inPlace = px::DecodeBmpFile(reader);
        ASSERT_EQ(inPlace.has_value(), c.inPlace);
        if (inPlace) ExpectSameBytes(px::DecodeBmp(c.file), *inPlace);
    }
}

TEST(BmpRead, TheGateSeesTheSizeBeforeThePixels) {
    Fields s = Good8();
    s.width = 5;
    s.height = -3;
    s.pixels.assign(24, 2);
    GateLog log;
    const Bitmap b = px::DecodeBmp(Build(s), Check(&log));
    EXPECT_EQ(1, log.calls);
    EXPECT_EQ(5, log.width);
    EXPECT_EQ(3, log.height);
    EXPECT_EQ(3, b.Height());

    // A run-length file may claim any size: the gate refuses it before a
    // bitmap is made, with its own message.
    GateLog refuse;
    refuse.refuse = true;
    const std::vector<uint8_t> huge = Build(RleFields({0, 1}, 8, 60000, 60000));
    EXPECT_EQ("too big", FailureOf(huge, Check(&refuse)));
    EXPECT_EQ(60000, refuse.width);
    // Without a gate the bitmap limits refuse it.
    EXPECT_EQ(kInvalid, FailureOf(huge));
    EXPECT_EQ(kInvalid, FailureOf(Build(RleFields({0, 1}, 8, px::kMaxBitmapSide + 1, 1))));
    EXPECT_EQ(kInvalid, FailureOf(Build(RleFields({0, 1}, 4, 1, px::kMaxBitmapSide + 1))));
    // The largest side is accepted.
    const Bitmap wide = px::DecodeBmp(Build(RleFields({0, 1}, 8, px::kMaxBitmapSide, 1)));
    EXPECT_EQ(px::kMaxBitmapSide, wide.Width());

    // A damaged file is refused before the gate is asked.
    GateLog untouched;
    EXPECT_EQ(kInvalid, FailureOf(Cut(Build(Good8()), 60), Check(&untouched)));
    EXPECT_EQ(0, untouched.calls);
}

// ---------------------------------------------------------------------------
// The corpus of real-world files and their reference decodings.

struct Rgba {
    int width = 0, height = 0;
    std::vector<uint8_t> pixels;  // R, G, B, A
};

bool ReadPng(const std::string& path, Rgba& out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    image.format = PNG_FORMAT_RGBA;
    out.width = int(image.width);
    out.height = int(image.height);
    out.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    return true;
}

struct ManifestRow {
    std::string file, expect;
};

std::vector<ManifestRow> ReadManifest(const std::string& path) {
    std::vector<ManifestRow> rows;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells;
        std::stringstream ss(line);
        std::string cell;
        while (std::getline(ss, cell, '|')) cells.push_back(cell);
        if (cells.size() < 6) continue;
        auto trim = [](std::string t) {
            t.erase(0, t.find_first_not_of(" `"));
            t.erase(t.find_last_not_of(" `") + 1);
            return t;
        };
        rows.push_back({trim(cells[1]), trim(cells[5])});
    }
    return rows;
}

// How far our decoding is from a reference: the largest channel difference,
// or -1 when the sizes differ. The reader shows the stored colour of every
// pixel and ignores the fourth byte of 32-bit pixels, whatever its masks
// say. The references apply that byte as alpha, but keep each pixel's stored
// colour under it (also under alpha 0), so their colour channels are
// compared as they stand, without compositing over white.
int Distance(const Bitmap& b, const Rgba& ref) {
    if (ref.width != b.Width() || ref.height != b.Height()) return -1;
    int worst = 0;
    std::vector<uint32_t> row(size_t(b.Width()));
    for (int32_t y = 0; y < b.Height(); ++y) {
        b.RowTo32(y, row.data());
        for (int32_t x = 0; x < b.Width(); ++x) {
            const uint8_t* r = &ref.pixels[(size_t(y) * size_t(ref.width) + size_t(x)) * 4];
            const int ours[3] = {int(row[size_t(x)] >> 16 & 0xFF), int(row[size_t(x)] >> 8 & 0xFF),
                                 int(row[size_t(x)] & 0xFF)};
            for (int k = 0; k < 3; ++k) worst = std::max(worst, std::abs(ours[k] - r[k]));
        }
    }
    return worst;
}

// The references of one file, best first: the suite's renderings when it has
// them (any of them is correct), the two tools' decodings otherwise.
std::vector<std::string> References(const std::string& dir, const std::string& file) {
    namespace fs = std::filesystem;
    std::vector<std::string> suite;
    if (fs::exists(dir + "/ref-suite/" + file + ".png")) suite.push_back(dir + "/ref-suite/" + file + ".png");
    for (int k = 1; fs::exists(dir + "/ref-suite/" + file + ".alt" + std::to_string(k) + ".png"); ++k)
        suite.push_back(dir + "/ref-suite/" + file + ".alt" + std::to_string(k) + ".png");
    if (!suite.empty()) return suite;
    std::vector<std::string> tools;
    for (const char* tool : {"ref-im", "ref-pil"})
        if (fs::exists(dir + "/" + tool + "/" + file + ".png")) tools.push_back(dir + "/" + tool + "/" + file + ".png");
    return tools;
}

TEST(BmpCorpus, FilesDecodeLikeTheReferencesOrFailCleanly) {
    if (!pxtest::HaveCorpus()) GTEST_SKIP() << "no corpus";
    const std::string dir = pxtest::CorpusDir() + "/bmp";
    const std::vector<ManifestRow> rows = ReadManifest(dir + "/MANIFEST.md");
    ASSERT_FALSE(rows.empty());
    int good = 0;
    for (const ManifestRow& row : rows) {
        SCOPED_TRACE(row.file + " (" + row.expect + ")");
        const std::vector<uint8_t> bytes = pxtest::ReadBytes(dir + "/" + row.file);
        ASSERT_FALSE(bytes.empty());
        Bitmap b;
        bool decoded = false;
        try {
            b = px::DecodeBmp(bytes);
            decoded = true;
        } catch (const px::Failure& f) {
            EXPECT_EQ(kInvalid, f.Message());
        }
        if (decoded) {
            // Whatever decodes is written and read back unchanged.
            ExpectSameImage(b, px::DecodeBmp(px::EncodeBmp(b).Bytes()), b.Origin().coreHeader);
        }
        if (row.expect != "good") continue;
        ++good;
        ASSERT_TRUE(decoded);
        // 5- and 6-bit channels may be widened with another rounding.
        const int tolerance = b.Format() == PixelFormat::Bits16 ? 1 : 0;
        const std::vector<std::string> refs = References(dir, row.file);
        ASSERT_FALSE(refs.empty());
        std::string seen;
        bool matched = false;
        for (const std::string& path : refs) {
            Rgba ref;
            ASSERT_TRUE(ReadPng(path, ref)) << path;
            const int d = Distance(b, ref);
            seen += " " + std::filesystem::path(path).filename().string() + ":" + std::to_string(d);
            if (d >= 0 && d <= tolerance) matched = true;
        }
        EXPECT_TRUE(matched) << "distances" << seen;
    }
    EXPECT_GT(good, 0);
}

}  // namespace
