// The component through its exported entry points and interfaces, called as
// the business application calls them.
#include <gtest/gtest.h>

#include <filesystem>

#include "addin/AddInObj.h"
#include "formats/bmp.h"
#include "formats/png.h"
#include "test_host.h"
#include "test_support.h"

namespace {

using pxtest::Component;
using pxtest::Connection;

TEST(Abi, ExportsAndFactory) {
    auto& lib = pxtest::ComponentLibrary::Get();
    ASSERT_NE(lib.getClassObject, nullptr);
    ASSERT_NE(lib.canUnloadNow, nullptr);
    ASSERT_NE(lib.registerServer, nullptr);
    ASSERT_NE(lib.unregisterServer, nullptr);

    void* object = reinterpret_cast<void*>(1);
    const px::CLSID other = px::MakeGuid("{00000000-1111-2222-3333-444444444444}");
    EXPECT_EQ(lib.getClassObject(other, px::IClassFactory::IID, &object), px::CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(lib.getClassObject(px::CLSID_Pixolantra, px::IInitDone::IID, &object), px::E_NOINTERFACE);

    EXPECT_EQ(lib.canUnloadNow(), px::S_OK);
    {
        Component c;
        EXPECT_EQ(lib.canUnloadNow(), px::S_FALSE);
    }
    EXPECT_EQ(lib.canUnloadNow(), px::S_OK);
    px::ComPtr<px::IClassFactory> factory;
    ASSERT_EQ(lib.getClassObject(px::CLSID_Pixolantra, px::IClassFactory::IID, factory.PutVoid()), px::S_OK);
    EXPECT_EQ(lib.canUnloadNow(), px::S_FALSE);
    factory->LockServer(1);
    factory.Reset();
    EXPECT_EQ(lib.canUnloadNow(), px::S_FALSE);
    ASSERT_EQ(lib.getClassObject(px::CLSID_Pixolantra, px::IClassFactory::IID, factory.PutVoid()), px::S_OK);
    factory->LockServer(0);
    factory.Reset();
    EXPECT_EQ(lib.canUnloadNow(), px::S_OK);
}

TEST(Abi, InterfacesShareOneIdentity) {
    Component c;
    px::ComPtr<px::IUnknown> a, b;
    ASSERT_EQ(c.ext->QueryInterface(px::IUnknown::IID, a.PutVoid()), px::S_OK);
    ASSERT_EQ(c.init->QueryInterface(px::IUnknown::IID, b.PutVoid()), px::S_OK);
    EXPECT_EQ(a.Get(), b.Get());
    px::ComPtr<px::IDispatch> dispatch;
    ASSERT_EQ(c.ext->QueryInterface(px::IDispatch::IID, dispatch.PutVoid()), px::S_OK);
    uint32_t count = 5;
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), px::E_NOTIMPL);
    EXPECT_EQ(count, 5u);
    void* info = nullptr;
    EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), px::E_NOTIMPL);
    int32_t id = 7;
    EXPECT_EQ(dispatch->GetIDsOfNames(px::IID{}, nullptr, 0, 0, &id), px::E_NOTIMPL);
    EXPECT_EQ(id, 7);
    EXPECT_EQ(dispatch->Invoke(0, px::IID{}, 0, 0, nullptr, nullptr, nullptr, nullptr), px::E_NOTIMPL);

    px::ComPtr<px::ISupportErrorInfo> support;
    ASSERT_EQ(c.ext->QueryInterface(px::ISupportErrorInfo::IID, support.PutVoid()), px::S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(px::ILanguageExtender::IID), px::S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(px::IClassFactory::IID), px::S_FALSE);
    px::ComPtr<px::IClassFactory> none;
    EXPECT_EQ(c.ext->QueryInterface(px::IClassFactory::IID, none.PutVoid()), px::E_NOINTERFACE);
}

