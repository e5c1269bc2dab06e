// A VARIANT that holds an object reads as the object's default value, through
// IDispatch::Invoke of member 0, on either backend (on Windows the system's
// conversion makes the call into our object).
#include <gtest/gtest.h>

#include "com/object.h"
#include "ole/ole.h"

namespace {

class Valued final : public px::ComObject<px::InertDispatch> {
public:
    explicit Valued(bool answers) : answers_(answers) {}
    px::HRESULT PX_STDCALL Invoke(int32_t id, const px::GUID&, px::LCID, uint16_t flags, px::DISPPARAMS* params,
                                  px::VARIANT* result, px::EXCEPINFO*, uint32_t*) override {
        ++calls;
        constexpr uint16_t kPropertyGet = 2;
        constexpr px::HRESULT kMemberNotFound = static_cast<px::HRESULT>(0x80020003u);
        if (!answers_ || id != 0 || !(flags & kPropertyGet) || !result || (params && params->cArgs))
            return kMemberNotFound;
        px::VariantClear(result);
        result->vt = px::VT_I4;
        result->lVal = 42;
        return px::S_OK;
    }
    int calls = 0;

private:
    bool answers_;
};

TEST(VariantToText, AnObjectReadsAsItsDefaultValue) {
    auto* answering = new Valued(true);
    auto* silent = new Valued(false);
    answering->AddRef();
    silent->AddRef();
    px::VARIANT v;
    px::VariantInit(&v);
    v.vt = px::VT_DISPATCH;
    v.pdispVal = answering;
    std::u16string text;
    EXPECT_TRUE(px::VariantToText(v, text));
    EXPECT_EQ(text, u"42");
    EXPECT_GE(answering->calls, 1);

    px::IDispatch* ref = answering;
    v.vt = px::VT_DISPATCH | px::VT_BYREF;
    v.ppdispVal = &ref;
    text.clear();
    EXPECT_TRUE(px::VariantToText(v, text));
    EXPECT_EQ(text, u"42");

    v.vt = px::VT_DISPATCH;
    v.pdispVal = silent;
    EXPECT_FALSE(px::VariantToText(v, text));
    EXPECT_GE(silent->calls, 1);
    silent->Release();
    answering->Release();
}

}  // namespace
