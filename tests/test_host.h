// A test host that speaks the add-in protocol as the business application
// does: it loads the component library, creates the object through the class
// factory, and offers a connection with any subset of the host interfaces and
// an error log that records every report.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Pixolantra.h"
#include "addin/AddInLib.h"
#include "com/object.h"
#include "ole/ole.h"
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
    px::SAFEARRAY* Get() const { return array_.Get(); }

private:
    px::SafeArray array_;
};

inline px::VARIANT Str(const std::u16string& s) {
    px::VARIANT v;
    px::VariantInit(&v);
    v.vt = px::VT_BSTR;
    v.bstrVal = px::SysAllocStringLen(s.data(), uint32_t(s.size()));
    return v;
}
inline px::VARIANT Int(int32_t i) {
    px::VARIANT v;
    px::VariantInit(&v);
    v.vt = px::VT_I4;
    v.lVal = i;
    return v;
}
inline px::VARIANT Real(double d) {
    px::VARIANT v;
    px::VariantInit(&v);
    v.vt = px::VT_R8;
    v.dblVal = d;
    return v;
}
inline px::VARIANT Bool(bool b) {
    px::VARIANT v;
    px::VariantInit(&v);
    v.vt = px::VT_BOOL;
    v.boolVal = b ? px::VARIANT_TRUE : px::VARIANT_FALSE;
    return v;
}
inline px::VARIANT NullValue() {
    px::VARIANT v;
    px::VariantInit(&v);
    v.vt = px::VT_NULL;
    return v;
}
inline px::VARIANT EmptyValue() {
    px::VARIANT v;
    px::VariantInit(&v);
    return v;
}

}  // namespace pxtest