TEST(Abi, InitDoneAndTheHostInterfaces) {
    Component c;
    Connection& conn = *c.connection;
    EXPECT_EQ(conn.HeldErrorLog(), 1);
    EXPECT_EQ(conn.HeldStatusLine(), 1);
    EXPECT_EQ(conn.HeldAsyncEvent(), 1);
    EXPECT_EQ(conn.HeldExtWnds(), 1);
    EXPECT_EQ(conn.References(), 2);  // ours and the component's FConnection

    px::SafeArray info(px::SafeArrayCreateVector(px::VT_VARIANT, 0, 1));
    px::SAFEARRAY* a = info.Get();
    EXPECT_EQ(c.init->GetInfo(&a), px::S_OK);
    px::Variant version;
    int32_t index = 0;
    px::SafeArrayGetElement(info.Get(), &index, version.Get());
    ASSERT_EQ(version->vt, px::VT_BSTR);
    EXPECT_EQ(std::u16string(version->bstrVal), u"2000");

    px::BSTR name = px::SysAllocString(u"old");
    EXPECT_EQ(c.ext->RegisterExtensionAs(&name), px::S_OK);
    EXPECT_EQ(std::u16string(name), u"Pixolantra");
    px::SysFreeString(name);

    EXPECT_EQ(c.init->Done(), px::S_OK);
    EXPECT_EQ(conn.HeldErrorLog(), 0);
    EXPECT_EQ(conn.HeldStatusLine(), 0);
    EXPECT_EQ(conn.HeldAsyncEvent(), 0);
    EXPECT_EQ(conn.HeldExtWnds(), 0);
    EXPECT_EQ(conn.References(), 2);  // the connection stays held after Done
    // Calls after Done have no image object to work on.
    px::Variant v;
    EXPECT_EQ(c.ext->GetPropVal(1, v.Get()), px::S_FALSE);
    c.ext.Reset();
    c.init.Reset();
    EXPECT_EQ(conn.References(), 1);  // the last release freed FConnection
}

TEST(Abi, ConnectionWithoutHostInterfaces) {
    Component c(Connection::Offer{false, false, false, false});
    EXPECT_EQ(c.Read(u"ImageSize"), u"0x0");
    px::VARIANT result;
    px::VariantInit(&result);
    // A failing call is reported nowhere and still returns S_OK with 0.
    EXPECT_EQ(c.Call(u"Close", {}, &result), px::S_OK);
    EXPECT_EQ(result.vt, px::VT_I4);
}

TEST(Abi, NameLookup) {
    Component c;
    // Russian names match only where the thread's ANSI code page is 1251 (the
    // Windows build under another locale); English names match everywhere.
    const bool cyrillic = px::AnsiCodePage() == 1251;
    const struct { const char16_t* name; int32_t number; bool russian; } props[] = {
        {u"ImageSize", 0, false}, {u"РазмерИзображения", 0, true}, {u"Width", 1, false}, {u"Ширина", 1, true},
        {u"Height", 2, false}, {u"Высота", 2, true}, {u"unknown", 4, false}, {u"width", -1, false},
        {u"Width ", -1, false}, {u"", -1, false}, {u"Close", -1, false},
    };
    for (const auto& p : props)
        EXPECT_EQ(c.FindProp(p.name), p.russian && !cyrillic ? -1 : p.number) << px::WideToUtf8(p.name);
    const struct { const char16_t* name; int32_t number; bool russian; } methods[] = {
        {u"Close", 6, false}, {u"Закрыть", 6, true}, {u"close", -1, false}, {u"Width", -1, false},
    };
    for (const auto& m : methods)
        EXPECT_EQ(c.FindMethod(m.name), m.russian && !cyrillic ? -1 : m.number) << px::WideToUtf8(m.name);
    int32_t n = 0;
    EXPECT_EQ(c.ext->FindProp(nullptr, &n), px::S_FALSE);
    EXPECT_EQ(n, -1);
    px::Bstr width(u"Width");
    EXPECT_EQ(c.ext->FindProp(width.Get(), &n), px::S_OK);
    px::Bstr lower(u"close");
    EXPECT_EQ(c.ext->FindMethod(lower.Get(), &n), px::S_FALSE);
    EXPECT_EQ(n, -1);
}

