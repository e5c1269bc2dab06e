// LoadPhoto and LoadBinaryData, the EXIF orientation, and carrying files
// through Base64 text (FileToText, TextToFile), through the image object's
// member protocol as the dispatch calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/uBase64.h"
#include "codec_fixtures.h"
#include "formats/bmp.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "formats/orientation.h"
#include "image/export.h"
#include "image/load.h"
#include "image/rotate.h"
#include "image/vk_object.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "test_host.h"
#include "test_support.h"

namespace {

using px::Bitmap;
using pxtest::Call;

// ---- fixtures: a JPEG with an EXIF block ----

struct IfdEntry {
    uint16_t tag, type;
    uint32_t count, value;
};

void Put16(std::vector<uint8_t>& out, uint16_t v, bool big) {
    out.push_back(uint8_t(big ? v >> 8 : v));
    out.push_back(uint8_t(big ? v : v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v, bool big) {
    Put16(out, uint16_t(big ? v >> 16 : v), big);
    Put16(out, uint16_t(big ? v : v >> 16), big);
}

// A TIFF block with one IFD of the entries (a SHORT value in the first two
// bytes of its field, as TIFF stores it).
std::vector<uint8_t> Tiff(bool big, const std::vector<IfdEntry>& entries, uint32_t ifdOffset = 8) {
    std::vector<uint8_t> t = big ? std::vector<uint8_t>{'M', 'M'} : std::vector<uint8_t>{'I', 'I'};
    Put16(t, 42, big);
    Put32(t, ifdOffset, big);
    Put16(t, uint16_t(entries.size()), big);
    for (const IfdEntry& e : entries) {
        Put16(t, e.tag, big);
        Put16(t, e.type, big);
        Put32(t, e.count, big);
        if (e.type == 3) {
            Put16(t, uint16_t(e.value), big);
            Put16(t, 0, big);
        } else {
            Put32(t, e.value, big);
        }
    }
    Put32(t, 0, big);  // no next IFD
    return t;
}

std::vector<uint8_t> Segment(uint8_t marker, const std::vector<uint8_t>& payload) {
    std::vector<uint8_t> s(4 + payload.size());
    s[0] = 0xFF, s[1] = marker, s[2] = uint8_t((payload.size() + 2) >> 8), s[3] = uint8_t(payload.size() + 2);
    std::copy(payload.begin(), payload.end(), s.begin() + 4);
    return s;
}

std::vector<uint8_t> ExifPayload(const std::vector<uint8_t>& tiff) {
    std::vector<uint8_t> p(6 + tiff.size());
    std::memcpy(p.data(), "Exif\0\0", 6);
    std::copy(tiff.begin(), tiff.end(), p.begin() + 6);
    return p;
}

// The JPEG with the segments put right after its SOI.
std::vector<uint8_t> WithSegments(std::vector<uint8_t> jpeg, const std::vector<std::vector<uint8_t>>& segments) {
    std::vector<uint8_t> inserted;
    for (const auto& s : segments) inserted.insert(inserted.end(), s.begin(), s.end());
    jpeg.insert(jpeg.begin() + 2, inserted.begin(), inserted.end());
    return jpeg;
}

std::vector<uint8_t> WithOrientation(const std::vector<uint8_t>& jpeg, int orientation, bool big = false) {
    return WithSegments(jpeg, {Segment(0xE1, ExifPayload(Tiff(big, {{0x0112, 3, 1, uint32_t(orientation)}})))});
}

// A photo-like picture, every pixel different, its width and height
// different and above a strip of decoded rows.
Bitmap Scene(int32_t w = 45, int32_t h = 70) {
    Bitmap b(w, h, px::PixelFormat::Bits24);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) b.SetPixel(x, y, px::ColorValue(uint8_t(x * 5), uint8_t(y * 3), uint8_t(x + y)));
    return b;
}

std::vector<uint8_t> SceneJpeg() { return px::EncodeJpeg(Scene(), {95}).Bytes(); }

// What the orientation asks for, made with the rotate family's own
// operations on the picture as stored.
Bitmap Reference(const Bitmap& stored, int orientation) {
    switch (orientation) {
    case 2: return px::MirroredLeftRight(stored);
    case 3: return px::MirroredLeftRight(px::MirroredTopBottom(stored));
    case 4: return px::MirroredTopBottom(stored);
    case 5: return px::Turned(px::MirroredLeftRight(stored), false);
    case 6: return px::Turned(stored, true);
    case 7: return px::Turned(px::MirroredLeftRight(stored), true);
    case 8: return px::Turned(stored, false);
    default: return stored;
    }
}

std::string U8(const std::string& cp1251) { return px::WideToUtf8(px::AnsiToWide(cp1251, 1251)); }

// ---- the EXIF orientation ----

TEST(ExifOrientation, EveryValueInBothByteOrders) {
    const std::vector<uint8_t> jpeg = SceneJpeg();
    EXPECT_EQ(px::JpegExifOrientation(jpeg), 1);
    for (bool big : {false, true})
        for (int v = 1; v <= 8; ++v) EXPECT_EQ(px::JpegExifOrientation(WithOrientation(jpeg, v, big)), v) << v << big;
    // A LONG value, and the tag after others and after an XMP block, as
    // cameras write them.
    EXPECT_EQ(px::JpegExifOrientation(WithSegments(jpeg, {Segment(0xE1, ExifPayload(Tiff(true, {{0x0112, 4, 1, 6}})))})),
              6);
    const std::vector<uint8_t> xmp = {'h', 't', 't', 'p', ':', '/', '/', 'n', 's'};
    const auto tiff = Tiff(false, {{0x010F, 2, 4, 0x41424344}, {0x0110, 2, 4, 0}, {0x0112, 3, 1, 8}});
    EXPECT_EQ(px::JpegExifOrientation(WithSegments(jpeg, {Segment(0xE0, {'J', 'F', 'I', 'F', 0}), Segment(0xE1, xmp),
                                                          Segment(0xE1, ExifPayload(tiff))})),
              8);
}

// A broken or hostile block gives 1 (the picture as stored) and costs no
// more than its bytes.
TEST(ExifOrientation, BrokenBlocksAreIgnored) {
    const std::vector<uint8_t> jpeg = SceneJpeg();
    auto exif = [&](const std::vector<uint8_t>& tiff) {
        return px::JpegExifOrientation(WithSegments(jpeg, {Segment(0xE1, ExifPayload(tiff))}));
    };
    std::vector<uint8_t> cut = Tiff(false, {{0x0112, 3, 1, 6}});
    cut.resize(cut.size() - 10);  // the entry's value lies beyond the block
    std::vector<uint8_t> manyEntries = Tiff(false, {{0x0112, 3, 1, 6}});
    manyEntries[8] = 0xFF, manyEntries[9] = 0xFF;  // 65535 entries claimed, one there
    manyEntries.resize(manyEntries.size() - 4);
    std::vector<uint8_t> badMagic = Tiff(false, {{0x0112, 3, 1, 6}});
    badMagic[2] = 43;
    const struct {
        const char* what;
        std::vector<uint8_t> tiff;
        int expected;
    } cases[] = {
        {"value 0", Tiff(false, {{0x0112, 3, 1, 0}}), 1},
        {"value 9", Tiff(false, {{0x0112, 3, 1, 9}}), 1},
        {"a count of 2", Tiff(false, {{0x0112, 3, 2, 6}}), 1},
        {"an ASCII type", Tiff(false, {{0x0112, 2, 1, 6}}), 1},
        {"the IFD beyond the block", Tiff(false, {{0x0112, 3, 1, 6}}, 0xFFFFFFF0u), 1},
        {"the IFD at the last byte", Tiff(true, {{0x0112, 3, 1, 6}}, 21), 1},
        {"the entry cut short", cut, 1},
        {"more entries claimed than there are", manyEntries, 6},
        {"no TIFF magic", badMagic, 1},
        {"no byte order", {'X', 'X', 0, 42, 0, 0, 0, 8}, 1},
        {"four bytes", {'I', 'I', 42, 0}, 1},
    };
    for (const auto& c : cases) EXPECT_EQ(exif(c.tiff), c.expected) << c.what;

    // Segments that cannot be walked, and an Exif block after the scan.
    std::vector<uint8_t> longSegment = WithOrientation(jpeg, 6);
    longSegment[4] = 0xFF, longSegment[5] = 0xFF;  // runs past the end of the file
    EXPECT_EQ(px::JpegExifOrientation(std::vector<uint8_t>(longSegment.begin(), longSegment.begin() + 40)), 1);
    EXPECT_EQ(px::JpegExifOrientation(std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x01}), 1);
    EXPECT_EQ(px::JpegExifOrientation(std::vector<uint8_t>{0xFF, 0xD8}), 1);
    std::vector<uint8_t> afterScan = jpeg;
    const auto exifSegment = Segment(0xE1, ExifPayload(Tiff(false, {{0x0112, 3, 1, 6}})));
    afterScan.insert(afterScan.end() - 2, exifSegment.begin(), exifSegment.end());
    EXPECT_EQ(px::JpegExifOrientation(afterScan), 1);
}

// Each orientation's picture is the picture as stored, turned and mirrored
// by the rotate family's operations; colour and grey files, strips crossed.
TEST(ExifOrientation, DecodedUprightAsTheTurnsAndMirrorsMakeIt) {
    pxtest::JpegRecipe grey;
    grey.width = 37, grey.height = 66, grey.components = 1, grey.inSpace = JCS_GRAYSCALE;
    for (int32_t i = 0; i < grey.width * grey.height; ++i) grey.samples.push_back(uint8_t(i * 7));
    for (const std::vector<uint8_t>& jpeg : {SceneJpeg(), pxtest::MakeJpeg(grey)}) {
        const Bitmap stored = px::DecodeJpeg(jpeg);
        for (int v = 1; v <= 8; ++v) {
            const Bitmap upright = px::DecodeJpeg(WithOrientation(jpeg, v), {}, true);
            EXPECT_EQ(upright.Format(), stored.Format()) << v;
            EXPECT_TRUE(pxtest::SamePixels(upright, Reference(stored, v))) << "orientation " << v;
            // Without `upright` the orientation is not applied.
            EXPECT_TRUE(pxtest::SamePixels(px::DecodeJpeg(WithOrientation(jpeg, v)), stored)) << v;
        }
    }
}

// ---- LoadPhoto ----

class Photo : public ::testing::Test {
protected:
    pxtest::TempDir dir;
    px::T_vk_object object;
    std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir.Path(name);
        pxtest::WriteBytes(path, bytes);
        return path;
    }
    std::u16string Size() { return pxtest::ReadProperty(object, pxtest::kImageSize); }
};

