// COM basics with the Windows layout: GUID, HRESULT and its codes, IUnknown.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "px_abi.h"

namespace px {

using HRESULT = int32_t;
using BOOL = int32_t;
using ULONG = uint32_t;
using LCID = uint32_t;

// Failure codes have the top bit set, so in a signed HRESULT they are negative, while S_OK and
// S_FALSE are not. Success is therefore tested as >= 0; comparing with S_OK alone would take
// S_FALSE for a failure.
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = static_cast<HRESULT>(0x80040111u);
constexpr HRESULT DISP_E_BADVARTYPE = static_cast<HRESULT>(0x80020008u);
constexpr HRESULT DISP_E_TYPEMISMATCH = static_cast<HRESULT>(0x80020005u);
constexpr HRESULT DISP_E_BADINDEX = static_cast<HRESULT>(0x8002000Bu);

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;

// The fields take 4 + 2 + 2 + 8 = 16 bytes with no padding between them, so comparing raw bytes
// compares exactly the fields.
inline bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator!=(const GUID& a, const GUID& b) { return !(a == b); }

// Parses "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" at compile time.
constexpr GUID MakeGuid(const char* s) {
    // Accepts digits of either case but checks nothing: any other character falls into the last
    // branch and gives a meaningless value, so the string must be well formed.
    auto hex = [](char c) -> uint32_t {
        return c >= '0' && c <= '9' ? uint32_t(c - '0') : c >= 'a' && c <= 'f' ? uint32_t(c - 'a' + 10) : uint32_t(c - 'A' + 10);
    };
    auto field = [&](int at, int digits) {
        uint32_t v = 0;
        for (int i = 0; i < digits; ++i) v = v << 4 | hex(s[at + i]);
        return v;
    };
    GUID g{};
    // The positions skip the brace at 0 and the dashes at 9, 14, 19 and 24. The first three groups
    // become numbers; the last two are stored byte by byte in written order, so in the IID of
    // IUnknown "C000" puts 0xC0 in Data4[0] and the final "46" puts 0x46 in Data4[7].
    g.Data1 = field(1, 8);
    g.Data2 = static_cast<uint16_t>(field(10, 4));
    g.Data3 = static_cast<uint16_t>(field(15, 4));
    g.Data4[0] = static_cast<uint8_t>(field(20, 2));
    g.Data4[1] = static_cast<uint8_t>(field(22, 2));
    for (int i = 0; i < 6; ++i) g.Data4[2 + i] = static_cast<uint8_t>(field(25 + 2 * i, 2));
    return g;
}

// The 38-character registry form, upper-case hexadecimal digits in braces.
std::string GuidToString(const GUID& g);

// Declaration order fixes the vtable slots, which callers on the other side of the COM boundary
// rely on. A virtual destructor would add slots, so lifetime is managed through Release alone.
struct IUnknown {
    static constexpr GUID IID = MakeGuid("{00000000-0000-0000-C000-000000000046}");
    virtual HRESULT PX_STDCALL QueryInterface(const GUID& iid, void** object) = 0;
    virtual ULONG PX_STDCALL AddRef() = 0;
    virtual ULONG PX_STDCALL Release() = 0;
};

struct ISupportErrorInfo : IUnknown {
    static constexpr GUID IID = MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
    virtual HRESULT PX_STDCALL InterfaceSupportsErrorInfo(const GUID& iid) = 0;
};

struct IClassFactory : IUnknown {
    static constexpr GUID IID = MakeGuid("{00000001-0000-0000-C000-000000000046}");
    virtual HRESULT PX_STDCALL CreateInstance(IUnknown* outer, const GUID& iid, void** object) = 0;
    virtual HRESULT PX_STDCALL LockServer(BOOL lock) = 0;
};

// A counted reference to a COM interface: holds at most one reference and
// releases it exactly once.
template <class I>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(const ComPtr& o) : p_(o.p_) { if (p_) p_->AddRef(); }
    ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
    ~ComPtr() { Reset(); }
    // The by-value parameter already holds its own reference; after the swap its destructor
    // releases the old one. Self-assignment therefore needs no check.
    ComPtr& operator=(ComPtr o) noexcept { std::swap(p_, o.p_); return *this; }

    // Takes over a reference that the caller already owns.
    static ComPtr Attach(I* p) { ComPtr r; r.p_ = p; return r; }
    // Adds a reference of its own.
    static ComPtr Share(I* p) { ComPtr r; r.p_ = p; if (p) p->AddRef(); return r; }

    // The slot is cleared before Release, so code that Release runs and that reaches this ComPtr
    // again finds it empty and cannot release twice.
    void Reset() { if (p_) { I* p = p_; p_ = nullptr; p->Release(); } }
    I* Get() const { return p_; }
    I* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what it holds and hands out its slot.
    I** Put() { Reset(); return &p_; }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }

private:
    I* p_ = nullptr;
};

}  // namespace px
