// Portable OLE automation: BSTR, VARIANT and SAFEARRAY laid out as Windows
// lays them out, over the C heap.
#include <cstdlib>
#include <cstring>
#include <new>

#include "ole/ole.h"

namespace px {

namespace {

// SafeArrayCreateVector sets both flags. IsVariantArray looks only at FADF_VARIANT: an array
// without it is refused for copying and element access, and SafeArrayDestroy frees its data
// without clearing elements.
constexpr uint16_t FADF_HAVEVARTYPE = 0x0080;
constexpr uint16_t FADF_VARIANT = 0x0800;

// The length prefix is also the start of the heap block, so this is the pointer that realloc and
// free need. The string must not be null.
uint32_t* BstrHeader(BSTR s) { return reinterpret_cast<uint32_t*>(s) - 1; }

bool IsVariantArray(const SAFEARRAY* a) { return a && a->cDims == 1 && (a->fFeatures & FADF_VARIANT); }

// The difference is taken in 64 bits, because an index far from a negative lower bound would
// overflow 32. With lower bound 1 and 3 elements, index 3 gives offset 2, and index 4 gives offset
// 3 and so null.
VARIANT* Element(SAFEARRAY* a, int32_t index) {
    const int64_t at = int64_t(index) - a->rgsabound[0].lLbound;
    if (at < 0 || at >= int64_t(a->rgsabound[0].cElements)) return nullptr;
    return static_cast<VARIANT*>(a->pvData) + at;
}

// A deep copy: each element gets its own string, reference or nested array through VariantCopy,
// which calls back here for arrays inside arrays.
SAFEARRAY* CopyArray(const SAFEARRAY* a) {
    if (!IsVariantArray(a)) return nullptr;
    SAFEARRAY* c = SafeArrayCreateVector(VT_VARIANT, a->rgsabound[0].lLbound, a->rgsabound[0].cElements);
    if (!c) return nullptr;
    const auto* from = static_cast<const VARIANT*>(a->pvData);
    auto* to = static_cast<VARIANT*>(c->pvData);
    for (uint32_t i = 0; i < a->rgsabound[0].cElements; ++i) {
        if (VariantCopy(&to[i], &from[i]) != S_OK) {
            // The elements not yet reached are still zeroed, thus VT_EMPTY, so destroying a
            // half-filled copy releases just what was copied.
            SafeArrayDestroy(c);
            return nullptr;
        }
    }
    return c;
}

}  // namespace

// With a null text the characters stay uninitialized and only the terminator is written; the
// caller fills them in.
BSTR SysAllocStringLen(const OLECHAR* text, uint32_t length) {
    // The limit keeps the byte count within the 32-bit prefix: 0x3FFFFFF0 characters make
    // 0x7FFFFFE0 bytes.
    if (length > 0x3FFFFFF0u) return nullptr;
    // Prefix, characters and terminator: a text of 3 characters takes 4 + 4 * 2 = 12 bytes, and
    // its prefix holds 6, since the terminator is not counted.
    auto* block = static_cast<uint32_t*>(std::malloc(sizeof(uint32_t) + (size_t(length) + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    block[0] = length * uint32_t(sizeof(OLECHAR));
    auto* s = reinterpret_cast<BSTR>(block + 1);
    if (text) std::memcpy(s, text, length * sizeof(OLECHAR));
    s[length] = 0;
    return s;
}

bool SysReAllocStringLen(BSTR* s, const OLECHAR* text, uint32_t length) {
    if (length > 0x3FFFFFF0u) return false;
    if (*s && text == *s) {
        // The string's own characters: the block is resized where the heap
        // can, and its first characters stay.
        auto* block = static_cast<uint32_t*>(
            std::realloc(BstrHeader(*s), sizeof(uint32_t) + (size_t(length) + 1) * sizeof(OLECHAR)));
        // A failed realloc leaves the old block alone, so *s is still valid.
        if (!block) return false;
        block[0] = length * uint32_t(sizeof(OLECHAR));
        *s = reinterpret_cast<BSTR>(block + 1);
        (*s)[length] = 0;
        return true;
    }
    // The new string is made before the old one is freed: a failure leaves *s untouched, and
    // `text` may point into the middle of the old string.
    BSTR fresh = SysAllocStringLen(text, length);
    if (!fresh) return false;
    SysFreeString(*s);
    *s = fresh;
    return true;
}

// The C heap reuses the memory of the strings given back: nothing gains by
// starting early, and a string longer than the text would defeat the reuse.
void StringAhead::Start(size_t) noexcept {}

Bstr StringAhead::Take() noexcept {
    job_ = nullptr;  // none is ever begun here
    length_ = 0;
    return Bstr();
}

BSTR SysAllocString(const OLECHAR* text) {
    if (!text) return nullptr;
    uint32_t n = 0;
    while (text[n]) ++n;
    return SysAllocStringLen(text, n);
}

void SysFreeString(BSTR text) {
    if (text) std::free(BstrHeader(text));
}

// The length comes from the prefix, not from a search for the terminator, so null characters
// inside the text count.
uint32_t SysStringLen(BSTR text) { return text ? *BstrHeader(text) / uint32_t(sizeof(OLECHAR)) : 0; }

void VariantInit(VARIANT* v) {
    std::memset(v, 0, sizeof(VARIANT));
    v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    // A VARIANT by reference does not own what it points at; it is only reset.
    if (!(v->vt & VT_BYREF)) {
        // The array bit is tested first because it is combined with the element type: VT_ARRAY |
        // VT_VARIANT is 0x200C and would match no case below.
        if (v->vt & VT_ARRAY) {
            if (v->parray) SafeArrayDestroy(v->parray);
        } else {
            switch (v->vt) {
            case VT_BSTR: SysFreeString(v->bstrVal); break;
            case VT_DISPATCH: if (v->pdispVal) v->pdispVal->Release(); break;
            case VT_UNKNOWN: if (v->punkVal) v->punkVal->Release(); break;
            default: break;
            }
        }
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
    if (!dest || !src) return E_INVALIDARG;
    if (dest == src) return S_OK;
    // Starts as a bitwise copy, which is enough for plain values and references; the owned kinds
    // below then get their own string, array or reference count.
    VARIANT copy = *src;
    if (!(src->vt & VT_BYREF)) {
        if (src->vt & VT_ARRAY) {
            if (src->parray && !(copy.parray = CopyArray(src->parray))) return DISP_E_BADVARTYPE;
        } else {
            switch (src->vt) {
            case VT_BSTR:
                if (src->bstrVal && !(copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal))))
                    return E_OUTOFMEMORY;
                break;
            case VT_DISPATCH: if (src->pdispVal) src->pdispVal->AddRef(); break;
            case VT_UNKNOWN: if (src->punkVal) src->punkVal->AddRef(); break;
            default: break;
            }
        }
    }
    // The destination is released only after the copy is complete. A failure above leaves it
    // unchanged, and the source may lie inside an array that the destination owns.
    VariantClear(dest);
    *dest = copy;
    return S_OK;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, int32_t lowerBound, uint32_t count) {
    if (vt != VT_VARIANT || count > (1u << 24)) return nullptr;
    auto* a = static_cast<SAFEARRAY*>(std::calloc(1, sizeof(SAFEARRAY)));
    if (!a) return nullptr;
    // Zeroed memory is a row of VT_EMPTY values. An empty array still gets room for one element,
    // so a null pointer here means only that memory ran out.
    a->pvData = std::calloc(count ? count : 1, sizeof(VARIANT));
    if (!a->pvData) {
        std::free(a);
        return nullptr;
    }
    a->cDims = 1;
    a->fFeatures = FADF_HAVEVARTYPE | FADF_VARIANT;
    a->cbElements = sizeof(VARIANT);
    a->rgsabound[0].cElements = count;
    a->rgsabound[0].lLbound = lowerBound;
    return a;
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const int32_t* index, void* element) {
    if (!array || !index || !element) return E_INVALIDARG;
    if (!IsVariantArray(array)) return DISP_E_BADVARTYPE;
    const VARIANT* from = Element(array, *index);
    if (!from) return DISP_E_BADINDEX;
    auto* to = static_cast<VARIANT*>(element);
    // The caller's element is overwritten, not cleared, so it may be uninitialized, but anything
    // it still owned would leak.
    VariantInit(to);
    return VariantCopy(to, from);
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const int32_t* index, void* element) {
    if (!array || !index || !element) return E_INVALIDARG;
    if (!IsVariantArray(array)) return DISP_E_BADVARTYPE;
    VARIANT* to = Element(array, *index);
    if (!to) return DISP_E_BADINDEX;
    // The array stores its own copy and releases the element's former value; the caller still owns
    // what it passed in.
    return VariantCopy(to, static_cast<const VARIANT*>(element));
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (!array) return S_OK;
    // A locked array is left whole, elements included.
    if (array->cLocks) return static_cast<HRESULT>(0x8002000Du);  // DISP_E_ARRAYISLOCKED
    if (IsVariantArray(array)) {
        auto* v = static_cast<VARIANT*>(array->pvData);
        for (uint32_t i = 0; i < array->rgsabound[0].cElements; ++i) VariantClear(&v[i]);
    }
    std::free(array->pvData);
    std::free(array);
    return S_OK;
}

}  // namespace px