TEST(Abi, FixedAnswers) {
    Component c;
    int32_t count = 0;
    EXPECT_EQ(c.ext->GetNProps(&count), px::S_OK);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(c.ext->GetNMethods(&count), px::S_OK);
    EXPECT_EQ(count, 11);
    for (int32_t n : {-1, 0, 7, 11, 99}) {
        px::BOOL flag = 0;
        EXPECT_EQ(c.ext->HasRetVal(n, &flag), px::S_OK);
        EXPECT_EQ(flag, 1);
        flag = 42;
        EXPECT_EQ(c.ext->IsPropReadable(n, &flag), px::S_OK);
        EXPECT_EQ(c.ext->IsPropWritable(n, &flag), px::S_OK);
        EXPECT_EQ(flag, 42);
        px::BSTR name = px::SysAllocString(u"x");
        EXPECT_EQ(c.ext->GetPropName(n, 0, &name), px::S_OK);
        EXPECT_EQ(name, nullptr);
        name = px::SysAllocString(u"x");
        EXPECT_EQ(c.ext->GetMethodName(n, 1, &name), px::S_OK);
        EXPECT_EQ(name, nullptr);
        px::Variant def;
        def.SetText(u"x");
        EXPECT_EQ(c.ext->GetParamDefValue(n, 0, def.Get()), px::S_OK);
        EXPECT_EQ(def->vt, px::VT_EMPTY);
        px::SAFEARRAY* none = nullptr;
        EXPECT_EQ(c.ext->CallAsProc(n, &none), px::S_FALSE);
    }
}

// Every member's number, both names and parameter count, as the host finds
// them. The five properties and the first seven methods are those of the
// first release, which scripts rely on; the methods of 1.1 follow them.
TEST(Abi, MemberTable) {
    Component c;
    const bool cyrillic = px::AnsiCodePage() == 1251;
    const struct { const char16_t* russian; const char16_t* english; } props[] = {
        {u"РазмерИзображения", u"ImageSize"}, {u"Ширина", u"Width"}, {u"Высота", u"Height"},
        {u"ДвоичныеДанные", u"BinaryData"},   {u"unknown", u"unknown"},
    };
    for (int32_t n = 0; n < 5; ++n) {
        EXPECT_EQ(c.FindProp(props[n].english), n);
        EXPECT_EQ(c.FindProp(props[n].russian), cyrillic || n == 4 ? n : -1) << px::WideToUtf8(props[n].russian);
    }
    const struct { const char16_t* russian; const char16_t* english; int32_t params; } methods[] = {
        {u"ПолучитьИзображение", u"GetImage", 1},
        {u"ОбрезатьИзображение", u"CropImage", 5},
        {u"ПовернутьИзображение", u"RotateImage", 3},
        {u"ИзменитьРазмерИзображения", u"ResizeImage", 4},
        {u"ДобавитьВодянойЗнак", u"AddWatermark", 3},
        {u"СохранитьИзображение", u"SaveImage", 4},
        {u"Закрыть", u"Close", 0},
        {u"ЗагрузитьФото", u"LoadPhoto", 1},
        {u"ЗагрузитьДвоичныеДанные", u"LoadBinaryData", 1},
        {u"ФайлВТекст", u"FileToText", 1},
        {u"ТекстВФайл", u"TextToFile", 2},
    };
    for (int32_t n = 0; n < 11; ++n) {
        EXPECT_EQ(c.FindMethod(methods[n].english), n);
        EXPECT_EQ(c.FindMethod(methods[n].russian), cyrillic ? n : -1) << px::WideToUtf8(methods[n].russian);
        int32_t count = 9;
        EXPECT_EQ(c.ext->GetNParams(n, &count), px::S_OK);
        EXPECT_EQ(count, methods[n].params) << px::WideToUtf8(methods[n].english);
        px::BOOL hasValue = 0;
        EXPECT_EQ(c.ext->HasRetVal(n, &hasValue), px::S_OK);
        EXPECT_EQ(hasValue, 1);
    }
    for (int32_t n : {-1, 11}) {
        int32_t count = 9;
        EXPECT_EQ(c.ext->GetNParams(n, &count), px::S_OK);
        EXPECT_EQ(count, 0);
    }
}

TEST(Abi, PropertiesAreTextsAndWritesChangeNothing) {
    Component c;
    px::Variant v;
    EXPECT_EQ(c.ext->GetPropVal(1, v.Get()), px::S_OK);
    ASSERT_EQ(v->vt, px::VT_BSTR);
    EXPECT_EQ(std::u16string(v->bstrVal), u"0");
    EXPECT_EQ(c.Read(u"Height"), u"0");
    EXPECT_EQ(c.Read(u"unknown"), u"");
    px::VARIANT value = pxtest::Int(640);
    EXPECT_EQ(c.ext->SetPropVal(1, &value), px::S_OK);
    EXPECT_EQ(c.ext->SetPropVal(5, &value), px::S_FALSE);
    EXPECT_EQ(c.Read(u"Width"), u"0");
    for (int32_t n : {5, -1}) {
        px::Variant out;
        out.SetText(u"keep");
        EXPECT_EQ(c.ext->GetPropVal(n, out.Get()), px::S_FALSE);
        EXPECT_EQ(out->vt, px::VT_EMPTY);
    }
    EXPECT_TRUE(c.Reports().empty());
}

