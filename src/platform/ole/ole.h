// OLE automation with the Windows layout: BSTR, VARIANT, the one-dimensional
// SAFEARRAY of VARIANT, EXCEPINFO, IDispatch, and the system functions that
// the component calls. The portable backend implements them itself; the
// Windows backend calls oleaut32, so that strings and arrays pass between the
// host and the component with the host's own allocator.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "com/types.h"

namespace px {

// A BSTR points at UTF-16 text, null-terminated, preceded by its length in
// bytes as a 32-bit value. A null BSTR is the empty string.
using OLECHAR = char16_t;
using BSTR = OLECHAR*;

using VARTYPE = uint16_t;
enum : VARTYPE {
    VT_EMPTY = 0, VT_NULL = 1, VT_I2 = 2, VT_I4 = 3, VT_R4 = 4, VT_R8 = 5, VT_CY = 6, VT_DATE = 7,
    VT_BSTR = 8, VT_DISPATCH = 9, VT_ERROR = 10, VT_BOOL = 11, VT_VARIANT = 12, VT_UNKNOWN = 13,
    VT_I1 = 16, VT_UI1 = 17, VT_UI2 = 18, VT_UI4 = 19, VT_I8 = 20, VT_UI8 = 21, VT_INT = 22, VT_UINT = 23,
    VT_ARRAY = 0x2000, VT_BYREF = 0x4000,
};

using VARIANT_BOOL = int16_t;
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

struct IDispatch;
struct SAFEARRAY;
struct VARIANT;

struct CY { int64_t int64; };

struct VARIANT {
    VARTYPE vt;
    uint16_t wReserved1, wReserved2, wReserved3;
    union {
        int64_t llVal;
        int32_t lVal;
        uint8_t bVal;
        int16_t iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        int32_t scode;
        CY cyVal;
        double date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        int8_t cVal;
        uint16_t uiVal;
        uint32_t ulVal;
        uint64_t ullVal;
        int32_t intVal;
        uint32_t uintVal;
        uint8_t* pbVal;
        int16_t* piVal;
        int32_t* plVal;
        int64_t* pllVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        CY* pcyVal;
        double* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        int8_t* pcVal;
        uint16_t* puiVal;
        uint32_t* pulVal;
        uint64_t* pullVal;
        void* byref;
        struct { void* pvRecord; void* pRecInfo; } record;
    };
};
static_assert(sizeof(VARIANT) == 8 + 2 * sizeof(void*), "VARIANT has the Windows layout");

struct SAFEARRAYBOUND {
    uint32_t cElements;
    int32_t lLbound;
};

struct SAFEARRAY {
    uint16_t cDims;
    uint16_t fFeatures;
    uint32_t cbElements;
    uint32_t cLocks;
    void* pvData;
    SAFEARRAYBOUND rgsabound[1];
};

struct EXCEPINFO {
    uint16_t wCode;
    uint16_t wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    uint32_t dwHelpContext;
    void* pvReserved;
    void* pfnDeferredFillIn;
    int32_t scode;
};
static_assert(sizeof(void*) != 4 || sizeof(EXCEPINFO) == 32, "EXCEPINFO has the Windows layout");

struct DISPPARAMS {
    VARIANT* rgvarg;
    int32_t* rgdispidNamedArgs;
    uint32_t cArgs;
    uint32_t cNamedArgs;
};

struct IDispatch : IUnknown {
    static constexpr GUID IID = MakeGuid("{00020400-0000-0000-C000-000000000046}");
    virtual HRESULT PX_STDCALL GetTypeInfoCount(uint32_t* count) = 0;
    virtual HRESULT PX_STDCALL GetTypeInfo(uint32_t index, LCID lcid, void** info) = 0;
    virtual HRESULT PX_STDCALL GetIDsOfNames(const GUID& iid, OLECHAR** names, uint32_t count, LCID lcid,
                                             int32_t* ids) = 0;
    virtual HRESULT PX_STDCALL Invoke(int32_t id, const GUID& iid, LCID lcid, uint16_t flags, DISPPARAMS* params,
                                      VARIANT* result, EXCEPINFO* excep, uint32_t* argError) = 0;
};

// An IDispatch that implements nothing: every operation answers E_NOTIMPL.
// The base of objects that the protocol hands over as IDispatch but reaches
// through their other interfaces; a class overrides only what it answers.
struct InertDispatch : IDispatch {
    HRESULT PX_STDCALL GetTypeInfoCount(uint32_t*) override { return E_NOTIMPL; }
    HRESULT PX_STDCALL GetTypeInfo(uint32_t, LCID, void**) override { return E_NOTIMPL; }
    HRESULT PX_STDCALL GetIDsOfNames(const GUID&, OLECHAR**, uint32_t, LCID, int32_t*) override { return E_NOTIMPL; }
    HRESULT PX_STDCALL Invoke(int32_t, const GUID&, LCID, uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                              uint32_t*) override {
        return E_NOTIMPL;
    }
};

// The system functions, named and behaving as oleaut32's.
BSTR SysAllocString(const OLECHAR* text);
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length);
// A string of `length` characters from `text` in place of *s, which it
// frees; `text` may be *s itself, whose first characters then stay, and
// which a shorter length cuts where it stands. false when out of memory,
// with *s as it was.
bool SysReAllocStringLen(BSTR* s, const OLECHAR* text, uint32_t length);
void SysFreeString(BSTR text);
uint32_t SysStringLen(BSTR text);
void VariantInit(VARIANT* v);
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dest, const VARIANT* src);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lowerBound, uint32_t count);
HRESULT SafeArrayGetElement(SAFEARRAY* array, const int32_t* index, void* element);
HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* index, void* element);
HRESULT SafeArrayDestroy(SAFEARRAY* array);

