// GetImage and SaveImage through the image object's member protocol, as the
// dispatch calls them, without COM: a parameter array, the execute request,
// and the failure's message.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "codec_fixtures.h"
#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "image/load.h"
#include "image/save.h"
#include "image/vk_object.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/files.h"
#include "test_host.h"
#include "test_support.h"

namespace {

using px::Bitmap;
using px::PixelFormat;

using pxtest::Arg;
using pxtest::Call;

using pxtest::kAddWatermark;
using pxtest::kGetImage;
using pxtest::kSaveImage;

std::string Ru(const char* utf8) { return px::Cp1251(utf8); }

const std::string kUnknownFormat = Ru(u8"Не удалось получить изображение (неизвестный формат данных файла)");

std::string TooLarge(const std::string& path) {
    return Ru(u8"Файл ") + path + Ru(u8" слишком большого размера. Открытие в Pixolantra невозможно!");
}

using pxtest::SamePixels;

// A GIF of one colour at the given size.
std::vector<uint8_t> PlainGif(int w, int h) {
    pxtest::GifFile gif;
    gif.width = w, gif.height = h, gif.globalPalette = {200, 100, 50, 0, 0, 0};
    pxtest::GifFrame frame;
    frame.width = w, frame.height = h, frame.indices.assign(size_t(w) * size_t(h), 0);
    gif.frames = {frame};
    return pxtest::MakeGif(gif);
}

// An 8-bit bitmap with a full colour table of its own.
Bitmap PaletteBitmap() {
    Bitmap image(30, 5, PixelFormat::Bits8);
    image.WritablePalette().clear();
    for (int i = 0; i < 256; ++i) image.WritablePalette().push_back({uint8_t(i), uint8_t(i / 2), uint8_t(255 - i), 0});
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 30; ++x) image.WritableRow(y)[x] = uint8_t(x * 8 + y);
    return image;
}

// An image object holding a picture loaded from a file that still exists.
struct Loaded {
    pxtest::TempDir dir;
    px::T_vk_object object;
    std::string source;
    Bitmap image = pxtest::Pattern(13, 9, PixelFormat::Bits24);
    Loaded() {
        source = dir.Path("source.png");
        pxtest::WriteBytes(source, px::EncodePng(image).Bytes());
        EXPECT_EQ(Call(object, kGetImage, {source}), "");
    }
};

// ---------------------------------------------------------------- GetImage

