// A VARIANT as text, by the system's automation conversion under the user's
// regional settings: numbers in the general format with the locale's decimal
// separator (at most 15 significant digits, single precision included), a
// Boolean as "-1" or "0", an object through its default value.
#include "ole/ole.h"

#include <windows.h>
#include <oleauto.h>

namespace px {

namespace {

// The system converts a single-precision value with 7 significant digits; a
// double gets 15. A VT_R4 (also by reference, and inside a VARIANT by
// reference) is widened to VT_R8 first, which is exact, so that both take
// the 15 digits of the general format.
const ::VARIANT* WidenedSingle(const ::VARIANT* value, ::VARIANT& wide) {
    const ::VARIANT* v = value;
    for (int depth = 0; depth < 4 && v->vt == (::VT_VARIANT | ::VT_BYREF) && v->pvarVal; ++depth) v = v->pvarVal;
    if (v->vt == ::VT_R4) {
        wide.dblVal = double(v->fltVal);
    } else if (v->vt == (::VT_R4 | ::VT_BYREF) && v->pfltVal) {
        wide.dblVal = double(*v->pfltVal);
    } else {
        return value;
    }
    wide.vt = ::VT_R8;
    return &wide;
}

}  // namespace

bool VariantToText(const VARIANT& value, std::u16string& text) {
    // Empty is the empty text; a null has no text form (the system would
    // refuse it too, but the rule is ours and stays explicit).
    if (value.vt == VT_EMPTY) {
        text.clear();
        return true;
    }
    if ((value.vt & ~VT_BYREF) == VT_NULL) return false;
    ::VARIANT out;
    ::VariantInit(&out);
    ::VARIANT wide;
    ::VariantInit(&wide);
    auto* in = const_cast<::VARIANT*>(WidenedSingle(reinterpret_cast<const ::VARIANT*>(&value), wide));
    const ::HRESULT hr = ::VariantChangeTypeEx(&out, in, LOCALE_USER_DEFAULT, 0, ::VT_BSTR);
    const bool ok = SUCCEEDED(hr) && out.vt == ::VT_BSTR;
    if (ok) {
        const wchar_t* s = out.bstrVal ? out.bstrVal : L"";
        text.assign(reinterpret_cast<const char16_t*>(s), ::SysStringLen(out.bstrVal));
    }
    ::VariantClear(&out);
    return ok;
}

}  // namespace px
