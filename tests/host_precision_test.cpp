// The host's x87 control word around calls into the component. A host may
// leave the unit at 53-bit (or 24-bit) precision or another rounding mode;
// the component computes with a 64-bit significand and rounding to nearest
// inside each call, and gives the host back its own control word after it.
// Where the build computes doubles on SSE (the Windows DLL), the host's SSE
// control (MXCSR) neither changes a result nor is changed by a call.
#include <gtest/gtest.h>

#include <cstdio>

#include "test_host.h"
#include "test_support.h"

namespace {

using pxtest::Component;

using pxtest::ControlWord;
using pxtest::HostControlWord;
using pxtest::HostSseControl;
using pxtest::LoadControlWord;
using pxtest::SseControl;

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

// A 24-bit BMP of the given size, every pixel grey, or with `pattern` a
// different mix of values in every channel.
std::vector<uint8_t> GreyBmp(int32_t w, int32_t h, bool pattern = false) {
    const uint32_t stride = (uint32_t(w) * 3 + 3) / 4 * 4, pixels = stride * uint32_t(h);
    std::vector<uint8_t> b;
    auto u16 = [&](uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); };
    auto u32 = [&](uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    b.push_back('B'), b.push_back('M');
    u32(54 + pixels), u32(0), u32(54);
    u32(40), u32(uint32_t(w)), u32(uint32_t(h)), u16(1), u16(24), u32(0), u32(pixels), u32(2835), u32(2835), u32(0),
        u32(0);
    b.resize(b.size() + pixels, 0x80);
    if (pattern)
        for (uint32_t y = 0; y < uint32_t(h); ++y)
            for (uint32_t i = 0; i < uint32_t(w) * 3; ++i) b[54 + y * stride + i] = uint8_t((i * 37 + y * 11 + i * y) % 256);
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

// The exception flags of MXCSR: what the operations raised, not control.
constexpr uint32_t kSseFlags = 0x3F;


// The resampler's span ends are single-precision sums and its averages
// doubles, both computed on SSE: every rounding mode the host may leave, and
// flushing denormals, give the pixels of the default mode (directed rounding
// moved span boundaries before each call set rounding to nearest), and the
// host gets its MXCSR back.
TEST(HostPrecision, ResamplingIgnoresTheHostsSseControl) {
    {
        Component probe;
        if (probe.FindMethod(u"ResizeImage") < 0 || probe.FindMethod(u"SaveImage") < 0)
            GTEST_SKIP() << "needs GetImage, ResizeImage and SaveImage";
    }
    pxtest::TempDir dir;
    const std::string source = dir.Path("pattern.bmp");
    pxtest::WriteBytes(source, GreyBmp(97, 61, true));
    // Exceptions masked in all: nearest (the default), down, up, toward zero,
    // and nearest with flush-to-zero and denormals-are-zero.
    const uint32_t hostWords[] = {0x1F80, 0x3F80, 0x5F80, 0x7F80, 0x9FC0};
    const std::string out = dir.Path("resized.bmp");
    std::vector<uint8_t> expected[2];
    for (const uint32_t host : hostWords) {
        HostSseControl scope(host);
        for (int k = 0; k < 2; ++k) {
            Component c;
            const std::string what = "MXCSR " + std::to_string(host) + (k ? ", fitted to 40 wide" : ", shrunk by 37 percent");
            EXPECT_EQ(c.Call(u"GetImage", {pxtest::Str(px::Utf8ToWide(source))}), px::S_OK);
            EXPECT_EQ(c.Call(u"ResizeImage", k ? std::vector<px::VARIANT>{pxtest::Int(40), pxtest::Int(0), pxtest::Int(0),
                                                                         pxtest::Bool(true)}
                                                : std::vector<px::VARIANT>{pxtest::Int(0), pxtest::Int(0), pxtest::Int(-37),
                                                                         pxtest::Bool(false)}),
                      px::S_OK);
            EXPECT_EQ(SseControl() & ~kSseFlags, host) << what;  // the flags are sticky results, not control
            EXPECT_EQ(c.Call(u"SaveImage", {pxtest::Str(px::Utf8ToWide(out)), pxtest::Int(0), pxtest::Int(0),
                                            pxtest::Bool(false)}),
                      px::S_OK);
            EXPECT_TRUE(c.Reports().empty()) << what;
            const std::vector<uint8_t> got = pxtest::ReadBytes(out);
            ASSERT_GT(got.size(), 54u) << what;
            if (expected[k].empty())
                expected[k] = got;
            else
                EXPECT_TRUE(got == expected[k]) << what;
        }
    }
}

}  // namespace
