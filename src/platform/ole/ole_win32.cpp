// OLE automation from the system (oleaut32): strings and arrays pass between
// the host and the component with the host's own allocator. Our types have
// the system's layout, so the calls only change the pointer types.
#include "ole/ole.h"

// The system's headers after ours: they define S_OK and its kin as macros.
#include <windows.h>
#include <oleauto.h>

namespace px {

namespace {

::BSTR Sys(BSTR s) { return reinterpret_cast<::BSTR>(s); }
const ::OLECHAR* Sys(const OLECHAR* s) { return reinterpret_cast<const ::OLECHAR*>(s); }
::VARIANT* Sys(VARIANT* v) { return reinterpret_cast<::VARIANT*>(v); }
::VARIANT* Sys(const VARIANT* v) { return reinterpret_cast<::VARIANT*>(const_cast<VARIANT*>(v)); }
::SAFEARRAY* Sys(SAFEARRAY* a) { return reinterpret_cast<::SAFEARRAY*>(a); }
const ::LONG* Sys(const int32_t* i) { return reinterpret_cast<const ::LONG*>(i); }

static_assert(sizeof(::VARIANT) == sizeof(VARIANT), "VARIANT layouts agree");
static_assert(sizeof(::SAFEARRAY) == sizeof(SAFEARRAY), "SAFEARRAY layouts agree");
static_assert(sizeof(::EXCEPINFO) == sizeof(EXCEPINFO), "EXCEPINFO layouts agree");
static_assert(sizeof(::OLECHAR) == sizeof(OLECHAR), "OLECHAR is UTF-16");

}  // namespace

BSTR SysAllocString(const OLECHAR* text) { return reinterpret_cast<BSTR>(::SysAllocString(Sys(text))); }

BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
    return reinterpret_cast<BSTR>(::SysAllocStringLen(Sys(text), length));
}

void SysFreeString(BSTR text) { ::SysFreeString(Sys(text)); }

uint32_t SysStringLen(BSTR text) { return ::SysStringLen(Sys(text)); }

void VariantInit(VARIANT* v) { ::VariantInit(Sys(v)); }

HRESULT VariantClear(VARIANT* v) { return ::VariantClear(Sys(v)); }

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) { return ::VariantCopy(Sys(dest), Sys(src)); }

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lowerBound, uint32_t count) {
    return reinterpret_cast<SAFEARRAY*>(::SafeArrayCreateVector(vt, lowerBound, count));
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const int32_t* index, void* element) {
    return ::SafeArrayGetElement(Sys(array), const_cast<::LONG*>(Sys(index)), element);
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* index, void* element) {
    return ::SafeArrayPutElement(Sys(array), const_cast<::LONG*>(Sys(index)), element);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) { return ::SafeArrayDestroy(Sys(array)); }

}  // namespace px
