// The Base64 export: the temporary folder and GUID services it names its
// file with, the text's format and content, its temporary file, and the
// BinaryData member.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "com/guid.h"
#include "formats/jpeg.h"
#include "image/export.h"
#include "image/vk_object.h"
#include "rtl/failure.h"
#include "system/tempdir.h"
#include "test_host.h"
#include "test_support.h"

namespace {

using pxtest::EnvVar;

// What names the temporary folder: TMPDIR for POSIX, TMP for Windows.
constexpr const char* kTempVariable = pxtest::kWindows ? "TMP" : "TMPDIR";
constexpr char kSeparator = pxtest::kWindows ? '\\' : '/';

// The frame size from a baseline JPEG's SOF0 marker; {-1, -1} when absent.
std::pair<int, int> Sof0Size(const std::vector<uint8_t>& jpeg) {
    size_t i = 2;
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return {-1, -1};
    while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
        const uint8_t marker = jpeg[i + 1];
        const size_t length = size_t(jpeg[i + 2]) << 8 | jpeg[i + 3];
        if (marker == 0xC0 && i + 9 <= jpeg.size())
            return {jpeg[i + 7] << 8 | jpeg[i + 8], jpeg[i + 5] << 8 | jpeg[i + 6]};
        i += 2 + length;
    }
    return {-1, -1};
}

std::vector<std::string> FilesIn(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().string());
    return names;
}

bool IsGuidText(const std::string& s) {
    if (s.size() != 38 || s.front() != '{' || s.back() != '}') return false;
    for (size_t i = 1; i < 37; ++i) {
        const bool dash = i == 9 || i == 14 || i == 19 || i == 24;
        if (dash ? s[i] != '-' : !((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F'))) return false;
    }
    return true;
}

TEST(TempFolder, TheVariablesFolderWithAClosingSeparator) {
    pxtest::TempDir dir;
    for (const std::string& folder : {dir.Path(), dir.Path() + kSeparator}) {
        EnvVar tmp(kTempVariable, folder.c_str());
        EXPECT_EQ(px::TempFolder(), dir.Path() + kSeparator) << folder;
    }
    if (pxtest::kWindows) return;  // Windows falls back on other variables
    for (const char* unset : {"", static_cast<const char*>(nullptr)}) {
        EnvVar tmp(kTempVariable, unset);
        EXPECT_EQ(px::TempFolder(), "/tmp/");
    }
}

TEST(CreateGuid, RandomVersion4InRegistryForm) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string text = px::CreateGuidText();
        EXPECT_TRUE(IsGuidText(text)) << text;
        EXPECT_EQ(text[15], '4') << text;                                   // version
        EXPECT_NE(std::string("89AB").find(text[20]), std::string::npos);  // variant
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64u);
    const px::GUID g = px::CreateGuid();
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] >> 6, 2);
}

class ExportBase64Test : public ::testing::Test {
protected:
    pxtest::TempDir dir;
    EnvVar tmp{kTempVariable, dir.Path().c_str()};
};

TEST_F(ExportBase64Test, LinesOfTheJpegEncodingEndedByAnEmptyLine) {
    for (auto [w, h] : {std::pair{1, 1}, {16, 16}, {37, 23}, {120, 90}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const px::Bitmap image = pxtest::Pattern(w, h, px::PixelFormat::Bits24);
        std::string text = "kept:";
        px::ExportBase64(image, text);
        ASSERT_EQ(text.rfind("kept:", 0), 0u);  // appended to what the caller had
        text.erase(0, 5);

        const std::vector<uint8_t> jpeg = pxtest::DecodeBase64(text, true);  // CR LF between lines
        EXPECT_EQ(jpeg, px::EncodeJpeg(image).Bytes());  // the default settings' bytes, whole
        EXPECT_EQ(Sof0Size(jpeg), std::make_pair(w, h));
        ASSERT_GT(jpeg.size(), 0u);

        // Lines: k = ceil(L / 54), all but the last 72 characters, each
        // followed by CR LF, then one empty line.
        const size_t L = jpeg.size(), k = (L + 53) / 54;
        EXPECT_EQ(text.size(), 4 * ((L + 2) / 3) + 2 * k + 2);
        ASSERT_GE(text.size(), 4u);
        EXPECT_EQ(text.substr(text.size() - 4), "\r\n\r\n");
        std::vector<std::string> lines;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find("\r\n", at);
            ASSERT_NE(end, std::string::npos);
            lines.push_back(text.substr(at, end - at));
            at = end + 2;
        }
        ASSERT_EQ(lines.size(), k + 1);
        for (size_t i = 0; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].size(), 72u) << i;
        EXPECT_GE(lines[k - 1].size(), 4u);
        EXPECT_LE(lines[k - 1].size(), 72u);
        EXPECT_EQ(lines[k], "");
        EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\n')), k + 1);  // no other breaks
        EXPECT_EQ(size_t(std::count(text.begin(), text.end(), '\r')), k + 1);
    }
}

