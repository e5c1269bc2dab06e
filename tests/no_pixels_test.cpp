// Images without pixels, 0 x N and N x 0 (a metafile whose frame has no
// width loads as one), through every operation: none reads or writes a pixel
// that is not there, and each leaves the image as the operation's rules say.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "image/crop.h"
#include "image/export.h"
#include "image/resample.h"
#include "image/rotate.h"
#include "image/save.h"
#include "image/watermark.h"
#include "rtl/failure.h"
#include "test_support.h"

namespace {

using px::Bitmap;
using px::PixelFormat;

struct Shape {
    int32_t width, height;
};
const Shape kShapes[] = {{0, 422}, {422, 0}, {0, 1}, {1, 0}, {0, 0}};
const PixelFormat kFormats[] = {PixelFormat::Bits1, PixelFormat::Bits8, PixelFormat::Bits16, PixelFormat::Bits24,
                                PixelFormat::Bits32};

std::string SizeOf(const Bitmap& b) { return std::to_string(b.Width()) + "x" + std::to_string(b.Height()); }

Bitmap NoPixels(const Shape& s, PixelFormat format) {
    Bitmap b(0, 0, format);
    if (px::BitsPerPixel(format) <= 8) b.WritablePalette().assign(size_t(1) << px::BitsPerPixel(format), {9, 8, 7, 0});
    b.SetSize(s.width, s.height);
    return b;
}

TEST(NoPixels, CropLeavesTheImageAsItIs) {
    const struct {
        int32_t left, right, top, bottom;
        bool percent;
    } margins[] = {{0, 0, 60, 60, false}, {10, 20, 30, 40, false}, {1, 1, 1, 1, false}, {10, 10, 10, 10, true},
                   {0, 0, 42, 0, false},  {0, 0, 0, 42, false},    {5, 0, 0, 0, false}, {0, 5, 0, 0, false}};
    for (const Shape& s : kShapes)
        for (const PixelFormat f : kFormats)
            for (const auto& m : margins) {
                Bitmap b = NoPixels(s, f);
                px::CropBitmap(b, m.left, m.right, m.top, m.bottom, m.percent);
                EXPECT_EQ(SizeOf(b), std::to_string(s.width) + "x" + std::to_string(s.height))
                    << "margins " << m.left << " " << m.right << " " << m.top << " " << m.bottom;
                EXPECT_EQ(b.Format(), f);
            }
}

TEST(NoPixels, MirrorsAndTurnsLeaveTheImageAsItIs) {
    for (const Shape& s : kShapes)
        for (const PixelFormat f : kFormats)
            for (int turn = -1; turn <= 1; ++turn)
                for (const bool lr : {false, true})
                    for (const bool tb : {false, true}) {
                        Bitmap b = NoPixels(s, f);
                        px::RotateBitmap(b, lr, tb, turn);
                        EXPECT_EQ(b.Width(), s.width);
                        EXPECT_EQ(b.Height(), s.height);
                        EXPECT_EQ(b.Format(), f);
                    }
}

// Resizing an image without pixels either fails with a floating-point
// message or leaves an image without pixels; it never makes pixels up.
TEST(NoPixels, ResizingGivesNoPixelsOrAFloatingPointFailure) {
    const struct {
        int32_t width, height, percent;
        bool keep;
    } requests[] = {{0, 0, 50, false}, {10, 10, 0, false}, {0, 0, -50, false}, {10, 0, 0, true},
                    {0, 10, 0, true},  {0, 0, 200, true},  {5, 5, 0, true}};
    for (const Shape& s : kShapes)
        for (const auto& r : requests) {
            Bitmap b = NoPixels(s, PixelFormat::Bits24);
            try {
                px::ResizeBitmap(b, r.width, r.height, r.percent, r.keep);
                EXPECT_TRUE(b.Empty()) << SizeOf(b);
            } catch (const px::Failure& failure) {
                EXPECT_TRUE(failure.Message() == "Invalid floating point operation" ||
                            failure.Message() == "Floating point division by zero")
                    << failure.Message();
                EXPECT_EQ(b.Width(), s.width);
                EXPECT_EQ(b.Height(), s.height);
            }
        }
}

TEST(NoPixels, WatermarkLeavesTheImageAsItIs) {
    pxtest::TempDir dir;
    const std::string mark = dir.Path("mark.png");
    pxtest::WriteBytes(mark, px::EncodePng(pxtest::Pattern(4, 4)).Bytes());
    for (const Shape& s : kShapes)
        for (const std::string& file : {mark, dir.Path("missing.png")}) {
            Bitmap b = NoPixels(s, PixelFormat::Bits24);
            try {
                px::AddWatermark(b, file, 0, 50);
            } catch (const px::Failure&) {
                EXPECT_EQ(file, dir.Path("missing.png")) << "only the missing mark may fail";
            }
            EXPECT_EQ(SizeOf(b), std::to_string(s.width) + "x" + std::to_string(s.height));
            EXPECT_EQ(b.Format(), PixelFormat::Bits24);
        }
}

TEST(NoPixels, EncodersAndTheExportGiveNothingOrFailCleanly) {
    for (const Shape& s : kShapes)
        for (const PixelFormat f : kFormats) {
            const Bitmap b = NoPixels(s, f);
            EXPECT_TRUE(px::EncodeJpeg(b).Empty());
            EXPECT_TRUE(px::EncodeBmp(b).Empty());
            EXPECT_THROW(px::EncodePng(b).Bytes(), px::Failure);
            std::string text;
            px::ExportBase64(b, text);
            EXPECT_EQ(text, "\r\n");
        }
}

}  // namespace
