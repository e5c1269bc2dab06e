// The temporary folder as the system reports it (GetTempPathW), with its
// closing backslash, as 8-bit text in the calling thread's ANSI code page.
// A folder that this code page cannot name (a user name in another script)
// is given in its short form, which the code page can hold where the volume
// keeps short names.
#include <vector>

#include "rtl/text.h"
#include "system/tempdir.h"

#include <windows.h>

namespace px {

namespace {

// A wide-text answer of the system: the call is asked once with room for
// 1023 characters and, when the answer is longer, again with the size the
// system names. Empty when it fails.
template <typename Call>
std::wstring Asked(Call call) {
    wchar_t buffer[1024];
    DWORD length = call(buffer, DWORD(sizeof buffer / sizeof buffer[0]));
    if (length == 0) return std::wstring();
    if (length < sizeof buffer / sizeof buffer[0]) return std::wstring(buffer, length);
    std::vector<wchar_t> large(length + 1);
    length = call(large.data(), DWORD(large.size()));
    if (length == 0 || length >= large.size()) return std::wstring();
    return std::wstring(large.data(), length);
}

std::u16string Utf16(const std::wstring& w) { return std::u16string(w.begin(), w.end()); }

}  // namespace

std::string TempFolder() {
    const std::wstring folder = Asked([](wchar_t* b, DWORD n) { return ::GetTempPathW(n, b); });
    std::string text = WideToAnsi(Utf16(folder));
    if (AnsiToWide(text) == Utf16(folder)) return text;
    const std::wstring shortForm =
        Asked([&folder](wchar_t* b, DWORD n) { return ::GetShortPathNameW(folder.c_str(), b, n); });
    if (!shortForm.empty() && AnsiToWide(WideToAnsi(Utf16(shortForm))) == Utf16(shortForm))
        return WideToAnsi(Utf16(shortForm));
    return text;
}

}  // namespace px
