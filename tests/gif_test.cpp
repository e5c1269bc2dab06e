// The GIF decoder on fixtures made in code: the first frame, colour tables
// and transparency, interlacing, damaged files, and our LZW decoder against
// giflib's.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "codec_fixtures.h"
#include "codec_test_support.h"
#include "formats/gif.h"
#include "formats/gif_lzw.h"
#include "rtl/failure.h"
#include "test_support.h"

namespace {

using namespace pxtest::codec;  // with px::Bitmap, px::PixelFormat and the pixel comparisons

std::vector<uint8_t> Indices(int n, int modulo) {
    std::vector<uint8_t> v(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) v[size_t(i)] = uint8_t((i * 5 + 1) % modulo);
    return v;
}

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
    EXPECT_EQ(FailureOf([] { px::DecodeGif(px::ByteSpan()); }), px::Cp1251("Файл GIF обрезан или повреждён: данные кончаются раньше изображения"));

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

}  // namespace