// The content decides, whatever the name says; GetImage keeps its exact
// extensions.
TEST_F(Photo, AnyExtensionInAnyCase) {
    const Bitmap scene = Scene(6, 5);
    const std::vector<uint8_t> jpeg = px::EncodeJpeg(scene, {95}).Bytes();
    const std::vector<uint8_t> png = px::EncodePng(scene).Bytes();
    const std::vector<uint8_t> bmp = px::EncodeBmp(scene).Bytes();
    const struct {
        const char* name;
        const std::vector<uint8_t>& bytes;
    } files[] = {
        {"IMG_0001.JPG", jpeg}, {"a.jpeg", jpeg}, {"b.jpe", jpeg},  {"c.Png", png},
        {"png-named.jpg", png}, {"bmp-named.gif", bmp}, {"no-extension", jpeg},
    };
    for (const auto& f : files) {
        const std::string path = Put(f.name, f.bytes);
        Call(object, pxtest::kClose, {});
        EXPECT_EQ(Call(object, pxtest::kLoadPhoto, {path}), "") << f.name;
        EXPECT_EQ(Size(), u"6x5") << f.name;
        EXPECT_EQ(object.FSourcePath, path);
    }
    EXPECT_EQ(U8(Call(object, pxtest::kGetImage, {dir.Path("IMG_0001.JPG")})), "Неизвестное расширение файла (.JPG)");
}