// The conversion of a VARIANT to text of the component's parameter accessor:
// false when the value has no text form (a null, an object without a default
// value, an unsupported type).
bool VariantToText(const VARIANT& value, std::u16string& text);

// Text of a double in the general format: at most 15 significant digits, the
// locale's decimal separator, exponent form for very large and very small
// values. The same rule serves VT_R4 (its value widened to double, which is
// exact) and VT_R8.
std::string FloatToText(double value, char decimalSeparator);

// RAII owners.

class Bstr {
public:
    Bstr() = default;
    explicit Bstr(std::u16string_view text) : s_(SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()))) {}
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    Bstr(Bstr&& o) noexcept : s_(o.s_) { o.s_ = nullptr; }
    Bstr& operator=(Bstr&& o) noexcept { std::swap(s_, o.s_); return *this; }
    ~Bstr() { SysFreeString(s_); }
    static Bstr Attach(BSTR s) { Bstr b; b.s_ = s; return b; }
    BSTR Get() const { return s_; }
    BSTR Detach() { BSTR s = s_; s_ = nullptr; return s; }
    std::u16string_view View() const { return s_ ? std::u16string_view(s_, SysStringLen(s_)) : std::u16string_view(); }

private:
    BSTR s_ = nullptr;
};

// A string whose length is known only later, begun ahead of time at a
// guessed length. Windows gives every string of megabytes fresh memory,
// which the system pages in (zeroing each page) at the first touch, taking
// about as long as writing the text itself: there the string is allocated
// and paged in on a thread of the system's pool while the caller goes on.
// The portable strings come from the C heap, which reuses its memory: there
// nothing is begun, and the caller allocates the string when it knows the
// length.
class StringAhead {
public:
    struct Job;  // the backend's

    StringAhead() = default;
    StringAhead(const StringAhead&) = delete;
    StringAhead& operator=(const StringAhead&) = delete;
    ~StringAhead() { Take(); }

    // Begins a string of `length` characters, their values unspecified;
    // nothing when one is already begun or none can be.
    void Start(size_t length) noexcept;
    // The length of the string begun; 0 when none is.
    size_t Length() const { return length_; }
    // The string begun, once made; null when none was begun or memory ran
    // out. Afterwards none is begun.
    Bstr Take() noexcept;

private:
    Job* job_ = nullptr;
    size_t length_ = 0;
};

class Variant {
public:
    Variant() { VariantInit(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    ~Variant() { VariantClear(&v_); }
    VARIANT* Get() { return &v_; }
    const VARIANT* Get() const { return &v_; }
    VARIANT& operator*() { return v_; }
    VARIANT* operator->() { return &v_; }
    const VARIANT* operator->() const { return &v_; }
    const VARIANT& operator*() const { return v_; }
    void Clear() { VariantClear(&v_); }
    void SetInt(int32_t value) { VariantClear(&v_); v_.vt = VT_I4; v_.lVal = value; }
    void SetText(std::u16string_view text) {
        BSTR s = SysAllocStringLen(text.data(), static_cast<uint32_t>(text.size()));
        VariantClear(&v_);
        v_.vt = VT_BSTR;
        v_.bstrVal = s;
    }

private:
    VARIANT v_;
};

class SafeArray {
public:
    SafeArray() = default;
    explicit SafeArray(SAFEARRAY* a) : a_(a) {}
    SafeArray(const SafeArray&) = delete;
    SafeArray& operator=(const SafeArray&) = delete;
    ~SafeArray() { if (a_) SafeArrayDestroy(a_); }
    SAFEARRAY* Get() const { return a_; }
    SAFEARRAY** Put() { if (a_) SafeArrayDestroy(a_); a_ = nullptr; return &a_; }

private:
    SAFEARRAY* a_ = nullptr;
};

}  // namespace px