TEST(Abi, MethodCallsGiveBackZero) {
    Component c;
    px::VARIANT result = pxtest::Str(u"old");
    EXPECT_EQ(c.Call(u"Close", {}, &result), px::S_OK);
    EXPECT_EQ(result.vt, px::VT_I4);
    EXPECT_EQ(result.lVal, 0);
    px::VariantClear(&result);
    result = pxtest::Str(u"old");
    px::SAFEARRAY* none = nullptr;
    EXPECT_EQ(c.ext->CallAsFunc(11, &result, &none), px::S_FALSE);
    EXPECT_EQ(result.vt, px::VT_I4);
    EXPECT_EQ(result.lVal, 0);
    EXPECT_EQ(c.Call(u"Close"), px::S_OK);  // a second Close changes nothing
    EXPECT_EQ(c.Read(u"ImageSize"), u"0x0");
    EXPECT_TRUE(c.Reports().empty());
}

// Failures that the host's error log receives as the component words them:
// a watermark with no image to stamp it on, a format code of no format, and
// file names that the thread's ANSI code page cannot hold. None of them
// touches a file.
TEST(Abi, FailuresThatNoLongerPassInSilence) {
    Component c;
    pxtest::TempDir dir;
    const std::u16string folder = px::AnsiToWide(dir.Path());
    auto message = [&](const char* utf8) { return px::AnsiToWide(px::Cp1251(utf8)); };
    auto lastReport = [&] { return c.Reports().empty() ? std::u16string(u"(none)") : c.Reports().back().description; };

    EXPECT_EQ(c.Call(u"AddWatermark", {pxtest::Str(folder + u"/nofile.png"), pxtest::Int(0), pxtest::Int(50)}),
              px::S_OK);
    ASSERT_EQ(c.Reports().size(), 1u);
    EXPECT_EQ(lastReport().rfind(u"Cannot open file \"", 0), 0u) << px::WideToUtf8(lastReport());
    EXPECT_EQ(c.Read(u"ImageSize"), u"0x0");

    const std::string source = dir.Path("a.bmp");
    pxtest::WriteBytes(source, px::EncodeBmp(pxtest::Pattern(5, 4, px::PixelFormat::Bits24)).Bytes());
    c.Call(u"GetImage", {pxtest::Str(px::AnsiToWide(source))});
    ASSERT_EQ(c.Reports().size(), 1u) << px::WideToUtf8(lastReport());
    c.Call(u"SaveImage", {pxtest::Str(folder + u"/out.bmp"), pxtest::Int(-1), pxtest::Int(0), pxtest::Bool(true)});
    ASSERT_EQ(c.Reports().size(), 2u);
    EXPECT_EQ(lastReport(), message(u8"Недопустимый код формата: 255 (допустимы 0 - BMP, 1 - JPEG и 2 - PNG)"));

    const std::u16string name = folder + u"/字.bmp";
    if (px::AnsiToWide(px::WideToAnsi(name)) != name) {
        const std::u16string lossy = message(u8"Имя файла ") + px::AnsiToWide(px::WideToAnsi(name)) +
                                     message(u8" содержит символы, которых нет в кодовой странице ") +
                                     px::AnsiToWide(std::to_string(px::AnsiCodePage()));
        c.Call(u"GetImage", {pxtest::Str(name)});
        EXPECT_EQ(lastReport(), lossy);
        c.Call(u"SaveImage", {pxtest::Str(name), pxtest::Int(0), pxtest::Int(0), pxtest::Bool(true)});
        EXPECT_EQ(lastReport(), lossy);
        c.Call(u"AddWatermark", {pxtest::Str(name), pxtest::Int(0), pxtest::Int(50)});
        EXPECT_EQ(lastReport(), lossy);
        EXPECT_EQ(c.Reports().size(), 5u);
    }
    EXPECT_EQ(c.Read(u"ImageSize"), u"5x4");
    EXPECT_TRUE(std::filesystem::exists(source));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << "no file written";
}