// The upright size and pixels; GetImage loads the same file as stored.
TEST_F(Photo, TurnedUprightByItsOrientation) {
    const std::string path = Put("IMG_0002.jpg", WithOrientation(SceneJpeg(), 6));
    EXPECT_EQ(Call(object, pxtest::kLoadPhoto, {path}), "");
    EXPECT_EQ(Size(), u"70x45");
    EXPECT_TRUE(pxtest::SamePixels(object.FCurrentImage, Reference(px::DecodeJpeg(SceneJpeg()), 6)));
    EXPECT_EQ(Call(object, pxtest::kGetImage, {path}), "");
    EXPECT_EQ(Size(), u"45x70");
}

// A failure keeps the image and its source: what a later delete flag acts on.
TEST_F(Photo, AFailureKeepsTheImageAndItsSource) {
    const std::string source = Put("source.bmp", px::EncodeBmp(Scene(4, 3)).Bytes());
    ASSERT_EQ(Call(object, pxtest::kLoadPhoto, {source}), "");
    std::vector<uint8_t> huge = SceneJpeg();  // the frame header claims 20000 x 15000
    for (size_t i = 2; i + 8 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 15000 >> 8, huge[i + 6] = 15000 & 0xFF, huge[i + 7] = 20000 >> 8, huge[i + 8] = 20000 & 0xFF;
            break;
        }
    const std::string hugePath = Put("huge.jpg", huge);
    const std::string text = Put("text.jpg", {'h', 'e', 'l', 'l', 'o'});
    const std::vector<uint8_t> jpeg = SceneJpeg();
    const std::string damaged = Put("damaged.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.end() - long(jpeg.size() / 4)));
    const struct {
        std::string path, message;
    } cases[] = {
        {hugePath, "Изображение в файле " + hugePath + " размером 20000x15000 больше предела в 200 мегапикселей"},
        {text, "Данные не являются изображением: их начало не похоже на BMP, JPEG, PNG, GIF, EMF или WMF (файл " +
                   px::FullPath(text) + ")"},
        {damaged, "Файл JPEG обрезан или повреждён: данные кончаются раньше изображения (файл " + px::FullPath(damaged) + ")"},
        {dir.Path("missing.jpg"), "Cannot open file \"" + px::FullPath(dir.Path("missing.jpg")) + "\". "},
        {dir.Path(), "Cannot open file \"" + px::FullPath(dir.Path()) + "\". "},
    };
    for (const auto& c : cases) {
        const std::string message = U8(Call(object, pxtest::kLoadPhoto, {c.path}));
        EXPECT_EQ(message.substr(0, c.message.size()), c.message);
        EXPECT_EQ(Size(), u"4x3");
        EXPECT_EQ(object.FSourcePath, source);
    }
    // GetImage refuses the same header for its size, as before.
    EXPECT_EQ(U8(Call(object, pxtest::kGetImage, {hugePath})),
              "Файл " + hugePath + " слишком большого размера. Открытие в Pixolantra невозможно!");
}

// ---- LoadBinaryData ----

TEST_F(Photo, BinaryDataComesBackAsThePictureWithNoSourceFile) {
    const std::string source = Put("source.png", px::EncodePng(Scene(9, 7)).Bytes());
    ASSERT_EQ(Call(object, pxtest::kGetImage, {source}), "");
    const std::u16string text = pxtest::ReadProperty(object, pxtest::kBinaryData);
    const Bitmap exported = px::DecodeJpeg(pxtest::DecodeBase64(px::WideToAnsi(text), true));
    ASSERT_EQ(Call(object, pxtest::kLoadBinaryData, {text}), "");
    EXPECT_TRUE(pxtest::SamePixels(object.FCurrentImage, exported));
    EXPECT_EQ(object.FSourcePath, "");
    // The delete flag now deletes nothing.
    EXPECT_EQ(Call(object, pxtest::kSaveImage, {dir.Path("out.png"), 2, 0, true}), "");
    EXPECT_TRUE(std::filesystem::exists(source));

    // Another encoder's text: lines of 76 with LF, no padding, spaces; a
    // photo turned upright as LoadPhoto turns it.
    std::string other;
    std::string lines;
    {
        std::string tmp;
        px::FileToText(Put("turned.jpg", WithOrientation(SceneJpeg(), 8)), tmp);
        for (char c : tmp)
            if (c != '\r' && c != '\n' && c != '=') other += c;
        for (size_t i = 0; i < other.size(); i += 76) lines += " " + other.substr(i, 76) + "\n";
    }
    ASSERT_EQ(Call(object, pxtest::kLoadBinaryData, {lines}), "");
    EXPECT_EQ(Size(), u"70x45");

    // Text of no picture, and no text: the image stays.
    const struct {
        std::string text, message;
    } bad[] = {
        {"aGVsbG8=", "Данные не являются изображением: их начало не похоже на BMP, JPEG, PNG, GIF, EMF или WMF"},
        {"", "Текст Base64 не содержит данных"},
        {"\r\n", "Данные не являются изображением: их начало не похоже на BMP, JPEG, PNG, GIF, EMF или WMF"},
        {"/9j/4AAQ*", "Текст не является Base64: недопустимый символ «*» (код 42) в позиции 9"},
    };
    for (const auto& b : bad) {
        EXPECT_EQ(U8(Call(object, pxtest::kLoadBinaryData, {b.text})), b.message) << b.text;
        EXPECT_EQ(Size(), u"70x45");
    }
}

// ---- Base64 text ----

TEST(Base64Text, DecodesWhatEncodersWrite) {
    const struct {
        const char* text;
        std::string bytes;
    } cases[] = {
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TWE", "Ma"},
        {"TQ==", "M"},
        {"TQ", "M"},
        {" T W\r\nF u\t\f\v", "Man"},
        {"TW\nE=\n", "Ma"},
        {"TR==", "M"},  // pad bits not zero: ignored
        {"AAECAwQF/+8=", std::string("\x00\x01\x02\x03\x04\x05\xFF\xEF", 8)},
    };
    for (const auto& c : cases) {
        const px::FileBytes bytes = px::DecodeBase64(c.text);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()), c.bytes) << c.text;
    }
}

