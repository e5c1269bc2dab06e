// What the writers make, judged by the structural checks of output_checks.h
// (chunk CRCs through zlib, the zlib stream and its Adler-32, JPEG markers,
// BMP header fields against the data), and read back to the same pixels.
// The independent readers (pngcheck, libpng through IEND, jpeginfo, djpeg,
// Pillow) judge the host's files in scripts/check-output.py.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "output_checks.h"
#include "rtl/failure.h"
#include "test_support.h"

namespace {

using px::Bitmap;
using px::PixelFormat;

// Random-looking colours: the deflate and Huffman coders see no easy runs.
Bitmap Noise(int32_t w, int32_t h, PixelFormat format) {
    Bitmap b(w, h, format);
    if (px::BitsPerPixel(format) <= 8) {
        const size_t entries = size_t(1) << px::BitsPerPixel(format);
        b.WritablePalette().resize(entries);
        for (size_t i = 0; i < entries; ++i)
            b.WritablePalette()[i] = {uint8_t(i * 37), uint8_t(i * 91 + 5), uint8_t(255 - i * 13), 0};
    }
    uint32_t state = 12345;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            state = state * 1103515245u + 12345u;
            if (px::BitsPerPixel(format) <= 8) {
                const uint32_t index = (state >> 16) & ((1u << px::BitsPerPixel(format)) - 1);
                const px::PaletteEntry& e = b.Palette()[index];
                b.SetPixel(x, y, px::ColorValue(e.red, e.green, e.blue));
            } else {
                b.SetPixel(x, y, state >> 8 & 0xFFFFFF);
            }
        }
    return b;
}

using pxtest::SamePixels;

struct Size {
    int32_t w, h;
};
// Odd widths, one row, one column, and a picture whose data need several
// IDAT chunks at level 0.
const Size kSizes[] = {{1, 1}, {1, 9}, {13, 1}, {7, 5}, {33, 17}, {300, 97}};
const PixelFormat kFormats[] = {PixelFormat::Bits1,  PixelFormat::Bits4,  PixelFormat::Bits8,
                                PixelFormat::Bits16, PixelFormat::Bits24, PixelFormat::Bits32};

TEST(OutputValidity, EveryPngEndsWithTheStandardIend) {
    const std::vector<uint8_t> file = px::EncodePng(Noise(3, 2, PixelFormat::Bits24)).Bytes();
    const uint8_t iend[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    ASSERT_GE(file.size(), sizeof iend);
    EXPECT_EQ(std::vector<uint8_t>(file.end() - 12, file.end()), std::vector<uint8_t>(iend, iend + 12));
}

TEST(OutputValidity, PngAtEveryLevelInEveryFormatAndSize) {
    for (PixelFormat format : kFormats)
        for (const Size& s : kSizes) {
            const Bitmap image = Noise(s.w, s.h, format);
            for (int level = 0; level <= 9; ++level) {
                const std::vector<uint8_t> file = px::EncodePng(image, {level}).Bytes();
                SCOPED_TRACE(std::to_string(px::BitsPerPixel(format)) + " bits, " + std::to_string(s.w) + " x " +
                             std::to_string(s.h) + ", level " + std::to_string(level));
                EXPECT_EQ(pxcheck::PngFault(file), "");
                EXPECT_TRUE(SamePixels(px::DecodePng(file), image));
            }
        }
}

TEST(OutputValidity, JpegAtEveryQualityTheComponentUses) {
    for (PixelFormat format : {PixelFormat::Bits8, PixelFormat::Bits24, PixelFormat::Bits32})
        for (const Size& s : kSizes)
            for (int quality : {0, 1, 50, 90, 100}) {
                const std::vector<uint8_t> file = px::EncodeJpeg(Noise(s.w, s.h, format), {quality}).Bytes();
                SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h) + ", quality " + std::to_string(quality));
                EXPECT_EQ(pxcheck::JpegFault(file, uint32_t(s.w), uint32_t(s.h)), "");
            }
}

TEST(OutputValidity, BmpInEveryFormatAndSize) {
    for (PixelFormat format : kFormats)
        for (const Size& s : kSizes) {
            const Bitmap image = Noise(s.w, s.h, format);
            const std::vector<uint8_t> file = px::EncodeBmp(image).Bytes();
            SCOPED_TRACE(std::to_string(px::BitsPerPixel(format)) + " bits, " + std::to_string(s.w) + " x " +
                         std::to_string(s.h));
            EXPECT_EQ(pxcheck::BmpFault(file, s.w, s.h), "");
            EXPECT_TRUE(SamePixels(px::DecodeBmp(file), image));
        }
}

// Files kept in their own form (core headers, bit fields, run-length data)
// are written back valid, and so are they after a change to their pixels.
TEST(OutputValidity, BmpKeptFromItsSource) {
    int checked = 0;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(PX_FUZZ_CORPUS) + "/bmp")) {
        const std::vector<uint8_t> bytes = pxtest::ReadBytes(entry.path().string());
        Bitmap source;
        try {
            source = px::DecodeBmp(bytes);
        } catch (const px::Failure&) {
            continue;  // a damaged sample
        }
        SCOPED_TRACE(entry.path().filename().string());
        const std::vector<uint8_t> kept = px::EncodeBmp(source).Bytes();
        // An unchanged run-length file is given back as it came, loose runs
        // and all; everything else is written anew.
        if (!source.Origin().rleFile.empty())
            EXPECT_EQ(kept, bytes);
        else
            EXPECT_EQ(pxcheck::BmpFault(kept, source.Width(), source.Height()), "");
        EXPECT_TRUE(SamePixels(px::DecodeBmp(kept), source));
        Bitmap changed = source;
        changed.SetPixel(0, 0, changed.Pixel(0, 0));  // the run-length bytes no longer stand for it
        const std::vector<uint8_t> rewritten = px::EncodeBmp(changed).Bytes();
        EXPECT_EQ(pxcheck::BmpFault(rewritten, source.Width(), source.Height()), "");
        EXPECT_TRUE(SamePixels(px::DecodeBmp(rewritten), source));
        ++checked;
    }
    EXPECT_GE(checked, 10);
}

// The checks themselves catch what they are for.
TEST(OutputValidity, TheChecksFindDamage) {
    const std::vector<uint8_t> png = px::EncodePng(Noise(5, 4, PixelFormat::Bits24)).Bytes();
    std::vector<uint8_t> badIend = png;
    badIend[badIend.size() - 1] = 0;
    EXPECT_NE(pxcheck::PngFault(badIend).find("CRC error in chunk IEND"), std::string::npos);
    std::vector<uint8_t> trailing = png;
    trailing.push_back(0);
    EXPECT_EQ(pxcheck::PngFault(trailing), "bytes follow IEND");

    const std::vector<uint8_t> jpeg = px::EncodeJpeg(Noise(5, 4, PixelFormat::Bits24)).Bytes();
    EXPECT_EQ(pxcheck::JpegFault(std::vector<uint8_t>(jpeg.begin(), jpeg.end() - 2)), "the scan data run to the end of the file");
    EXPECT_NE(pxcheck::JpegFault(jpeg, 6, 4), "");

    std::vector<uint8_t> bmp = px::EncodeBmp(Noise(5, 4, PixelFormat::Bits24)).Bytes();
    bmp.push_back(0);
    EXPECT_NE(pxcheck::BmpFault(bmp).find("the file header gives"), std::string::npos);
}

}  // namespace