TEST_F(ExportBase64Test, AnImageWithNoPixelsGivesOneLineEnd) {
    for (auto [w, h] : {std::pair{0, 0}, {5, 0}, {0, 3}}) {
        std::string text;
        px::ExportBase64(px::Bitmap(w, h, px::PixelFormat::Bits24), text);
        EXPECT_EQ(text, "\r\n");
    }
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

TEST_F(ExportBase64Test, RepeatableAndLeavesNoFile) {
    const px::Bitmap image = pxtest::Pattern(64, 48, px::PixelFormat::Bits32);
    std::string first, second;
    px::ExportBase64(image, first);
    px::ExportBase64(image, second);
    EXPECT_EQ(first, second);
    EXPECT_GT(first.size(), 100u);
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

TEST_F(ExportBase64Test, AMissingTemporaryFolderFailsWithTheCreationMessage) {
    const std::string missing = dir.Path("gone");
    EnvVar gone(kTempVariable, missing.c_str());
    std::string text = "before";
    try {
        px::ExportBase64(pxtest::Pattern(8, 8), text);
        FAIL() << "the folder does not exist";
    } catch (const px::Failure& f) {
        const std::string prefix = "Cannot create file \"" + px::TempFolder() + "{";
        EXPECT_EQ(px::TempFolder().size(), missing.size() + 1);
        const std::string& m = f.Message();
        ASSERT_EQ(m.rfind(prefix, 0), 0u) << m;
        EXPECT_TRUE(IsGuidText(m.substr(prefix.size() - 1, 38))) << m;
        EXPECT_EQ(m.substr(prefix.size() + 37, 7), ".b64\". ") << m;
        EXPECT_GT(m.size(), prefix.size() + 44) << "the system's reason follows";
    }
    EXPECT_EQ(text, "before");
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

// A temporary folder whose name the ANSI code page cannot hold fails as
// such a file name does, rather than as a folder that is not there.
TEST_F(ExportBase64Test, ATemporaryFolderOutsideTheCodePageFailsWithTheCodePageMessage) {
    if (pxtest::kWindows) GTEST_SKIP() << "the system gives the folder in its code page";
    if (!pxtest::UseCodePage(1251)) GTEST_SKIP() << "needs ANSI code page 1251";
    const std::string folder = dir.Path(u8"caf\u00e9");
    std::filesystem::create_directory(folder);
    EnvVar accented(kTempVariable, folder.c_str());
    std::string text = "before";
    try {
        px::ExportBase64(pxtest::Pattern(8, 8), text);
        FAIL() << "the folder's name is outside the code page";
    } catch (const px::Failure& f) {
        EXPECT_EQ(f.Message(), px::Cp1251(u8"Имя файла ") + dir.Path("caf?") +
                                   px::Cp1251(u8" содержит символы, которых нет в кодовой странице 1251"));
    }
    EXPECT_EQ(text, "before");
    EXPECT_TRUE(FilesIn(folder).empty());
}

TEST_F(ExportBase64Test, BinaryDataMember) {
    using pxtest::kBinaryData;
    px::T_vk_object object;
    object.FCurrentImage = pxtest::Pattern(30, 20, px::PixelFormat::Bits24);
    px::MemberName name;
    object.PropertyHandler(kBinaryData, px::kEnglishName, name);
    ASSERT_TRUE(name.isVariant);
    EXPECT_EQ(std::u16string(name.variant->bstrVal), u"BinaryData");
    if (pxtest::UseCodePage(1251)) {
        object.PropertyHandler(kBinaryData, px::kRussianName, name);
        EXPECT_EQ(std::u16string(name.variant->bstrVal), u"ДвоичныеДанные");
    }

    std::string expected;
    px::ExportBase64(object.FCurrentImage, expected);
    auto read = [&] {
        const std::u16string wide = pxtest::ReadProperty(object, kBinaryData);
        return std::string(wide.begin(), wide.end());
    };
    EXPECT_EQ(read(), expected);
    object.FResultValue.SetText(u"");
    object.PropertyHandler(kBinaryData, px::kWriteValue, name);  // writing does nothing
    EXPECT_EQ(px::SysStringLen(object.FResultValue->bstrVal), 0u);
    EXPECT_EQ(read(), expected);
    EXPECT_EQ(object.FCurrentImage.Width(), 30);
    object.FCurrentImage = px::Bitmap();
    EXPECT_EQ(read(), "\r\n");  // no file bytes: the empty line alone
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

// The BinaryData string of a large image is begun ahead at the length of
// its JPEG size guess (where the platform begins one: Windows): a smooth
// picture's text fits and is cut to its length at the end; noise, whose JPEG
// outgrows the guess, gets a string of its own. Both give ExportBase64's
// text.
TEST_F(ExportBase64Test, BinaryDataOfLargeImages) {
    for (const bool noise : {false, true}) {
        SCOPED_TRACE(noise ? "noise" : "smooth");
        px::T_vk_object object;
        object.FCurrentImage = px::Bitmap(1800, 1200, px::PixelFormat::Bits24);
        uint32_t seed = 12345;
        for (int32_t y = 0; y < 1200; ++y) {
            uint8_t* row = object.FCurrentImage.WritableRow(y);
            for (int32_t x = 0; x < 1800 * 3; ++x) {
                seed = seed * 1103515245u + 12345u;
                row[x] = noise ? uint8_t(seed >> 24) : uint8_t(x / 3 / 8 + y / 8 + x % 3 * 40);
            }
        }
        std::string expected;
        px::ExportBase64(object.FCurrentImage, expected);
        const size_t guessed = 4 * (px::JpegSizeGuess(1800, 1200) + 2) / 3;  // its text, without line ends
        ASSERT_GT(guessed, size_t(1) << 20) << "large enough to be made ahead";
        if (noise)
            ASSERT_GT(expected.size(), guessed * 74 / 72 + 4) << "outgrows the guess";
        else
            ASSERT_LT(expected.size(), guessed / 2) << "far shorter than the guess";

        const std::u16string read = pxtest::ReadProperty(object, pxtest::kBinaryData);
        EXPECT_EQ(read.size(), expected.size());
        EXPECT_TRUE(std::equal(read.begin(), read.end(), expected.begin(), expected.end()));
        EXPECT_EQ(read.substr(read.size() - 4), u"\r\n\r\n");
    }
    EXPECT_TRUE(FilesIn(dir.Path()).empty());
}

// The system's reallocation as the export uses it: a string cut in place
// keeps its first characters; another text is copied in; both end in a null.
TEST(SysReAllocStringLen, CutsInPlaceAndCopiesOtherTexts) {
    std::u16string long_text(3u << 20, u'a');
    for (size_t i = 0; i < long_text.size(); ++i) long_text[i] = char16_t(u'A' + i % 26);
    px::BSTR s = px::SysAllocStringLen(long_text.data(), uint32_t(long_text.size()));
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(px::SysReAllocStringLen(&s, s, 1000003));
    ASSERT_EQ(px::SysStringLen(s), 1000003u);
    EXPECT_EQ(std::u16string(s, 1000003), long_text.substr(0, 1000003));
    EXPECT_EQ(s[1000003], u'\0');
    ASSERT_TRUE(px::SysReAllocStringLen(&s, u"xyz", 3));
    EXPECT_EQ(std::u16string(s, px::SysStringLen(s)), u"xyz");
    EXPECT_EQ(s[3], u'\0');
    px::SysFreeString(s);
}

}  // namespace
