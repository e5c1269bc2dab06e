#include "rtl/convert.h"

#include <cctype>

#include "rtl/failure.h"

namespace px {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Whether the text reads as a number, and whether that number is zero.
bool ReadsAsNumber(std::string_view t, char sep, bool& isZero) {
    size_t i = 0;
    const size_t n = t.size();
    while (i < n && t[i] == ' ') ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    bool digits = false, nonZero = false;
    while (i < n && IsDigit(t[i])) { digits = true; nonZero |= t[i] != '0'; ++i; }
    if (i < n && t[i] == sep) {
        ++i;
        while (i < n && IsDigit(t[i])) { digits = true; nonZero |= t[i] != '0'; ++i; }
    }
    if (!digits) return false;
    if (i < n && (t[i] == 'E' || t[i] == 'e')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        bool expDigits = false;
        while (i < n && IsDigit(t[i])) { expDigits = true; ++i; }
        if (!expDigits) return false;
    }
    while (i < n && t[i] == ' ') ++i;
    if (i != n) return false;
    isZero = !nonZero;
    return true;
}

}  // namespace

bool TryStrToInt(std::string_view t, int32_t& value) {
    size_t i = 0;
    const size_t n = t.size();
    while (i < n && t[i] == ' ') ++i;
    bool negative = false;
    if (i < n && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    int base = 10;
    if (i < n && t[i] == '$') {
        base = 16;
        ++i;
    } else if (i < n && (t[i] == 'x' || t[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    if (i == n) return false;
    uint64_t magnitude = 0;
    for (; i < n; ++i) {
        const int d = base == 16 ? HexValue(t[i]) : IsDigit(t[i]) ? t[i] - '0' : -1;
        if (d < 0) return false;
        magnitude = magnitude * uint64_t(base) + uint64_t(d);
        if (magnitude > 0x80000000ull) return false;
    }
    if (!negative && magnitude > 0x7FFFFFFFull) return false;
    value = negative ? int32_t(-int64_t(magnitude)) : int32_t(magnitude);
    return true;
}

std::string InvalidIntegerMessage(std::string_view text) {
    return "'" + std::string(text) + "' is not a valid integer value";
}

int32_t StrToInt(std::string_view text) {
    int32_t value = 0;
    if (!TryStrToInt(text, value)) throw Failure(InvalidIntegerMessage(text));
    return value;
}

bool StrToBool(std::string_view text, char decimalSeparator) {
    bool isZero = false;
    if (ReadsAsNumber(text, decimalSeparator, isZero)) return !isZero;
    if (EqualsIgnoreCase(text, "True")) return true;
    if (EqualsIgnoreCase(text, "False")) return false;
    throw Failure("'" + std::string(text) + "' is not a valid boolean value");
}

}  // namespace px
