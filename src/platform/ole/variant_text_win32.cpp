// A VARIANT as text, by the system's automation conversion under the user's
// regional settings: numbers in the general format with the locale's decimal
// separator, a Boolean as "-1" or "0", an object through its default value.
#include "ole/ole.h"

#include <windows.h>
#include <oleauto.h>

namespace px {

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
    auto* in = reinterpret_cast<::VARIANT*>(const_cast<VARIANT*>(&value));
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
