// A VARIANT as text, by the system's automation conversion under the user's
// regional settings: numbers in the general format with the locale's decimal
// separator (at most 15 significant digits, single precision included), a
// Boolean as "-1" or "0", an object through its default value. Floats are
// formatted by our own routine with the separator the system reports, as the
// portable backend formats them: the system's conversion keeps a point in
// the exponent form under some locales (1.5E+15 where 1.5 gives 1,5).
#include "ole/ole.h"

#include <windows.h>
#include <oleauto.h>

#include "rtl/text.h"

namespace px {

namespace {

// The value of a VT_R4 or VT_R8, also by reference and inside a VARIANT by
// reference; false for any other type. A single-precision value is widened,
// exactly, so that it takes the 15 digits of the general format as a
// double does (the system would give it 7).
bool FloatValue(const ::VARIANT* v, double& value) {
    for (int depth = 0; depth < 4 && v->vt == (::VT_VARIANT | ::VT_BYREF) && v->pvarVal; ++depth) v = v->pvarVal;
    switch (v->vt) {
    case ::VT_R4: value = double(v->fltVal); return true;
    case ::VT_R8: value = v->dblVal; return true;
    case ::VT_R4 | ::VT_BYREF: return v->pfltVal && (value = double(*v->pfltVal), true);
    case ::VT_R8 | ::VT_BYREF: return v->pdblVal && (value = *v->pdblVal, true);
    default: return false;
    }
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
    auto* in = const_cast<::VARIANT*>(reinterpret_cast<const ::VARIANT*>(&value));
    double number;
    if (FloatValue(in, number)) {
        text = AnsiToWide(FloatToText(number, DecimalSeparator()));
        return true;
    }
    ::VARIANT out;
    ::VariantInit(&out);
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