TEST(Base64Text, RefusesWhatIsNotBase64) {
    const struct {
        std::string text, message;
    } cases[] = {
        {"TWFu-_", "Текст не является Base64: недопустимый символ «-» (код 45) в позиции 5"},
        {"TW\xC9u", "Текст не является Base64: недопустимый символ (код 201) в позиции 3"},
        {"TQ==TWFu", "Текст не является Base64: недопустимый символ «T» (код 84) в позиции 5"},
        {"T===", "Текст не является Base64: недопустимый символ «=» (код 61) в позиции 2"},
        {"TWF==", "Текст не является Base64: недопустимый символ «=» (код 61) в позиции 5"},
        {"TQ=", "Текст не является Base64: недопустимый символ «=» (код 61) в позиции 3"},
        {"=", "Текст не является Base64: недопустимый символ «=» (код 61) в позиции 1"},
        {"TWFuT", "Текст Base64 обрезан: в последней группе один знак из четырёх"},
        {" \t ", "Текст Base64 не содержит данных"},
    };
    for (const auto& c : cases) EXPECT_EQ(U8(pxtest::MessageOf([&] { px::DecodeBase64(c.text); })), c.message) << c.text;
    // Beyond the cap, found before anything is allocated.
    const std::string big((px::kMaxTextBytes / 3 + 1) * 4, 'A');
    EXPECT_EQ(U8(pxtest::MessageOf([&] { px::DecodeBase64(big); })),
              "Текст Base64 даёт " + std::to_string((px::kMaxTextBytes / 3 + 1) * 3) + " байт, больше предела в 64 МБ");
}

