// What the formats share: the table of formats and the picture class that
// picks a decoder by extension, and the rows every decoder leaves.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>
#include "codec_fixtures.h"
#include "codec_test_support.h"
#include "formats/bmp.h"
#include "formats/formats.h"
#include "formats/gif.h"
#include "formats/jpeg.h"
#include "formats/picture.h"
#include "formats/png.h"
#include "image/members.h"
#include "system/paths.h"
#include "rtl/failure.h"
#include "test_support.h"

namespace {

using namespace pxtest::codec;  // with px::Bitmap, px::PixelFormat and the pixel comparisons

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

// Each extension, as the picture class takes it (with or without the dot, in
// any case) and as GetImage's loader does (with its dot, exactly so).
TEST(Formats, TheTableAnswersAnExtensionAsThePictureClassAndTheLoadAskIt) {
    using K = px::PictureKind;
    const struct {
        const char* extension;
        int byPictureClass;  // a PictureKind, or -1 for none
        int byLoad;
    } cases[] = {
        {".bmp", int(K::Bitmap), int(K::Bitmap)}, {".jpg", int(K::Jpeg), int(K::Jpeg)},
        {".png", int(K::Png), int(K::Png)},       {".gif", int(K::Gif), int(K::Gif)},
        {".emf", int(K::Metafile), int(K::Metafile)}, {".wmf", int(K::Metafile), int(K::Metafile)},
        {".jpeg", int(K::Jpeg), -1},              {".ico", int(K::Icon), -1},
        {".JPG", int(K::Jpeg), -1},               {".Wmf", int(K::Metafile), -1},
        {"png", int(K::Png), -1},                 {"jpeg", int(K::Jpeg), -1},
        {".tif", -1, -1},                         {".bm", -1, -1},
        {".bmpx", -1, -1},                        {"..bmp", -1, -1},
        {".", -1, -1},                            {"", -1, -1},
    };
    auto kindOf = [](const px::Format* f) { return f ? int(f->kind) : -1; };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        EXPECT_EQ(kindOf(px::FormatForExtension(c.extension)), c.byPictureClass);
        EXPECT_EQ(kindOf(px::FormatLoadedByName(c.extension)), c.byLoad);
    }
}

// GetImage's help names the extensions its loader takes, from the table: each
// of them loads by name, and no other of the cases above does.
TEST(Formats, GetImagesHelpNamesTheExtensionsItsLoaderTakes) {
    std::istringstream list(px::ExtensionsLoadedByName());
    for (std::string extension; list >> extension;) EXPECT_NE(px::FormatLoadedByName(extension), nullptr) << extension;
    EXPECT_EQ(px::MemberSummary(px::kMethodInfo[0], false),
              "file name (.bmp .jpg .png .gif .emf .wmf, exactly so; empty: the clipboard)");
    EXPECT_EQ(px::MemberSummary(px::kMethodInfo[0], true),
              "имя файла (.bmp .jpg .png .gif .emf .wmf, строго так; пустое — буфер обмена)");
}

// What a file's first bytes show, and whether a load need read the rest: a
// file refused by the decoder of its extension and by the GIF fallback alike
// is not read whole.
TEST(Formats, TheFirstBytesShowTheKindAndWhetherTheLoadMaySucceed) {
    const std::vector<uint8_t> bmp = px::EncodeBmp(Gradient(4, 3)).Bytes();
    const std::vector<uint8_t> jpeg = px::EncodeJpeg(Gradient(4, 3)).Bytes();
    const std::vector<uint8_t> png = px::EncodePng(Gradient(4, 3)).Bytes();
    const std::vector<uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a'};
    const std::vector<uint8_t> placeable = {0xD7, 0xCD, 0xC6, 0x9A, 0, 0};
    const std::vector<uint8_t> other = {'I', 'I', '*', 0};
    using K = px::PictureKind;
    const struct {
        const char* what;
        const std::vector<uint8_t>* head;
        int kind;  // -1: none
    } kinds[] = {{"BMP", &bmp, int(K::Bitmap)}, {"JPEG", &jpeg, int(K::Jpeg)}, {"PNG", &png, int(K::Png)},
                 {"GIF", &gif, int(K::Gif)},    {"placeable metafile", &placeable, int(K::Metafile)},
                 {"TIFF", &other, -1}};
    for (const auto& c : kinds) {
        SCOPED_TRACE(c.what);
        const std::optional<px::PictureKind> kind = px::KindOfContent(*c.head);
        EXPECT_EQ(kind ? int(*kind) : -1, c.kind);
    }
    EXPECT_FALSE(px::KindOfContent(std::vector<uint8_t>{0xFF}));  // a signature cut short
    EXPECT_FALSE(px::KindOfContent(std::vector<uint8_t>{}));

    const struct {
        const char* extension;
        const std::vector<uint8_t>* head;
        bool may;
    } loads[] = {
        {".png", &png, true},   {".png", &bmp, false},      {".png", &gif, true},  // the GIF fallback
        {".gif", &png, false},  {".jpg", &jpeg, true},      {".jpg", &other, false},
        {".emf", &placeable, true}, {".wmf", &bmp, false},  {".bmp", &bmp, true},
        {".ico", &other, true},  // an icon has no signature its decoder insists on
        {".tif", &other, true},  // no decoder: its own message comes later
    };
    for (const auto& c : loads)
        EXPECT_EQ(px::MayHoldPicture(c.extension, *c.head), c.may) << c.extension << " " << c.head->size();
}

// Every row with an encoder writes a file that its own signature and decoder
// take back.
TEST(Formats, EachEncoderWritesWhatItsRowReadsBack) {
    int encoders = 0;
    for (px::PictureKind kind : {px::PictureKind::Bitmap, px::PictureKind::Jpeg, px::PictureKind::Png,
                                 px::PictureKind::Gif, px::PictureKind::Metafile, px::PictureKind::Icon}) {
        const px::Format& format = px::FormatOf(kind);
        EXPECT_EQ(format.kind, kind);
        if (!format.encode) continue;
        ++encoders;
        const std::vector<uint8_t> file = format.encode(Gradient(9, 5), 90).Bytes();
        ASSERT_TRUE(format.signature(file)) << int(kind);
        const Bitmap back = format.decode(file, {}, false);
        EXPECT_EQ(back.Width(), 9);
        EXPECT_EQ(back.Height(), 5);
    }
    EXPECT_EQ(encoders, 3);  // BMP, JPEG and PNG are written
}

}  // namespace
