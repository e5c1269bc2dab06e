// The clipboard service and the clipboard load, on the portable backend's
// in-process clipboard (or the system clipboard on Windows).
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "formats/gif.h"
#include "metafile/metafile.h"
#include "image/clipboard_load.h"
#include "rtl/failure.h"
#include "system/clipboard.h"
#include "test_support.h"

namespace {

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A 100 x 50 enhanced metafile (reference device of 4 px/mm) that fills
// (10, 5)-(30, 25) with red.
std::vector<uint8_t> RedSquareEmf() {
    std::vector<uint8_t> b;
    const uint32_t header[] = {1, 88, 0, 0, 99, 49, 0, 0, 2500, 1250, 0x464D4520, 0x10000, 0, 0, 4, 0, 0, 0,
                               1000, 1000, 250, 250};
    for (uint32_t v : header) Put32(b, v);
    const std::vector<std::vector<uint32_t>> records = {
        {39, 24, 1, 0, 0x0000FF, 0},                // CREATEBRUSHINDIRECT red
        {37, 12, 1},                                // SELECTOBJECT
        {37, 12, 0x80000008},                       // NULL_PEN
        {43, 24, 10, 5, 30, 25},                    // RECTANGLE
        {14, 20, 0, 16, 20},                        // EOF
    };
    for (const auto& r : records)
        for (uint32_t v : r) Put32(b, v);
    for (int i = 0; i < 4; ++i) b[48 + i] = uint8_t(b.size() >> (8 * i));
    b[52] = uint8_t(records.size() + 1);
    b[56] = 2;  // handles
    return b;
}

// The smallest GIF: one red pixel.
const std::vector<uint8_t> kRedPixelGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0, 0,
                                           0,   ',', 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 'D',  1, 0, ';'};

bool DecoderAvailable(const std::vector<uint8_t>& gif) {
    try {
        px::DecodeGif(gif);
        return true;
    } catch (const px::Failure&) {
        return false;
    }
}

class ClipboardLoadTest : public ::testing::Test {
protected:
    void TearDown() override {
        px::HoldClipboardForTesting(false);
        px::Clipboard c;
        c.Clear();
    }
    px::Bitmap image = pxtest::Pattern(3, 2);
    std::string path = "C:\\old.bmp";
};

}  // namespace

TEST_F(ClipboardLoadTest, OnlyTextChangesNothing) {
    {
        px::Clipboard c;
        c.PutText("hello");
    }
    px::ClipboardLoad(image, path);
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(image.Pixel(1, 1), pxtest::Pattern(3, 2).Pixel(1, 1));
    EXPECT_EQ(path, "C:\\old.bmp");
}

TEST_F(ClipboardLoadTest, BitmapIsCopiedExactlyAndTheSourcePathCleared) {
    const px::Bitmap source = pxtest::Pattern(7001, 3);  // no size limit
    {
        px::Clipboard c;
        c.PutBitmap(px::EncodeBmp(source).Bytes());
    }
    {
        const px::Clipboard c;
        const std::vector<uint32_t> formats = c.Formats();
        ASSERT_FALSE(formats.empty());
        EXPECT_EQ(formats[0], px::kCfBitmap);
    }
    px::ClipboardLoad(image, path);
    ASSERT_EQ(image.Width(), 7001);
    ASSERT_EQ(image.Height(), 3);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 7001; x += 97) ASSERT_EQ(image.Pixel(x, y), source.Pixel(x, y)) << x << "," << y;
    EXPECT_EQ(path, "");
}

