// The image object's member protocol and its parameter text accessor.
#include <gtest/gtest.h>

#include "image/vk_object.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "test_host.h"
#include "test_support.h"

namespace {

using pxtest::Params;

using pxtest::kClose;
using pxtest::kHeight;
using pxtest::kImageSize;
using pxtest::kUnknown;
using pxtest::kWidth;

std::string Text(px::T_vk_object& object, int32_t k) {
    std::string text;
    object.GetParamText(k, text);
    return text;
}

TEST(GetParamText, ConvertsEachKindAndReadsAbsentAsEmpty) {
    if (!pxtest::UseDecimalSeparator(',') || !pxtest::UseCodePage(1251))
        GTEST_SKIP() << "needs the decimal separator ',' and ANSI code page 1251";
    px::T_vk_object object;
    Params params({pxtest::Str(u"Фото.jpg"), pxtest::Int(-3), pxtest::Real(1.5), pxtest::Real(90.0),
                   pxtest::Bool(true), pxtest::EmptyValue()});
    object.FParams = params.Get();
    EXPECT_EQ(px::AnsiToWide(Text(object, 0)), u"Фото.jpg");
    EXPECT_EQ(Text(object, 1), "-3");
    EXPECT_EQ(Text(object, 2), "1,5");
    EXPECT_EQ(Text(object, 3), "90");
    EXPECT_EQ(Text(object, 4), "-1");
    EXPECT_EQ(Text(object, 5), "");
    EXPECT_EQ(Text(object, 6), "");   // beyond the array
    EXPECT_EQ(Text(object, -1), "");  // no such element
    object.FParams = nullptr;
    EXPECT_EQ(Text(object, 0), "");   // no array at all
}

TEST(GetParamText, ANullFailsWithItsNumberCountedFromOne) {
    px::T_vk_object object;
    Params params({pxtest::Int(1), pxtest::NullValue()});
    object.FParams = params.Get();
    try {
        Text(object, 1);
        FAIL() << "a null has no text";
    } catch (const px::Failure& f) {
        EXPECT_EQ(px::AnsiToWide(f.Message(), 1251), u"Параметр номер 2 не может быть преобразован в строку.");
    }
}

TEST(MemberProtocol, NamesCountsAndIgnoredRequests) {
    px::T_vk_object object;
    px::MemberName name;
    object.MethodHandler(kClose, px::kRussianName, name);
    EXPECT_EQ(px::AnsiToWide(name.text, 1251), u"Закрыть");
    object.MethodHandler(kClose, px::kEnglishName, name);
    EXPECT_EQ(name.text, "Close");
    object.FParamCount = 9;
    object.MethodHandler(kClose, px::kParamCount, name);
    EXPECT_EQ(object.FParamCount, 0);
    object.PropertyHandler(kImageSize, px::kRussianName, name);
    EXPECT_EQ(px::AnsiToWide(name.text, 1251), u"РазмерИзображения");

    // Unknown codes and writes are ignored; the result value is untouched.
    object.FResultValue.SetText(u"kept");
    for (uint8_t request : {uint8_t(3), uint8_t(6), uint8_t(255)}) {
        object.PropertyHandler(kWidth, request, name);
        object.MethodHandler(kClose, request, name);
    }
    EXPECT_EQ(std::u16string(object.FResultValue->bstrVal), u"kept");
    // A property answers no execute; a method reads no value.
    object.FCurrentImage = px::Bitmap(3, 2, px::PixelFormat::Bits24);
    object.PropertyHandler(kImageSize, px::kExecute, name);
    EXPECT_EQ(std::u16string(object.FResultValue->bstrVal), u"kept");
    object.MethodHandler(kClose, px::kReadValue, name);
    EXPECT_EQ(object.FCurrentImage.Width(), 3);
}

TEST(MemberProtocol, SizePropertiesAndClose) {
    px::T_vk_object object;
    EXPECT_EQ(object.FResultValue->vt, px::VT_BSTR);  // an empty text after creation
    EXPECT_EQ(px::SysStringLen(object.FResultValue->bstrVal), 0u);
    object.FCurrentImage = px::Bitmap(640, 480, px::PixelFormat::Bits24);
    object.FSourcePath = "a.bmp";
    auto read = [&](int32_t n) { return pxtest::ReadProperty(object, n); };
    EXPECT_EQ(read(kImageSize), u"640x480");
    EXPECT_EQ(read(kWidth), u"640");
    EXPECT_EQ(read(kHeight), u"480");
    EXPECT_EQ(read(kUnknown), u"");
    px::MemberName name;
    object.MethodHandler(kClose, px::kExecute, name);
    EXPECT_EQ(read(kImageSize), u"0x0");
    EXPECT_EQ(read(kWidth), u"0");
    EXPECT_EQ(object.FSourcePath, "a.bmp");  // Close keeps the source path
}

}  // namespace
