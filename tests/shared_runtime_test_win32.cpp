// The component beside another component's C++ runtime: the business
// application may hold the shared GCC runtime (libgcc_s_dw2-1.dll, and the
// threads library it needs) for another add-in built with MinGW before it
// loads ours. Run with PIXOLANTRA_TEST_PRELOAD naming those libraries (a
// ctest test of its own; scripts/test-win32.sh runs the ABI tests so too).
#include <gtest/gtest.h>

#include <filesystem>

#include "formats/bmp.h"
#include "test_host.h"
#include "test_support.h"

// Not <windows.h>: its COM declarations clash with the component's own. The
// wide form: this binary's GetModuleHandleA never admits to the runtime.
extern "C" __declspec(dllimport) void* __stdcall GetModuleHandleW(const wchar_t* name);

namespace {

TEST(SharedGccRuntime, LoadedFirstTheComponentStillReportsItsFailures) {
    // The runner loads the preloaded libraries before any test, so before
    // the component.
    if (!GetModuleHandleW(L"libgcc_s_dw2-1.dll")) GTEST_SKIP() << "run with PIXOLANTRA_TEST_PRELOAD";

    pxtest::Component c;
    pxtest::TempDir dir;
    const std::u16string folder = px::AnsiToWide(dir.Path());
    auto lastReport = [&] { return c.Reports().empty() ? std::u16string(u"(none)") : c.Reports().back().description; };

    // Each failure is a C++ exception inside the component, caught there.
    EXPECT_EQ(c.Call(u"GetImage", {pxtest::Str(folder + u"/missing.bmp")}), px::S_OK);
    ASSERT_EQ(c.Reports().size(), 1u);
    EXPECT_FALSE(c.Reports().back().description.empty());
    px::HRESULT hr = px::S_OK;
    EXPECT_EQ(c.Read(u"Width", &hr), u"0");
    EXPECT_EQ(hr, px::S_OK);

    const std::string source = dir.Path("a.bmp");
    pxtest::WriteBytes(source, px::EncodeBmp(pxtest::Pattern(6, 5, px::PixelFormat::Bits24)).Bytes());
    EXPECT_EQ(c.Call(u"GetImage", {pxtest::Str(px::AnsiToWide(source))}), px::S_OK);
    EXPECT_EQ(c.Reports().size(), 1u) << px::WideToUtf8(lastReport());
    EXPECT_EQ(c.Call(u"SaveImage", {pxtest::Str(folder + u"/out.bmp"), pxtest::Int(7), pxtest::Int(0),
                                    pxtest::Bool(false)}),
              px::S_OK);
    EXPECT_EQ(c.Reports().size(), 2u);
    EXPECT_EQ(c.Call(u"SaveImage", {pxtest::Str(folder + u"/out.png"), pxtest::Int(2), pxtest::Int(9),
                                    pxtest::Bool(false)}),
              px::S_OK);
    EXPECT_EQ(c.Reports().size(), 2u) << px::WideToUtf8(lastReport());
    EXPECT_TRUE(std::filesystem::exists(dir.Path("out.png")));
    EXPECT_EQ(c.Call(u"ResizeImage", {pxtest::Str(u"x"), pxtest::Int(0), pxtest::Int(0), pxtest::Bool(true)}),
              px::S_OK);
    EXPECT_EQ(c.Reports().size(), 3u);
    EXPECT_EQ(c.Read(u"ImageSize"), u"6x5");
    EXPECT_FALSE(c.Read(u"BinaryData").empty());
}

}  // namespace
