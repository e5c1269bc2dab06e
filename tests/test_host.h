// A test host that speaks the add-in protocol as the business application
// does: it loads the component library, creates the object through the class
// factory, and offers a connection with any subset of the host interfaces and
// an error log that records every report.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "Pixolantra.h"
#include "addin/AddInLib.h"
#include "com/object.h"
#include "image/members.h"
#include "image/vk_object.h"
#include "ole/ole.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/library.h"

namespace pxtest {

struct Report {
    std::u16string source, description;
    bool helpFileNull = false;
    uint16_t wCode = 0;
    int32_t scode = 0;
    uint32_t helpContext = 0;
    bool propertyNameNull = false;
};

// A host interface served by its own small object, so each one's references
// can be counted apart.
template <class I>
class HostInterface : public px::ComObject<I> {
public:
    long References() {
        this->AddRef();
        return long(this->Release());
    }
};

class ErrorLog final : public px::ComObject<px::IErrorLog> {
public:
    px::HRESULT PX_STDCALL AddError(const px::OLECHAR* name, px::EXCEPINFO* info) override {
        Report r;
        r.propertyNameNull = name == nullptr;
        auto text = [](px::BSTR s) { return std::u16string(s ? s : u"", px::SysStringLen(s)); };
        r.source = text(info->bstrSource);
        r.description = text(info->bstrDescription);
        r.helpFileNull = info->bstrHelpFile == nullptr;
        r.wCode = info->wCode;
        r.scode = info->scode;
        r.helpContext = info->dwHelpContext;
        reports.push_back(r);
        return px::S_OK;
    }
    long References() {
        AddRef();
        return long(Release());
    }
    std::vector<Report> reports;
};

class Connection final : public px::ComObject<px::InertDispatch> {
public:
    struct Offer {
        bool errorLog = true, statusLine = true, asyncEvent = true, extWnds = true;
    };
    explicit Connection(Offer offer) : offer_(offer) {
        log_.AddRef(), status_.AddRef(), async_.AddRef(), wnds_.AddRef();
    }
    ~Connection() override {
        log_.Release(), status_.Release(), async_.Release(), wnds_.Release();
    }

    px::HRESULT PX_STDCALL QueryInterface(const px::GUID& iid, void** object) override {
        if (iid == px::IErrorLog::IID) return Give(offer_.errorLog, log_, object);
        if (iid == px::IStatusLine::IID) return Give(offer_.statusLine, status_, object);
        if (iid == px::IAsyncEvent::IID) return Give(offer_.asyncEvent, async_, object);
        if (iid == px::IExtWndsSupport::IID) return Give(offer_.extWnds, wnds_, object);
        return ComObject::QueryInterface(iid, object);
    }

    long References() {
        AddRef();
        return long(Release());
    }
    ErrorLog& Log() { return log_; }
    // References the component holds to each host interface (the connection's own excluded).
    long HeldErrorLog() { return log_.References() - 1; }
    long HeldStatusLine() { return status_.References() - 1; }
    long HeldAsyncEvent() { return async_.References() - 1; }
    long HeldExtWnds() { return wnds_.References() - 1; }

private:
    template <class T>
    static px::HRESULT Give(bool offered, T& iface, void** object) {
        if (!offered) {
            *object = nullptr;
            return px::E_NOINTERFACE;
        }
        iface.AddRef();
        *object = static_cast<void*>(&iface);
        return px::S_OK;
    }

    // Each host interface is its own object, held by the connection until it
    // is destroyed and by the component for as long as it keeps a reference.
    Offer offer_;
    ErrorLog& log_ = *new ErrorLog;
    HostInterface<px::IStatusLine>& status_ = *new HostInterface<px::IStatusLine>;
    HostInterface<px::IAsyncEvent>& async_ = *new HostInterface<px::IAsyncEvent>;
    HostInterface<px::IExtWndsSupport>& wnds_ = *new HostInterface<px::IExtWndsSupport>;
};

// The component library, loaded once per test binary, with its exports.
struct ComponentLibrary {
    using GetClassObjectFn = px::HRESULT(PX_STDCALL*)(const px::CLSID&, const px::IID&, void**);
    using NoArgFn = px::HRESULT(PX_STDCALL*)();
    px::Library library;
    GetClassObjectFn getClassObject = nullptr;
    NoArgFn canUnloadNow = nullptr;
    NoArgFn registerServer = nullptr;
    NoArgFn unregisterServer = nullptr;