// A clipboard bitmap of any format is drawn onto a new bitmap, which has the
// screen's colour format; the BMP that SaveImage's format 0 writes has it too.
TEST_F(ClipboardLoadTest, BitmapBecomesTheScreensColourFormat) {
    const struct { px::PixelFormat format; int paletteSize; } cases[] = {
        {px::PixelFormat::Bits1, 2},  {px::PixelFormat::Bits4, 16}, {px::PixelFormat::Bits8, 256},
        {px::PixelFormat::Bits16, 0}, {px::PixelFormat::Bits24, 0}, {px::PixelFormat::Bits32, 0},
    };
    const px::PixelFormat screen = px::ScreenPixelFormat();
    for (const auto& c : cases) {
        SCOPED_TRACE(px::BitsPerPixel(c.format));
        px::Bitmap source(5, 3, c.format);
        for (int i = 0; i < c.paletteSize; ++i)
            source.WritablePalette().push_back({uint8_t(i * 37), uint8_t(255 - i), uint8_t(i * 11), 0});
        for (int32_t y = 0; y < 3; ++y) {
            for (int32_t x = 0; x < 5; ++x) {
                uint32_t color = px::ColorValue(uint8_t(x * 60), uint8_t(y * 120), uint8_t(x * 8 + y * 16));
                if (c.paletteSize) {
                    const px::PaletteEntry& e = source.Palette()[size_t(x + 5 * y) % size_t(c.paletteSize)];
                    color = px::ColorValue(e.red, e.green, e.blue);
                }
                source.SetPixel(x, y, color);
            }
        }
        if (c.format == px::PixelFormat::Bits32) source.WritableRow(1)[3] = 0x80;  // an alpha byte is not carried over
        {
            px::Clipboard clipboard;
            clipboard.PutBitmap(px::EncodeBmp(source).Bytes());
        }
        px::ClipboardLoad(image, path);
        ASSERT_EQ(image.Width(), 5);
        ASSERT_EQ(image.Height(), 3);
        EXPECT_EQ(image.Format(), screen);
        // The system's clipboard widens 5-bit channels by its own rule (ours
        // rounds): within one step of them there, exact otherwise.
        const int step = pxtest::kWindows && c.format == px::PixelFormat::Bits16 ? 8 : 0;
        if (screen != px::PixelFormat::Bits16) {
            for (int32_t y = 0; y < 3; ++y)
                for (int32_t x = 0; x < 5; ++x)
                    EXPECT_LE(pxtest::ChannelDifference(image.Pixel(x, y), source.Pixel(x, y)), step) << x << "," << y;
        }
        if (screen == px::PixelFormat::Bits32) {
            EXPECT_EQ(image.Row(1)[3], 0);
        }
        const std::vector<uint8_t> bmp = px::EncodeBmp(image).Bytes();
        ASSERT_GT(bmp.size(), 30u);
        EXPECT_EQ(bmp[28], px::BitsPerPixel(screen));  // biBitCount
    }
}

TEST_F(ClipboardLoadTest, EnhancedMetafileIsOfferedAsBothMetafileFormatsAndPlayed) {
    {
        px::Clipboard c;
        c.PutEnhMetafile(RedSquareEmf());
    }
    {
        // The system adds its formats once the clipboard is closed.
        const px::Clipboard c;
        const std::vector<uint32_t> formats = c.Formats();
        bool emf = false, pict = false;
        for (uint32_t f : formats) emf |= f == px::kCfEnhMetafile, pict |= f == px::kCfMetafilePict;
        EXPECT_TRUE(emf && pict);
    }
    px::ClipboardLoad(image, path);
    ASSERT_EQ(image.Width(), 100);
    ASSERT_EQ(image.Height(), 50);
    EXPECT_EQ(image.Format(), px::ScreenPixelFormat());
    EXPECT_EQ(image.Pixel(10, 5), 0x0000FFu);
    EXPECT_EQ(image.Pixel(29, 24), 0x0000FFu);
    EXPECT_EQ(image.Pixel(30, 24), 0xFFFFFFu);
    EXPECT_EQ(image.Pixel(0, 0), 0xFFFFFFu);
    EXPECT_EQ(path, "");
}

// The picture read in the bitmap step becomes the image instead of an
// empty one.
TEST_F(ClipboardLoadTest, GifBecomesTheImageAtItsOwnSize) {
    if (!DecoderAvailable(kRedPixelGif)) GTEST_SKIP() << "no GIF decoder in this build";
    {
        px::Clipboard c;
        c.PutGif(kRedPixelGif);
    }
    px::ClipboardLoad(image, path);
    ASSERT_EQ(image.Width(), 1);
    ASSERT_EQ(image.Height(), 1);
    EXPECT_EQ(image.Pixel(0, 0), 0x0000FFu);
    EXPECT_EQ(path, "");
}

TEST_F(ClipboardLoadTest, DamagedContentFailsAndLeavesTheImage) {
    {
        px::Clipboard c;
        c.PutGif({'G', 'I', 'F', '8', '9', 'a', 1});
    }
    EXPECT_THROW(px::ClipboardLoad(image, path), px::Failure);
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(path, "C:\\old.bmp");
}

TEST_F(ClipboardLoadTest, HeldClipboardFailsWithThePlatformMessage) {
#ifdef _WIN32
    GTEST_SKIP() << "holding the system clipboard needs another process";
#endif
    px::HoldClipboardForTesting(true);
    try {
        px::ClipboardLoad(image, path);
        FAIL() << "no failure";
    } catch (const px::Failure& f) {
        EXPECT_EQ(f.Message(), "Cannot open clipboard");
    }
    EXPECT_EQ(image.Width(), 3);
    EXPECT_EQ(path, "C:\\old.bmp");
}
