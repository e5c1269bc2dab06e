// The host's x87 control word around calls into the component. A host may
// leave the unit at 53-bit (or 24-bit) precision or another rounding mode;
// the component computes with a 64-bit significand and rounding to nearest
// inside each call, and gives the host back its own control word after it.
#include <gtest/gtest.h>

#include <cstdio>

#include "test_host.h"
#include "test_support.h"

namespace {

using pxtest::Component;

using pxtest::ControlWord;
using pxtest::HostControlWord;
using pxtest::LoadControlWord;

// Exceptions masked in all; precision 53, 24 and 64 bits; the last two round
// toward zero and upward.
const uint16_t kHostWords[] = {0x027F, 0x007F, 0x0F7F, 0x0B7F};

std::string Hex(uint16_t cw) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", cw);
    return buf;
}

TEST(HostPrecision, EveryCallGivesTheHostItsControlWordBack) {
    pxtest::TempDir dir;
    const std::u16string missing = px::Utf8ToWide(dir.Path("missing.bmp"));
    for (const uint16_t host : kHostWords) {
        HostControlWord scope(host);
        int step = 0;
        auto check = [&](const char* call) {
            ++step;
            EXPECT_EQ(Hex(ControlWord()), Hex(host)) << "after " << call << " (step " << step << ")";
            LoadControlWord(host);
        };
        {
            Component c;
            check("creation and Init");
            px::SafeArray info(px::SafeArrayCreateVector(px::VT_VARIANT, 0, 1));
            px::SAFEARRAY* infoArray = info.Get();
            c.init->GetInfo(&infoArray);
            check("GetInfo");
            c.FindProp(u"Width");
            check("FindProp");
            c.FindMethod(u"ResizeImage");
            check("FindMethod");
            for (int32_t n = -1; n <= px::kPropertyCount; ++n) {  // one beyond each end
                px::Variant v;
                c.ext->GetPropVal(n, v.Get());
                check("GetPropVal");
                px::VARIANT value = pxtest::Real(1.5);
                c.ext->SetPropVal(n, &value);
                check("SetPropVal");
            }
            for (int32_t n = -1; n <= px::kMethodCount; ++n) {
                int32_t count = 0;
                c.ext->GetNParams(n, &count);
                check("GetNParams");
                // Parameters that make every method fail or do nothing: a
                // missing file, numbers for an image that is not there.
                px::SafeArray params(px::SafeArrayCreateVector(px::VT_VARIANT, 0, 5));
                std::vector<px::VARIANT> values = {pxtest::Str(missing), pxtest::Int(10), pxtest::Int(-50),
                                                   pxtest::Bool(true), pxtest::Real(2.5)};
                for (int32_t i = 0; i < 5; ++i) {
                    px::SafeArrayPutElement(params.Get(), &i, &values[size_t(i)]);
                    px::VariantClear(&values[size_t(i)]);
                }
                px::Variant result;
                px::SAFEARRAY* array = params.Get();
                c.ext->CallAsFunc(n, result.Get(), &array);
                check("CallAsFunc");
            }
            c.init->Done();
            check("Done");
        }
        check("the last Release");
    }
}

// A 24-bit BMP of the given size, every pixel grey.
std::vector<uint8_t> GreyBmp(int32_t w, int32_t h) {
    const uint32_t stride = (uint32_t(w) * 3 + 3) / 4 * 4, pixels = stride * uint32_t(h);
    std::vector<uint8_t> b;
    auto u16 = [&](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    b.push_back('B'), b.push_back('M');
    u32(54 + pixels), u32(0), u32(54);
    u32(40), u32(uint32_t(w)), u32(uint32_t(h)), u16(1), u16(24), u32(0), u32(pixels), u32(2835), u32(2835), u32(0),
        u32(0);
    b.resize(b.size() + pixels, 0x80);
    return b;
}

// 59 / 100 * 50 is just below 29.5 with a 64-bit significand and exactly 29.5
// with 53 bits, so shrinking a 59 x 10 image by 50 percent gives a width of 30
// only when the component works in its own precision, whatever the host's.
TEST(HostPrecision, ExtendedResultsWhateverTheHostLeft) {
    {
        Component probe;
        if (probe.FindMethod(u"GetImage") < 0 || probe.FindMethod(u"ResizeImage") < 0)
            GTEST_SKIP() << "needs GetImage and ResizeImage";
    }
    pxtest::TempDir dir;
    const std::string path = dir.Path("grey 59x10.bmp");
    pxtest::WriteBytes(path, GreyBmp(59, 10));
    for (const uint16_t host : kHostWords) {
        HostControlWord scope(host);
        Component c;
        EXPECT_EQ(c.Call(u"GetImage", {pxtest::Str(px::Utf8ToWide(path))}), px::S_OK);
        EXPECT_EQ(c.Read(u"ImageSize"), u"59x10");
        EXPECT_EQ(c.Call(u"ResizeImage", {pxtest::Int(0), pxtest::Int(0), pxtest::Int(-50), pxtest::Bool(false)}),
                  px::S_OK);
        EXPECT_EQ(Hex(ControlWord()), Hex(host));
        EXPECT_EQ(c.Read(u"ImageSize"), u"30x5") << "host control word " << Hex(host);
        EXPECT_TRUE(c.Reports().empty()) << px::WideToUtf8(c.Reports().empty() ? u"" : c.Reports()[0].description);
    }
}

}  // namespace
