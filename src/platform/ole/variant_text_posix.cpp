// Portable conversion of a VARIANT to text, as the system's automation
// conversion gives it under the process's locale settings.
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "ole/ole.h"
#include "rtl/text.h"

namespace px {

namespace {

// Widens char by char, which is right only for ASCII, such as the digits, signs and separators
// produced here.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::u16string Integer(int64_t v) { return Ascii(std::to_string(v)); }
std::u16string Unsigned(uint64_t v) { return Ascii(std::to_string(v)); }

// A date counts days from 30 December 1899; the fraction is the time of day.
std::u16string DateText(double date) {
    // An infinite, NaN or out-of-range date gives the empty text, which Convert reports as having
    // no text form.
    if (!std::isfinite(date) || std::fabs(date) > 2958465.0) return {};
    double whole = std::floor(date);
    int64_t seconds = std::llround((date - whole) * 86400.0);
    // Rounding can reach a full day: 1.999999 gives 86400 seconds, which becomes day 2 at midnight
    // instead of the time 24:00:00.
    if (seconds >= 86400) { whole += 1; seconds -= 86400; }
    // Civil date from days since 1970-01-01 (Howard Hinnant's algorithm).
    int64_t z = int64_t(whole) - 25569 + 719468;
    // Division rounds toward zero, so a negative day number is shifted first to get the floor: -1
    // belongs to era -1, not 0.
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // The computed year begins in March, so January and February belong to the next calendar year.
    // For 45292.75, z is 739191, era 5, doe 8706, yoe 23 and doy 306, which gives 01.01.2024 and
    // the time 18:00:00.
    const int64_t year = yoe + era * 400 + (month <= 2);
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%02d.%02d.%04d", int(day), int(month), int(year));
    // At midnight the time is left out and the text is the date alone.
    if (seconds) {
        std::snprintf(buf + n, sizeof buf - size_t(n), " %d:%02d:%02d", int(seconds / 3600), int(seconds / 60 % 60),
                      int(seconds % 60));
    }
    return Ascii(buf);
}

// Reads the property with dispatch id 0, without arguments. Objects that answer with a further
// VT_DISPATCH are followed from depth 0 through 4, then refused, so a chain that leads back to
// itself ends.
bool DefaultValue(IDispatch* object, std::u16string& text, int depth) {
    if (!object || depth > 4) return false;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    Variant value;
    constexpr uint16_t DISPATCH_PROPERTYGET = 2;
    const GUID null{};
    if (object->Invoke(0, null, 0, DISPATCH_PROPERTYGET, &none, value.Get(), nullptr, nullptr) != S_OK) return false;
    const VARTYPE vt = value->vt;
    // `value` keeps its reference to the inner object until the recursive call returns.
    if (vt == VT_DISPATCH) return DefaultValue(value->pdispVal, text, depth + 1);
    return VariantToText(*value, text);
}

bool Convert(const VARIANT& v, std::u16string& text, int depth) {
    const bool ref = (v.vt & VT_BYREF) != 0;
    // All the pointer members share the union's storage, so this one test covers every
    // by-reference case below.
    if (ref && !v.byref) return false;
    switch (v.vt & ~VT_BYREF) {
    case VT_EMPTY: text.clear(); return !ref;
    case VT_I1: text = Integer(ref ? *v.pcVal : v.cVal); return true;
    case VT_UI1: text = Integer(ref ? *v.pbVal : v.bVal); return true;
    case VT_I2: text = Integer(ref ? *v.piVal : v.iVal); return true;
    case VT_UI2: text = Integer(ref ? *v.puiVal : v.uiVal); return true;
    case VT_I4: case VT_INT: text = Integer(ref ? *v.plVal : v.lVal); return true;
    // An unsigned 32-bit value fits in int64_t and stays positive; only VT_UI8 needs the unsigned
    // conversion.
    case VT_UI4: case VT_UINT: text = Integer(ref ? *v.pulVal : v.ulVal); return true;
    case VT_I8: text = Integer(ref ? *v.pllVal : v.llVal); return true;
    case VT_UI8: text = Unsigned(ref ? *v.pullVal : v.ullVal); return true;
    // Widening shows the digits that single precision really holds: 0.1 stored as a float becomes
    // 0.100000001490116.
    case VT_R4: text = Ascii(FloatToText(double(ref ? *v.pfltVal : v.fltVal), DecimalSeparator())); return true;
    case VT_R8: text = Ascii(FloatToText(ref ? *v.pdblVal : v.dblVal, DecimalSeparator())); return true;
    // Currency is an integer count of ten-thousandths: 12345 becomes 1.2345.
    case VT_CY: {
        const int64_t cy = (ref ? *v.pcyVal : v.cyVal).int64;
        text = Ascii(FloatToText(double(cy) / 10000.0, DecimalSeparator()));
        return true;
    }
    case VT_DATE: text = DateText(ref ? *v.pdate : v.date); return !text.empty();
    case VT_BOOL: text = (ref ? *v.pboolVal : v.boolVal) ? u"-1" : u"0"; return true;
    case VT_BSTR: {
        BSTR s = ref ? *v.pbstrVal : v.bstrVal;
        // The length is taken from the string's prefix, so embedded nulls are kept; a null BSTR
        // gives the empty text and still succeeds.
        text.assign(s ? s : u"", SysStringLen(s));
        return true;
    }
    case VT_DISPATCH: return DefaultValue(ref ? *v.ppdispVal : v.pdispVal, text, 0);
    case VT_UNKNOWN: {
        IUnknown* unknown = ref ? *v.ppunkVal : v.punkVal;
        if (!unknown) return false;
        ComPtr<IDispatch> object;
        if (unknown->QueryInterface(IDispatch::IID, object.PutVoid()) != S_OK) return false;
        return DefaultValue(object.Get(), text, 0);
    }
    // A VARIANT inside another is valid only by reference. At most four such steps are followed,
    // which also ends a reference to itself.
    case VT_VARIANT: return ref && depth < 4 && Convert(*v.pvarVal, text, depth + 1);
    // Arrays end up here too, since the array bit survives the mask above, as do VT_NULL and
    // VT_ERROR.
    default: return false;
    }
}

}  // namespace

bool VariantToText(const VARIANT& value, std::u16string& text) { return Convert(value, text, 0); }

}  // namespace px