    static ComponentLibrary& Get() {
        static ComponentLibrary lib;
        return lib;
    }

private:
    ComponentLibrary() {
        if (!library.Open(PX_LIBRARY_PATH)) return;
        getClassObject = reinterpret_cast<GetClassObjectFn>(library.Symbol("DllGetClassObject"));
        canUnloadNow = reinterpret_cast<NoArgFn>(library.Symbol("DllCanUnloadNow"));
        registerServer = reinterpret_cast<NoArgFn>(library.Symbol("DllRegisterServer"));
        unregisterServer = reinterpret_cast<NoArgFn>(library.Symbol("DllUnregisterServer"));
    }
};

// One add-in object of the loaded library, opened with Init on a connection.
class Component {
public:
    explicit Component(Connection::Offer offer = {}) {
        ComponentLibrary& lib = ComponentLibrary::Get();
        if (!lib.getClassObject) {
            ADD_FAILURE() << "cannot load the component library";
            return;
        }
        px::ComPtr<px::IClassFactory> factory;
        EXPECT_EQ(lib.getClassObject(px::CLSID_Pixolantra, px::IClassFactory::IID, factory.PutVoid()), px::S_OK);
        px::ComPtr<px::IUnknown> object;
        EXPECT_EQ(factory->CreateInstance(nullptr, px::IUnknown::IID, object.PutVoid()), px::S_OK);
        object->QueryInterface(px::IInitDone::IID, init.PutVoid());
        object->QueryInterface(px::ILanguageExtender::IID, ext.PutVoid());
        connection = new Connection(offer);
        connection->AddRef();
        init->Init(connection);
    }
    ~Component() {
        if (init) init->Done();
        ext.Reset();
        init.Reset();
        if (connection) connection->Release();
    }
    Component(const Component&) = delete;
    Component& operator=(const Component&) = delete;

    int32_t FindProp(const std::u16string& name) {
        px::Bstr b(name);
        int32_t n = -2;
        ext->FindProp(b.Get(), &n);
        return n;
    }
    int32_t FindMethod(const std::u16string& name) {
        px::Bstr b(name);
        int32_t n = -2;
        ext->FindMethod(b.Get(), &n);
        return n;
    }
    // Reads a property by name; the text of the value, or the HRESULT's failure.
    std::u16string Read(const std::u16string& name, px::HRESULT* hr = nullptr) {
        px::Variant v;
        const px::HRESULT r = ext->GetPropVal(FindProp(name), v.Get());
        if (hr) *hr = r;
        std::u16string text;
        px::VariantToText(*v, text);
        return text;
    }
    // Calls a method by name with VARIANT arguments, in an array as large as
    // GetNParams reports (or exactly args when exact).
    px::HRESULT Call(const std::u16string& name, std::vector<px::VARIANT> args = {}, px::VARIANT* result = nullptr,
                     bool exact = false) {
        const int32_t n = FindMethod(name);
        int32_t count = 0;
        ext->GetNParams(n, &count);
        const size_t size = exact ? args.size() : std::max<size_t>(size_t(count), args.size());
        px::SafeArray array(size ? px::SafeArrayCreateVector(px::VT_VARIANT, 0, uint32_t(size)) : nullptr);
        for (size_t i = 0; i < args.size(); ++i) {
            const int32_t index = int32_t(i);
            px::SafeArrayPutElement(array.Get(), &index, &args[i]);
            px::VariantClear(&args[i]);
        }
        px::Variant local;
        px::SAFEARRAY* a = array.Get();
        return ext->CallAsFunc(n, result ? result : local.Get(), &a);
    }
    std::vector<Report>& Reports() { return connection->Log().reports; }