// FileToText lays a file out as the Base64 encoder's lines (the BinaryData
// layout) at every length around the line and batch sizes; TextToFile gives
// the same bytes back.
TEST_F(Photo, FilesGoThroughTextByteForByte) {
    for (size_t length : {size_t(1), size_t(2), size_t(53), size_t(54), size_t(55), size_t(6912), size_t(6913),
                          size_t(20000)}) {
        std::vector<uint8_t> bytes(length);
        for (size_t i = 0; i < length; ++i) bytes[i] = uint8_t(i * 131 + i / 7);
        const std::string path = Put("file.bin", bytes);
        std::string expected;
        px::T_Base64 encoder;
        encoder.OpenDataFile(path);
        for (px::ShortString line = encoder.ReadLine();; line = encoder.ReadLine()) {
            expected.append(line.data(), line.size());
            expected += "\r\n";
            if (line.empty()) break;
        }
        ASSERT_EQ(Call(object, pxtest::kFileToText, {path}), "");
        ASSERT_EQ(object.FResultValue->vt, px::VT_BSTR);
        const std::string text = px::WideToAnsi(
            std::u16string(object.FResultValue->bstrVal, px::SysStringLen(object.FResultValue->bstrVal)));
        EXPECT_EQ(text, expected) << length;
        const std::string copy = dir.Path("copy.bin");
        EXPECT_EQ(Call(object, pxtest::kTextToFile, {text, copy}), "");
        EXPECT_EQ(pxtest::ReadBytes(copy), bytes) << length;
    }
    // An empty file's text is the single CR LF, which carries no data and
    // writes an empty file back over a target that had some.
    const std::string empty = Put("empty.bin", {});
    ASSERT_EQ(Call(object, pxtest::kFileToText, {empty}), "");
    EXPECT_EQ(std::u16string(object.FResultValue->bstrVal), u"\r\n");
    const std::string copy = Put("copy.bin", {1, 2, 3});
    EXPECT_EQ(Call(object, pxtest::kTextToFile, {"\r\n", copy}), "");
    EXPECT_TRUE(pxtest::ReadBytes(copy).empty());
}

