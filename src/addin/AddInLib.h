// The host's add-in interfaces and their identifiers: IInitDone and
// ILanguageExtender, which the component implements; IErrorLog, IStatusLine,
// IAsyncEvent and IExtWndsSupport, which it asks of the host.
#pragma once

#include <cstdint>

#include "com/types.h"
#include "ole/ole.h"

namespace px {

// ReportError fills one EXCEPINFO for each text it posts; the strings in it belong to the
// component and need to last only until AddError returns.
struct IErrorLog : IUnknown {
    static constexpr GUID IID = MakeGuid("{3127CA40-446E-11CE-8135-00AA004BB851}");
    virtual HRESULT PX_STDCALL AddError(const OLECHAR* propertyName, EXCEPINFO* info) = 0;
};

// Held, not called: the component needs no methods of these.
struct IStatusLine : IUnknown {
    static constexpr GUID IID = MakeGuid("{AB634005-F13D-11D0-A459-004095E1DAEA}");
};
struct IAsyncEvent : IUnknown {
    static constexpr GUID IID = MakeGuid("{AB634004-F13D-11D0-A459-004095E1DAEA}");
};
struct IExtWndsSupport : IUnknown {
    static constexpr GUID IID = MakeGuid("{EFE19EA0-09E4-11D2-A601-008048DA00DE}");
};

// Init creates the image object and Done destroys it; property reads and writes outside that span
// give S_FALSE. COM calls go by position in the method table, so the order and signatures of the
// methods here and in the other interfaces are part of the contract with the host.
struct IInitDone : IUnknown {
    static constexpr GUID IID = MakeGuid("{AB634001-F13D-11D0-A459-004095E1DAEA}");
    virtual HRESULT PX_STDCALL Init(IDispatch* connection) = 0;
    virtual HRESULT PX_STDCALL Done() = 0;
    // The host supplies the array; the component fills element 0 and does nothing when there is no
    // array.
    virtual HRESULT PX_STDCALL GetInfo(SAFEARRAY** info) = 0;
};

// The host turns a name into a number with FindProp or FindMethod and passes that number to the
// other calls. Numbers start at 0; a name not found gives -1 and S_FALSE.
struct ILanguageExtender : IUnknown {
    static constexpr GUID IID = MakeGuid("{AB634003-F13D-11D0-A459-004095E1DAEA}");
    virtual HRESULT PX_STDCALL RegisterExtensionAs(BSTR* name) = 0;
    virtual HRESULT PX_STDCALL GetNProps(int32_t* count) = 0;
    virtual HRESULT PX_STDCALL FindProp(BSTR name, int32_t* number) = 0;
    virtual HRESULT PX_STDCALL GetPropName(int32_t number, int32_t alias, BSTR* name) = 0;
    virtual HRESULT PX_STDCALL GetPropVal(int32_t number, VARIANT* value) = 0;
    virtual HRESULT PX_STDCALL SetPropVal(int32_t number, VARIANT* value) = 0;
    virtual HRESULT PX_STDCALL IsPropReadable(int32_t number, BOOL* readable) = 0;
    virtual HRESULT PX_STDCALL IsPropWritable(int32_t number, BOOL* writable) = 0;
    virtual HRESULT PX_STDCALL GetNMethods(int32_t* count) = 0;
    virtual HRESULT PX_STDCALL FindMethod(BSTR name, int32_t* number) = 0;
    virtual HRESULT PX_STDCALL GetMethodName(int32_t number, int32_t alias, BSTR* name) = 0;
    virtual HRESULT PX_STDCALL GetNParams(int32_t number, int32_t* count) = 0;
    virtual HRESULT PX_STDCALL GetParamDefValue(int32_t method, int32_t parameter, VARIANT* value) = 0;
    virtual HRESULT PX_STDCALL HasRetVal(int32_t number, BOOL* hasValue) = 0;
    virtual HRESULT PX_STDCALL CallAsProc(int32_t number, SAFEARRAY** params) = 0;
    // The component only borrows the array behind params for the length of the call; a null params
    // is accepted.
    virtual HRESULT PX_STDCALL CallAsFunc(int32_t number, VARIANT* result, SAFEARRAY** params) = 0;
};

// The component's class identifier, fixed once for all its versions.
constexpr CLSID CLSID_Pixolantra = MakeGuid("{6B1E4C2A-9D3F-4E8B-A7C5-2F0D8E61B934}");

}  // namespace px