    px::ComPtr<px::IInitDone> init;
    px::ComPtr<px::ILanguageExtender> ext;
    Connection* connection = nullptr;
};

// VARIANTs as a host passes them; each is cleared by whoever takes it.
inline px::VARIANT Typed(px::VARTYPE vt) {
    px::VARIANT v;
    px::VariantInit(&v);
    v.vt = vt;
    return v;
}
inline px::VARIANT Str(const std::u16string& s) {
    px::VARIANT v = Typed(px::VT_BSTR);
    v.bstrVal = px::SysAllocStringLen(s.data(), uint32_t(s.size()));
    return v;
}
inline px::VARIANT Int(int32_t i) {
    px::VARIANT v = Typed(px::VT_I4);
    v.lVal = i;
    return v;
}
inline px::VARIANT Real(double d) {
    px::VARIANT v = Typed(px::VT_R8);
    v.dblVal = d;
    return v;
}
inline px::VARIANT Bool(bool b) {
    px::VARIANT v = Typed(px::VT_BOOL);
    v.boolVal = b ? px::VARIANT_TRUE : px::VARIANT_FALSE;
    return v;
}
inline px::VARIANT NullValue() { return Typed(px::VT_NULL); }
inline px::VARIANT EmptyValue() { return Typed(px::VT_EMPTY); }

class Arg;

// A parameter array built as the host builds it, for handlers called
// without COM.
class Params {
public:
    explicit Params(std::vector<px::VARIANT> values)
        : array_(px::SafeArrayCreateVector(px::VT_VARIANT, 0, uint32_t(values.size()))) {
        for (size_t i = 0; i < values.size(); ++i) {
            const int32_t index = int32_t(i);
            px::SafeArrayPutElement(array_.Get(), &index, &values[i]);
            px::VariantClear(&values[i]);
        }
    }
    explicit Params(const std::vector<Arg>& args);  // below
    px::SAFEARRAY* Get() const { return array_.Get(); }

private:
    px::SafeArray array_;
};

// ---- member calls without COM ----

// A member's number, found in the member tables by its English name. Where a
// constant is asked for, a name the tables lack does not compile.
constexpr int32_t MethodNumber(std::string_view english) {
    for (int32_t n = 0; n < px::kMethodCount; ++n)
        if (english == px::kMethodInfo[n].englishName) return n;
    throw "no method of that name";
}
constexpr int32_t PropertyNumber(std::string_view english) {
    for (int32_t n = 0; n < px::kPropertyCount; ++n)
        if (english == px::kPropertyInfo[n].englishName) return n;
    throw "no property of that name";
}

constexpr int32_t kImageSize = PropertyNumber("ImageSize");
constexpr int32_t kWidth = PropertyNumber("Width");
constexpr int32_t kHeight = PropertyNumber("Height");
constexpr int32_t kBinaryData = PropertyNumber("BinaryData");
constexpr int32_t kUnknown = PropertyNumber("unknown");
constexpr int32_t kGetImage = MethodNumber("GetImage");
constexpr int32_t kCropImage = MethodNumber("CropImage");
constexpr int32_t kRotateImage = MethodNumber("RotateImage");
constexpr int32_t kResizeImage = MethodNumber("ResizeImage");
constexpr int32_t kAddWatermark = MethodNumber("AddWatermark");
constexpr int32_t kSaveImage = MethodNumber("SaveImage");
constexpr int32_t kClose = MethodNumber("Close");
constexpr int32_t kLoadPhoto = MethodNumber("LoadPhoto");
constexpr int32_t kLoadBinaryData = MethodNumber("LoadBinaryData");
constexpr int32_t kFileToText = MethodNumber("FileToText");
constexpr int32_t kTextToFile = MethodNumber("TextToFile");

// One argument of a call, as a script gives it: a text (8-bit in the ANSI
// code page, or UTF-16 as the host passes it), an integer, a Boolean or a
// null; made into a VARIANT only when the call is made.
class Arg {
public:
    Arg(const char* text) : kind_(kText), text_(text) {}            // NOLINT: implicit, as in a script
    Arg(const std::string& text) : kind_(kText), text_(text) {}     // NOLINT
    Arg(const char16_t* text) : kind_(kWide), wide_(text) {}        // NOLINT
    Arg(const std::u16string& text) : kind_(kWide), wide_(text) {}  // NOLINT
    Arg(int32_t number) : kind_(kInt), number_(number) {}           // NOLINT
    Arg(bool flag) : kind_(kBool), number_(flag) {}                 // NOLINT
    static Arg I(int32_t number) { return Arg(number); }
    static Arg S(const std::u16string& text) { return Arg(text); }
    static Arg B(bool flag) { return Arg(flag); }
    static Arg Null() {
        Arg a(0);
        a.kind_ = kNull;
        return a;
    }
    static Arg N() { return Null(); }

    px::VARIANT Make() const {
        switch (kind_) {
        case kText: return Str(px::AnsiToWide(text_));
        case kWide: return Str(wide_);
        case kInt: return Int(number_);
        case kBool: return Bool(number_ != 0);
        case kNull: break;
        }
        return NullValue();
    }

private:
    enum Kind { kText, kWide, kInt, kBool, kNull } kind_;
    std::string text_;
    std::u16string wide_;
    int32_t number_ = 0;
};

inline std::vector<px::VARIANT> Variants(const std::vector<Arg>& args) {
    std::vector<px::VARIANT> values;
    for (const Arg& a : args) values.push_back(a.Make());
    return values;
}

inline Params::Params(const std::vector<Arg>& args) : Params(Variants(args)) {}

// Runs method `method` of the object with the arguments, as the dispatch
// runs it: the failure's message, or "" when the call succeeds (a failure
// without a text says so, so that "" means success and nothing else).
inline std::string Call(px::T_vk_object& object, int32_t method, const std::vector<Arg>& args) {
    const Params params(args);
    struct Bound {
        px::T_vk_object& object;
        ~Bound() { object.FParams = nullptr; }
    } bound{object};
    object.FParams = params.Get();
    object.FResultValue.SetInt(0);
    try {
        px::MemberName name;
        object.MethodHandler(method, px::kExecute, name);
    } catch (const px::Failure& f) {
        return f.Message().empty() ? "(a failure without a message)" : f.Message();
    }
    return "";
}

// Reads property `property` of the object: its value, which is a text.
inline std::u16string ReadProperty(px::T_vk_object& object, int32_t property) {
    px::MemberName name;
    object.PropertyHandler(property, px::kReadValue, name);
    const px::VARIANT& value = *object.FResultValue;
    EXPECT_EQ(value.vt, px::VT_BSTR) << "property " << property;
    if (value.vt != px::VT_BSTR) return u"(not a text)";
    return std::u16string(value.bstrVal ? value.bstrVal : u"", px::SysStringLen(value.bstrVal));
}

}  // namespace pxtest