// Bad text writes nothing, and the target stays as it was; a file above
// the cap, a folder and a missing file get their messages.
TEST_F(Photo, BadTextAndBadNamesChangeNothing) {
    const std::string target = Put("target.jpg", {1, 2, 3});
    for (const char* text : {"", "TWFu!", "TWFuT"}) {
        EXPECT_NE(Call(object, pxtest::kTextToFile, {text, target}), "") << text;
        EXPECT_EQ(pxtest::ReadBytes(target), (std::vector<uint8_t>{1, 2, 3})) << text;
    }
    EXPECT_NE(Call(object, pxtest::kTextToFile, {"TWFu", dir.Path("no-folder/x.bin")}), "");
    EXPECT_FALSE(std::filesystem::exists(dir.Path("no-folder")));
    EXPECT_EQ(Call(object, pxtest::kTextToFile, {"TWFu", ""}).rfind("Cannot create file", 0), 0u);

    const std::string large = dir.Path("large.bin");
    pxtest::WriteBytes(large, {});
    std::filesystem::resize_file(large, px::kMaxTextBytes + 1);
    object.FResultValue.SetText(u"kept");
    EXPECT_EQ(U8(Call(object, pxtest::kFileToText, {large})),
              "Файл " + large + " больше 64 МБ: в текст переводятся файлы до 64 МБ");
    for (const std::string& name : {dir.Path(), dir.Path("missing.bin"), std::string()})
        EXPECT_EQ(Call(object, pxtest::kFileToText, {name}).rfind("Cannot open file \"", 0), 0u) << name;
    std::filesystem::resize_file(large, px::kMaxTextBytes);
    EXPECT_EQ(Call(object, pxtest::kFileToText, {large}), "");
    EXPECT_EQ(px::SysStringLen(object.FResultValue->bstrVal), px::T_Base64::TextLength(px::kMaxTextBytes));
}

}  // namespace