// A NUL inside a file name, which the host's string carries with its length,
// is refused in every parameter that names a file: the name cut at the NUL
// would open x.png, or write a PNG into victim.txt. Nothing is opened or
// written, and the image stays.
TEST(Abi, ANameWithANulIsRefusedAndNoFileIsTouched) {
    Component c;
    pxtest::TempDir dir;
    const std::u16string folder = px::AnsiToWide(dir.Path()) + u"/";
    const px::Bitmap decoy = pxtest::Pattern(3, 2, px::PixelFormat::Bits24), image = pxtest::Pattern(5, 4, px::PixelFormat::Bits24);
    pxtest::WriteBytes(dir.Path("x.png"), px::EncodePng(decoy, {}).Bytes());
    pxtest::WriteBytes(dir.Path("a.bmp"), px::EncodeBmp(image).Bytes());
    const std::vector<uint8_t> victim = {'k', 'e', 'e', 'p', '\n'};
    pxtest::WriteBytes(dir.Path("victim.txt"), victim);
    c.Call(u"GetImage", {pxtest::Str(folder + u"a.bmp")});
    ASSERT_TRUE(c.Reports().empty());

    const std::u16string nul(1, u'\0');
    auto refusal = [&](const std::u16string& shown) {
        return px::AnsiToWide(px::Cp1251(u8"Имя файла ")) + folder + shown +
               px::AnsiToWide(px::Cp1251(u8" содержит символ с кодом 0 (на его месте ?): такого имени у файла быть не может"));
    };
    struct Case {
        const char16_t* method;
        std::u16string name, shown;
    };
    const Case cases[] = {
        {u"GetImage", u"x.png" + nul + u".png", u"x.png?.png"},
        {u"SaveImage", u"victim.txt" + nul + u".png", u"victim.txt?.png"},
        {u"AddWatermark", u"x.png" + nul + nul, u"x.png??"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(px::WideToUtf8(k.shown));
        const size_t before = c.Reports().size();
        // Every other parameter is valid: SaveImage(name, 2, 0, 0), AddWatermark(name, 0, 100).
        std::vector<px::VARIANT> args = {pxtest::Str(folder + k.name), pxtest::Int(std::u16string(k.method) == u"SaveImage" ? 2 : 0),
                                         pxtest::Int(std::u16string(k.method) == u"SaveImage" ? 0 : 100), pxtest::Int(0)};
        EXPECT_EQ(c.Call(k.method, args), px::S_OK);
        ASSERT_EQ(c.Reports().size(), before + 1);
        EXPECT_EQ(c.Reports().back().description, refusal(k.shown)) << px::WideToUtf8(c.Reports().back().description);
    }
    EXPECT_EQ(c.Read(u"ImageSize"), u"5x4");
    EXPECT_EQ(pxtest::ReadBytes(dir.Path("victim.txt")), victim);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 3) << "no file written";
}

// ReportError, on an add-in object of our own build.
TEST(ReportError, TrimsToDecideButReportsTheTextUnchanged) {
    px::ComPtr<px::IInitDone> init;
    ASSERT_EQ(px::CreateAddInObject(px::IInitDone::IID, init.PutVoid()), px::S_OK);
    auto* conn = new Connection(Connection::Offer{});
    conn->AddRef();
    init->Init(conn);
    auto* object = static_cast<px::AddInObject*>(init.Get());
    for (const char16_t* quiet : {u"", u"   ", u" \r\n\t "}) object->ReportError(quiet);
    EXPECT_TRUE(conn->Log().reports.empty());
    object->ReportError(u"  ошибка \r\n");
    ASSERT_EQ(conn->Log().reports.size(), 1u);
    const pxtest::Report& r = conn->Log().reports[0];
    EXPECT_EQ(r.description, u"  ошибка \r\n");
    EXPECT_EQ(r.source, u"Pixolantra");
    EXPECT_EQ(r.wCode, 1006);
    EXPECT_EQ(r.scode, px::E_FAIL);
    EXPECT_TRUE(r.helpFileNull);
    EXPECT_EQ(r.helpContext, 0u);
    EXPECT_TRUE(r.propertyNameNull);
    init->Done();
    init.Reset();
    conn->Release();
}

}  // namespace
