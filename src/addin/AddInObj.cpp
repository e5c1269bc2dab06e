#include "addin/AddInObj.h"

#include <new>

#include "rtl/arith.h"
#include "rtl/failure.h"
#include "rtl/text.h"

namespace px {

namespace {

constexpr uint16_t kErrorCode = 1006;

// Gives the host the image object's result value. The value itself moves
// to the host rather than a copy of it: every request sets or clears the
// result value before anything reads it again, so the host cannot tell, and
// a large text (BinaryData's) is neither allocated nor copied a second time.
void HandOverResult(Variant& from, VARIANT* to) {
    if (!to) return;
    VariantClear(to);
    *to = *from;
    VariantInit(from.Get());
}

void StoreBstr(BSTR* out, BSTR value) {
    if (!out) {
        SysFreeString(value);
        return;
    }
    SysFreeString(*out);
    *out = value;
}

}  // namespace

AddInObject::AddInObject() = default;
AddInObject::~AddInObject() = default;

HRESULT CreateAddInObject(const GUID& iid, void** object) { return CreateComObject<AddInObject>(iid, object); }

// ---- IInitDone ----

HRESULT PX_STDCALL AddInObject::Init(IDispatch* connection) {
    FpuScope fpu;
    FConnection = ComPtr<IDispatch>::Share(connection);
    if (connection) {
        connection->QueryInterface(IErrorLog::IID, FErrorLog.PutVoid());
        connection->QueryInterface(IStatusLine::IID, FStatusLine.PutVoid());
        connection->QueryInterface(IAsyncEvent::IID, FAsyncEvent.PutVoid());
        connection->QueryInterface(IExtWndsSupport::IID, FExtWndsSupport.PutVoid());
    } else {
        FErrorLog.Reset(), FStatusLine.Reset(), FAsyncEvent.Reset(), FExtWndsSupport.Reset();
    }
    FImageObject.reset(new (std::nothrow) T_vk_object());
    return S_OK;
}

HRESULT PX_STDCALL AddInObject::Done() {
    FStatusLine.Reset();
    FExtWndsSupport.Reset();
    FErrorLog.Reset();
    FAsyncEvent.Reset();
    FImageObject.reset();
    return S_OK;
}

HRESULT PX_STDCALL AddInObject::GetInfo(SAFEARRAY** info) {
    Variant version;
    version.SetText(u"2000");
    if (info && *info) {
        const int32_t index = 0;
        SafeArrayPutElement(*info, &index, version.Get());
    }
    return S_OK;
}

// ---- error reporting ----

void AddInObject::ReportError(const std::u16string& text) {
    size_t begin = 0, end = text.size();
    while (begin < end && text[begin] <= u' ') ++begin;
    while (end > begin && text[end - 1] <= u' ') --end;
    if (begin == end || !FErrorLog) return;
    Bstr source(u"Pixolantra");
    Bstr description(text);
    EXCEPINFO info{};
    info.wCode = kErrorCode;
    info.bstrSource = source.Get();
    info.bstrDescription = description.Get();
    info.scode = E_FAIL;
    FErrorLog->AddError(nullptr, &info);
}

template <class Body>
bool AddInObject::RunReporting(const char* prefixUtf8, Body&& body) {
    const char* fixed = nullptr;
    try {
        body();
        return true;
    } catch (const Failure& failure) {
        try {
            ReportError(AnsiToWide(Cp1251(prefixUtf8) + failure.Message()));
            return false;
        } catch (...) {
            fixed = "Out of memory";
        }
    } catch (const std::bad_alloc&) {
        fixed = "Out of memory";
    } catch (...) {
        fixed = "Internal error";
    }
    try {
        ReportError(AnsiToWide(Cp1251(prefixUtf8) + fixed));
    } catch (...) {
        // Nothing is left to report with.
    }
    return false;
}

// ---- ILanguageExtender ----

HRESULT PX_STDCALL AddInObject::RegisterExtensionAs(BSTR* name) {
    StoreBstr(name, SysAllocString(u"Pixolantra"));
    return S_OK;
}

HRESULT PX_STDCALL AddInObject::GetNProps(int32_t* count) {
    if (count) *count = kPropertyCount;
    return S_OK;
}

HRESULT PX_STDCALL AddInObject::GetNMethods(int32_t* count) {
    if (count) *count = kMethodCount;
    return S_OK;
}

HRESULT AddInObject::Find(BSTR name, bool properties, int32_t* number) {
    int32_t found = -1;
    RunReporting("", [&] { found = FindMember(name, properties, FImageObject.get()); });
    if (number) *number = found;
    return found >= 0 ? S_OK : S_FALSE;
}

int32_t AddInObject::FindMember(BSTR name, bool properties, T_vk_object* image) {
    const std::string wanted = WideToAnsi(std::u16string_view(name ? name : u"", SysStringLen(name)));
    int32_t found = -1;
    // Names are asked of the handlers on every lookup; the first match wins.
    // The image object exists only while the connection is open; lookups
    // outside it ask a short-lived one.
    T_vk_object scratch;
    T_vk_object& object = image ? *image : scratch;
    const int32_t count = properties ? kPropertyCount : kMethodCount;
    for (int32_t n = 0; n < count && found < 0; ++n) {
        if (properties ? !T_vk_object::HasProperty(n) : !T_vk_object::HasMethod(n)) continue;
        for (uint8_t request : {kRussianName, kEnglishName}) {
            MemberName member;
            if (properties) object.PropertyHandler(n, request, member);
            else object.MethodHandler(n, request, member);
            bool match;
            if (member.isVariant) {
                std::u16string own, host = AnsiToWide(wanted);
                match = VariantToText(*member.variant, own) && own == host;
            } else {
                match = member.text == wanted;
            }
            if (match) {
                found = n;
                break;
            }
        }
    }
    return found;
}

HRESULT PX_STDCALL AddInObject::FindProp(BSTR name, int32_t* number) { return Find(name, true, number); }

HRESULT PX_STDCALL AddInObject::FindMethod(BSTR name, int32_t* number) { return Find(name, false, number); }

HRESULT PX_STDCALL AddInObject::GetPropName(int32_t, int32_t, BSTR* name) {
    StoreBstr(name, nullptr);
    return S_OK;
}

HRESULT PX_STDCALL AddInObject::GetMethodName(int32_t, int32_t, BSTR* name) {
    StoreBstr(name, nullptr);
    return S_OK;
}

HRESULT PX_STDCALL AddInObject::GetPropVal(int32_t number, VARIANT* value) {
    FpuScope fpu;
    if (!FImageObject) return S_FALSE;
    T_vk_object& object = *FImageObject;
    const bool known = T_vk_object::HasProperty(number);
    const bool done = RunReporting("Ошибка чтения свойства: ", [&] {
        object.FResultValue.Clear();
        if (known) {
            MemberName unused;
            object.PropertyHandler(number, kReadValue, unused);
        }
        HandOverResult(object.FResultValue, value);
    });
    return done && known ? S_OK : S_FALSE;
}

HRESULT PX_STDCALL AddInObject::SetPropVal(int32_t number, VARIANT* value) {
    FpuScope fpu;
    if (!FImageObject) return S_FALSE;
    T_vk_object& object = *FImageObject;
    const bool known = T_vk_object::HasProperty(number);
    const bool done = RunReporting("Ошибка изменения свойства: ", [&] {
        if (!value || VariantCopy(object.FResultValue.Get(), value) != S_OK)
            throw Failure("Invalid variant type");
        if (!known) return;
        MemberName unused;
        object.PropertyHandler(number, kWriteValue, unused);
    });
    return done && known ? S_OK : S_FALSE;
}

HRESULT PX_STDCALL AddInObject::IsPropReadable(int32_t, BOOL*) { return S_OK; }

HRESULT PX_STDCALL AddInObject::IsPropWritable(int32_t, BOOL*) { return S_OK; }

HRESULT PX_STDCALL AddInObject::GetNParams(int32_t number, int32_t* count) {
    int32_t result = 0;
    if (FImageObject) {
        FImageObject->FParamCount = 0;
        MemberName unused;
        FImageObject->MethodHandler(number, kParamCount, unused);
        result = FImageObject->FParamCount;
    }
    if (count) *count = result;
    return S_OK;
}

HRESULT PX_STDCALL AddInObject::GetParamDefValue(int32_t, int32_t, VARIANT* value) {
    if (value) VariantClear(value);
    return S_OK;
}

HRESULT PX_STDCALL AddInObject::HasRetVal(int32_t, BOOL* hasValue) {
    if (hasValue) *hasValue = 1;
    return S_OK;
}

HRESULT PX_STDCALL AddInObject::CallAsProc(int32_t, SAFEARRAY**) { return S_FALSE; }

HRESULT PX_STDCALL AddInObject::CallAsFunc(int32_t number, VARIANT* result, SAFEARRAY** params) {
    FpuScope fpu;
    if (result) {
        VariantClear(result);
        result->vt = VT_I4;
        result->lVal = 0;
    }
    if (!FImageObject) return S_FALSE;
    T_vk_object& object = *FImageObject;
    object.FResultValue.SetInt(0);
    object.FParams = params ? *params : nullptr;
    struct ParamsScope {
        T_vk_object& o;
        ~ParamsScope() { o.FParams = nullptr; }
    } scope{object};
    if (!T_vk_object::HasMethod(number)) return S_FALSE;
    RunReporting("", [&] {
        MemberName unused;
        object.MethodHandler(number, kExecute, unused);
        HandOverResult(object.FResultValue, result);
    });
    return S_OK;
}

}  // namespace px