TEST(GetImage, NamesOutsideTheTableFailWithTheExtensionAsWritten) {
    Loaded l;
    const std::pair<std::string, std::string> cases[] = {
        {l.dir.Path("photo.JPG"), ".JPG"}, {l.dir.Path("photo.jpeg"), ".jpeg"}, {l.dir.Path("photo.tif"), ".tif"},
        {"photo", ""},                     {"C:\\photos.old\\photo", ""},         {l.dir.Path("photo.Png"), ".Png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(l.object, kGetImage, {c.first}), Ru(u8"Неизвестное расширение файла (") + c.second + ")")
            << c.first;
    }
    EXPECT_TRUE(SamePixels(l.object.FCurrentImage, l.image));
    EXPECT_EQ(l.object.FSourcePath, l.source);
}

TEST(GetImage, LoadsEachKindAndRecordsThePath) {
    pxtest::TempDir dir;
    px::T_vk_object object;
    struct Case {
        std::string name;
        std::vector<uint8_t> bytes;
        PixelFormat format;
        int32_t width;
    };
    pxtest::JpegRecipe grey;
    grey.inSpace = JCS_GRAYSCALE, grey.components = 1, grey.samples.assign(16 * 16, 90);
    pxtest::PngRecipe alpha;
    alpha.colorType = PNG_COLOR_TYPE_RGB_ALPHA, alpha.width = 2, alpha.rows = {{9, 9, 9, 0, 9, 9, 9, 255}};
    const Case cases[] = {
        {"a.png", px::EncodePng(pxtest::Pattern(7, 3, PixelFormat::Bits32)).Bytes(), PixelFormat::Bits24, 7},
        {"b.jpg", px::EncodeJpeg(pxtest::Pattern(8, 4)).Bytes(), PixelFormat::Bits24, 8},
        {"c.jpg", pxtest::MakeJpeg(grey), PixelFormat::Bits8, 16},
        {"d.gif", PlainGif(5, 2), px::ScreenPixelFormat(), 5},
        {"f.bmp", px::EncodeBmp(PaletteBitmap()).Bytes(), PixelFormat::Bits8, 30},
        {"e.png", pxtest::MakePng(alpha), PixelFormat::Bits24, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Path(c.name);
        pxtest::WriteBytes(path, c.bytes);
        ASSERT_EQ(Call(object, kGetImage, {path}), "");
        EXPECT_EQ(object.FCurrentImage.Format(), c.format);
        EXPECT_EQ(object.FCurrentImage.Width(), c.width);
        EXPECT_EQ(object.FSourcePath, path);
    }
    // The transparent pixel of e.png came out white.
    EXPECT_EQ(object.FCurrentImage.Pixel(0, 0), px::ColorValue(255, 255, 255));
    EXPECT_EQ(object.FCurrentImage.Pixel(1, 0), px::ColorValue(9, 9, 9));
}

TEST(GetImage, AFileThatNoLoaderReadsFailsAndKeepsTheImageAndThePath) {
    Loaded l;
    const std::vector<uint8_t> jpeg = px::EncodeJpeg(pxtest::Pattern(40, 40)).Bytes();
    const std::vector<uint8_t> png = px::EncodePng(pxtest::Pattern(4, 4)).Bytes();
    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"cut.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2))},
        {"png-named.jpg", png},  // the picture class goes by the name: a JPEG decoder fails on it
        {"png-named.gif", png},
        {"garbage.emf", {1, 2, 3, 4, 5, 6, 7, 8}},
        {"no-header.wmf", {1, 0, 9, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"empty.bmp", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        pxtest::WriteBytes(l.dir.Path(c.first), c.second);
        EXPECT_EQ(Call(l.object, kGetImage, {l.dir.Path(c.first)}), kUnknownFormat);
    }
    EXPECT_EQ(Call(l.object, kGetImage, {l.dir.Path("missing.png")}), kUnknownFormat);
    std::filesystem::create_directory(l.dir.Path("folder.png"));
    EXPECT_EQ(Call(l.object, kGetImage, {l.dir.Path("folder.png")}), kUnknownFormat);
    EXPECT_TRUE(SamePixels(l.object.FCurrentImage, l.image));
    EXPECT_EQ(l.object.FSourcePath, l.source);
}

// The bytes of a small JPEG whose header claims another size.
std::vector<uint8_t> JpegClaiming(uint16_t w, uint16_t h) {
    std::vector<uint8_t> file = px::EncodeJpeg(pxtest::Pattern(8, 8)).Bytes();
    for (size_t p = 2; p + 9 < file.size(); p += 2 + (size_t(file[p + 2]) << 8 | file[p + 3])) {
        if (file[p + 1] != 0xC0) continue;
        file[p + 5] = uint8_t(h >> 8), file[p + 6] = uint8_t(h), file[p + 7] = uint8_t(w >> 8), file[p + 8] = uint8_t(w);
        break;
    }
    return file;
}

// A PNG whose header states the size given (its checksum made right), with
// the rows of a 10 x 10 picture behind it.
std::vector<uint8_t> PngClaiming(uint32_t w, uint32_t h) {
    std::vector<uint8_t> file = px::EncodePng(Bitmap(10, 10, PixelFormat::Bits1)).Bytes();
    for (int i = 0; i < 4; ++i) file[16 + i] = uint8_t(w >> (24 - 8 * i)), file[20 + i] = uint8_t(h >> (24 - 8 * i));
    uint32_t crc = 0xFFFFFFFF;
    for (size_t i = 12; i < 29; ++i) {
        crc ^= file[i];
        for (int k = 0; k < 8; ++k) crc = crc >> 1 ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i) file[29 + i] = uint8_t(crc >> (24 - 8 * i));
    return file;
}

TEST(GetImage, PicturesAbove4000PixelsASideAreRefusedFromTheirHeader) {
    Loaded l;
    const std::string exact = l.dir.Path("exact.png");
    pxtest::WriteBytes(exact, px::EncodePng(Bitmap(4000, 4000, PixelFormat::Bits1)).Bytes());
    px::T_vk_object fresh;
    EXPECT_EQ(Call(fresh, kGetImage, {exact}), "");
    EXPECT_EQ(fresh.FCurrentImage.Width(), 4000);

    const std::pair<const char*, std::vector<uint8_t>> cases[] = {
        {"wide.png", px::EncodePng(Bitmap(4001, 10, PixelFormat::Bits1)).Bytes()},
        {"tall.png", px::EncodePng(Bitmap(10, 4001, PixelFormat::Bits1)).Bytes()},
        {"wide.gif", PlainGif(4001, 1)},
        {"wide.bmp", px::EncodeBmp(Bitmap(4001, 1, PixelFormat::Bits1)).Bytes()},
        // The claim alone is refused: the data would not even decode.
        {"claims.jpg", JpegClaiming(5000, 300)},
        // Beyond what the PNG library itself takes: still a size refusal.
        {"widest.png", PngClaiming(0x7FFFFFFF, 1)},
        {"beyond-the-library.png", PngClaiming(70000, 70000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const std::string path = l.dir.Path(c.first);
        pxtest::WriteBytes(path, c.second);
        EXPECT_EQ(Call(l.object, kGetImage, {path}), TooLarge(path));
    }
    EXPECT_TRUE(SamePixels(l.object.FCurrentImage, l.image));
    EXPECT_EQ(l.object.FSourcePath, l.source);
}

TEST(GetImage, AGifUnderAnotherNameLoadsThroughTheFallbackWhateverItsSize) {
    pxtest::TempDir dir;
    px::T_vk_object object;
    for (const char* name : {"big.jpg", "big.png", "big.bmp", "big.emf", "big.wmf"}) {
        SCOPED_TRACE(name);
        const std::string path = dir.Path(name);
        pxtest::WriteBytes(path, PlainGif(4100, 2));
        EXPECT_EQ(Call(object, kGetImage, {path}), "");
        EXPECT_EQ(object.FCurrentImage.Width(), 4100);
        EXPECT_EQ(object.FCurrentImage.Pixel(4099, 1), px::ColorValue(200, 100, 50));
        EXPECT_EQ(object.FSourcePath, path);
    }
}

TEST(GetImage, AnEmptyNameChangesNothing) {
    Loaded l;
    EXPECT_EQ(Call(l.object, kGetImage, {""}), "");
    EXPECT_EQ(Call(l.object, kGetImage, {}), "");
    EXPECT_TRUE(SamePixels(l.object.FCurrentImage, l.image));
    EXPECT_EQ(l.object.FSourcePath, l.source);
    EXPECT_EQ(Call(l.object, kGetImage, {Arg::Null()}), Ru(u8"Параметр номер 1 не может быть преобразован в строку."));
}

// ---------------------------------------------------------------- SaveImage

TEST(SaveImage, WithoutAnImageFailsBeforeAnyParameterIsRead) {
    px::T_vk_object object;
    const std::string message = Ru(u8"Нет изображения для сохранения");
    EXPECT_EQ(Call(object, kSaveImage, {"x.jpg", "abc", "zz", "maybe"}), message);
    EXPECT_EQ(Call(object, kSaveImage, {Arg::Null()}), message);
    object.FCurrentImage = Bitmap(0, 7, PixelFormat::Bits24);
    EXPECT_EQ(Call(object, kSaveImage, {"x.jpg", 1, 0, false}), message);
}

TEST(SaveImage, ParametersAreCheckedInOrderEvenWhenTheNameIsEmpty) {
    Loaded l;
    const std::pair<std::vector<Arg>, std::string> cases[] = {
        {{"", "abc", 0, false}, "'abc' is not a valid integer value"},
        {{"", 1, "9 ", false}, "'9 ' is not a valid integer value"},
        {{"", 1, 0, "maybe"}, "'maybe' is not a valid boolean value"},
        {{""}, "'' is not a valid integer value"},
        {{"", 1, 0}, "'' is not a valid boolean value"},
        {{Arg::Null(), 1, 0, false}, Ru(u8"Параметр номер 1 не может быть преобразован в строку.")},
        {{"", 1, Arg::Null(), false}, Ru(u8"Параметр номер 3 не может быть преобразован в строку.")},
        {{"", 1, 0, true}, ""},  // nothing written, nothing deleted
    };
    for (const auto& c : cases) EXPECT_EQ(Call(l.object, kSaveImage, c.first), c.second);
    EXPECT_TRUE(px::FileExists(l.source));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(l.dir.Path()), {}), 1);
}

TEST(SaveImage, FormatCodeAndQualityCountByTheirLow8Bits) {
    Loaded l;
    const Bitmap& image = l.object.FCurrentImage;
    const std::string out = l.dir.Path("out.bin");
    struct Case {
        int32_t format, quality;
        std::vector<uint8_t> expected;
    };
    const Case cases[] = {
        {1, 0, px::EncodeJpeg(image, {90}).Bytes()},     {1, 150, px::EncodeJpeg(image, {100}).Bytes()},
        {257, 300, px::EncodeJpeg(image, {44}).Bytes()}, {1, -1, px::EncodeJpeg(image, {100}).Bytes()},
        {1, 37, px::EncodeJpeg(image, {37}).Bytes()},    {2, 0, px::EncodePng(image, {7}).Bytes()},
        {2, 5, px::EncodePng(image, {5}).Bytes()},       {2, 15, px::EncodePng(image, {2}).Bytes()},
        {2, 25, px::EncodePng(image, {2}).Bytes()},      {2, 35, px::EncodePng(image, {4}).Bytes()},
        {2, 90, px::EncodePng(image, {9}).Bytes()},      {2, 95, px::EncodePng(image, {9}).Bytes()},
        {2, 255, px::EncodePng(image, {9}).Bytes()},     {-254, 258, px::EncodePng(image, {2}).Bytes()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format) + "/" + std::to_string(c.quality));
        ASSERT_EQ(Call(l.object, kSaveImage, {out, c.format, c.quality, false}), "");
        EXPECT_EQ(pxtest::ReadBytes(out), c.expected);
    }
}

TEST(SaveImage, QualityToLevelAndQualityRules) {
    const std::pair<int, int> levels[] = {{0, 7},  {1, 1},  {9, 9},  {10, 1},  {14, 1},  {15, 2}, {25, 2},
                                          {26, 3}, {34, 3}, {35, 4}, {45, 4},  {46, 5},  {54, 5}, {55, 6},
                                          {65, 6}, {66, 7}, {75, 8}, {85, 8},  {86, 9},  {94, 9}, {95, 9},
                                          {100, 9}, {255, 9}};
    for (const auto& l : levels) EXPECT_EQ(px::PngLevelFor(uint8_t(l.first)), l.second) << l.first;
    const std::pair<int, int> qualities[] = {{0, 90}, {1, 1}, {100, 100}, {101, 100}, {255, 100}};
    for (const auto& q : qualities) EXPECT_EQ(px::JpegQualityFor(uint8_t(q.first)), q.second) << q.first;
}

TEST(SaveImage, TheFormatCodeDecidesTheContent) {
    Loaded l;
    const std::string png = l.dir.Path("named.png");
    ASSERT_EQ(Call(l.object, kSaveImage, {png, 1, 0, false}), "");
    const std::vector<uint8_t> bytes = pxtest::ReadBytes(png);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    EXPECT_EQ(bytes[1], 0xD8);
}

// A code of no format fails, named by its low 8 bits, once every parameter
// has been read; nothing is written and the source is not deleted. An empty
// name still asks for nothing, whatever the code.
TEST(SaveImage, AFormatCodeOfNoFormatFailsAndTouchesNoFile) {
    Loaded l;
    const std::string path = l.dir.Path("none.jpg");
    auto bad = [](const char* code) {
        return Ru(u8"Недопустимый код формата: ") + code + Ru(u8" (допустимы 0 - BMP, 1 - JPEG и 2 - PNG)");
    };
    const std::pair<std::vector<Arg>, std::string> cases[] = {
        {{path, 3, 0, true}, bad("3")},
        {{path, 255, 90, true}, bad("255")},
        {{path, -1, 0, true}, bad("255")},
        {{path, 259, 0, true}, bad("3")},
        {{path, "$10", 0, false}, bad("16")},
        {{path, 3, "abc", true}, "'abc' is not a valid integer value"},  // the parameters are read first
        {{path, 3, 0, "maybe"}, "'maybe' is not a valid boolean value"},
        {{"", 3, 0, true}, ""},
        {{"", -1, 0, false}, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Call(l.object, kSaveImage, c.first), c.second);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(px::FileExists(l.source)) << "nothing written: the source stays";
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(l.dir.Path()), {}), 1) << "no file left beside it";
    EXPECT_THROW(px::SaveImageFile(l.image, path, 7, 0), px::Failure);
    EXPECT_FALSE(std::filesystem::exists(path));
}

// ---------------------------------------------------------------- file names

// A name with a character that the ANSI code page has no byte for would
// reach the file system with '?' in its place, naming another file or
// none: it fails, in every member that takes a file name, before any file
// is read, written or deleted. On POSIX a file of the '?' name lies in wait.
TEST(FileNames, ANameTheCodePageCannotHoldFailsBeforeAnyFileIsTouched) {
    if (!pxtest::UseCodePage(1251)) GTEST_SKIP() << "needs ANSI code page 1251";
    Loaded l;
    const std::u16string dir = px::AnsiToWide(l.dir.Path());
    const Bitmap decoyImage = pxtest::Pattern(3, 2, PixelFormat::Bits24);
    const std::vector<uint8_t> decoyMark = px::EncodePng(decoyImage).Bytes();
    struct Case {
        int32_t method;
        std::vector<Arg> args;
        const char* lossy;  // the name as the code page gives it
    };
    const std::u16string cafeBmp = dir + u"/café.bmp", cafePng = dir + u"/café.png", check = dir + u"/a✓.png";
    const Case cases[] = {
        {kGetImage, {cafeBmp}, "/caf?.bmp"},
        {kGetImage, {dir + u"/日本.png"}, "/??.png"},
        {kSaveImage, {cafeBmp, 0, 0, true}, "/caf?.bmp"},
        {kSaveImage, {cafePng, 2, 0, false}, "/caf?.png"},
        {kSaveImage, {check, "abc", 0, true}, "/a?.png"},  // parameters after the name are not read
        {kAddWatermark, {cafePng, 0, 100}, "/caf?.png"},
        {kAddWatermark, {check, "x", "y"}, "/a?.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lossy);
        if (!pxtest::kWindows) {  // '?' cannot be in a Windows file name
            pxtest::WriteBytes(l.dir.Path("caf?.bmp"), px::EncodeBmp(decoyImage).Bytes());
            pxtest::WriteBytes(l.dir.Path("caf?.png"), decoyMark);
        }
        const std::string name = l.dir.Path() + c.lossy;
        EXPECT_EQ(Call(l.object, c.method, c.args),
                  Ru(u8"Имя файла ") + name + Ru(u8" содержит символы, которых нет в кодовой странице 1251"));
        EXPECT_TRUE(SamePixels(l.object.FCurrentImage, l.image));
        EXPECT_EQ(l.object.FCurrentImage.Format(), PixelFormat::Bits24);
        EXPECT_EQ(l.object.FSourcePath, l.source);
        EXPECT_TRUE(px::FileExists(l.source)) << "the delete step never ran";
        if (!pxtest::kWindows) {
            EXPECT_EQ(pxtest::ReadBytes(l.dir.Path("caf?.bmp")), px::EncodeBmp(decoyImage).Bytes());
            EXPECT_EQ(pxtest::ReadBytes(l.dir.Path("caf?.png")), decoyMark);
        }
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(l.dir.Path()), {}), pxtest::kWindows ? 1 : 3);

    // A name that the code page holds, Cyrillic under 1251, is used as it is.
    const std::u16string photo = dir + u"/фото.bmp";
    EXPECT_EQ(Call(l.object, kSaveImage, {photo, 0, 0, false}), "");
    EXPECT_EQ(Call(l.object, kGetImage, {photo}), "");
    EXPECT_EQ(l.object.FSourcePath, px::WideToAnsi(photo));
    EXPECT_TRUE(SamePixels(l.object.FCurrentImage, l.image));
}

TEST(SaveImage, AnImageFromAPaletteBmpBecomesAPalettePngWithItsColourTable) {
    pxtest::TempDir dir;
    px::T_vk_object object;
    const std::string bmp = dir.Path("palette.bmp");
    pxtest::WriteBytes(bmp, px::EncodeBmp(PaletteBitmap()).Bytes());
    ASSERT_EQ(Call(object, kGetImage, {bmp}), "");
    const std::string path = dir.Path("palette.png");
    ASSERT_EQ(Call(object, kSaveImage, {path, 2, 0, false}), "");
    const std::vector<uint8_t> file = pxtest::ReadBytes(path);
    const auto chunks = pxtest::PngChunks(file);
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[0].data[8], 8);
    EXPECT_EQ(chunks[0].data[9], 3);
    ASSERT_EQ(chunks[1].type, "PLTE");
    ASSERT_EQ(chunks[1].data.size(), 768u);
    EXPECT_EQ(chunks[1].data[3 * 77], 255 - 77);  // red
    EXPECT_EQ(chunks[1].data[3 * 77 + 1], 77 / 2);
    EXPECT_EQ(chunks[1].data[3 * 77 + 2], 77);
    // Row 0 holds the indices 0, 8, 16, ...: Sub-filtered, 0 and then 8s.
    const std::vector<uint8_t> raw = pxtest::PngImageData(file);
    ASSERT_EQ(raw.size(), 5u * 31);
    EXPECT_EQ(raw[0], 1);
    EXPECT_EQ(std::vector<uint8_t>(raw.begin() + 1, raw.begin() + 31), [] {
        std::vector<uint8_t> v(30, 8);
        v[0] = 0;
        return v;
    }());
}

TEST(SaveImage, FormatCodeZeroWritesTheBitmapInItsOwnFormatWhateverTheName) {
    Loaded l;
    for (int32_t code : {0, 256, -256}) {
        const std::string path = l.dir.Path("named" + std::to_string(code) + ".png");
        ASSERT_EQ(Call(l.object, kSaveImage, {path, code, 55, false}), "");
        EXPECT_EQ(pxtest::ReadBytes(path), px::EncodeBmp(l.object.FCurrentImage).Bytes()) << code;
    }
    const std::vector<uint8_t> bmp = pxtest::ReadBytes(l.dir.Path("named0.png"));
    ASSERT_GE(bmp.size(), 2u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
}

TEST(SaveImage, TheSourceIsDeletedOnlyAfterASuccessfulWriteOfAnotherFile) {
    Loaded l;
    const std::string out = l.dir.Path("out.jpg");
    EXPECT_EQ(Call(l.object, kSaveImage, {out, 1, 0, true}), "");
    EXPECT_TRUE(px::FileExists(out));
    EXPECT_FALSE(std::filesystem::exists(l.source));
    EXPECT_EQ(l.object.FSourcePath, l.source);
    EXPECT_EQ(Call(l.object, kSaveImage, {out, 2, 0, true}), "") << "nothing left to delete";

    Loaded m;
    const std::string missing = m.dir.Path("no/such/folder/out.png");
    const std::string message = Call(m.object, kSaveImage, {missing, 2, 0, true});
    EXPECT_EQ(message.rfind("Cannot create file \"" + px::FullPath(missing) + "\". ", 0), 0u) << message;
    EXPECT_TRUE(px::FileExists(m.source));

    // Saving over the source itself keeps the file just written.
    EXPECT_EQ(Call(m.object, kSaveImage, {m.source, 1, 0, true}), "");
    const std::vector<uint8_t> written = pxtest::ReadBytes(m.source);
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[0], 0xFF);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m.dir.Path()), {}), 1) << "no file left beside it";
}

TEST(SaveImage, ARefusedDeletionIsReportedAfterTheNewFileIsWritten) {
    Loaded l;
    const std::string locked = l.dir.Path("locked");
    std::filesystem::create_directory(locked);
    const std::string source = locked + "/source.png";
    pxtest::WriteBytes(source, px::EncodePng(l.image).Bytes());
    pxtest::WriteBytes(locked + "/probe", {1});
    ASSERT_EQ(Call(l.object, kGetImage, {source}), "");
    std::filesystem::permissions(locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const bool refuses = !px::RemoveFile(locked + "/probe");
    if (refuses) {
        const std::string out = l.dir.Path("out.png");
        EXPECT_EQ(Call(l.object, kSaveImage, {out, 2, 0, true}), Ru(u8"Не удалось удалить файл ") + source);
        EXPECT_TRUE(px::FileExists(out));
        EXPECT_TRUE(px::FileExists(source));
    }
    std::filesystem::permissions(locked, std::filesystem::perms::owner_all);
    if (!refuses) GTEST_SKIP() << "this user deletes from a read-only folder (root does)";
}

}  // namespace
