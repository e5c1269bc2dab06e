// The system's code pages and regional settings: the ANSI code page is that
// of the calling thread's locale (CP_THREAD_ACP, which is the system's own
// unless the thread's locale was changed), the decimal separator the user
// locale's, and every code page the system knows converts through it.
#include "rtl/codepages.h"
#include "rtl/text.h"

#include <windows.h>

namespace px {

unsigned AnsiCodePage() {
    CPINFOEXW info;
    if (::GetCPInfoExW(CP_THREAD_ACP, 0, &info) && info.CodePage) return info.CodePage;
    return ::GetACP();
}

char DecimalSeparator() {
    char buf[8] = {};
    if (::GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, buf, sizeof buf) <= 0 || !buf[0]) return '.';
    return buf[0];
}

// The system's settings rule here; the portable backend's switches do nothing.
void SetAnsiCodePage(unsigned) {}
void SetDecimalSeparator(char) {}

std::u16string AnsiToWide(std::string_view text, unsigned codePage) {
    if (text.empty()) return {};
    const int inLength = static_cast<int>(text.size());
    const int n = ::MultiByteToWideChar(codePage, 0, text.data(), inLength, nullptr, 0);
    if (n <= 0) {
        // A code page the system does not have: read it as Windows-1252.
        return detail::SingleByteToWide(text, detail::UpperHalf(1252));
    }
    std::u16string out(static_cast<size_t>(n), u'\0');
    ::MultiByteToWideChar(codePage, 0, text.data(), inLength, reinterpret_cast<wchar_t*>(&out[0]), n);
    return out;
}

std::string WideToAnsi(std::u16string_view text, unsigned codePage) {
    if (text.empty()) return {};
    const auto* in = reinterpret_cast<const wchar_t*>(text.data());
    const int inLength = static_cast<int>(text.size());
    // A character the code page has no byte for becomes '?', never a
    // look-alike: a file name must not silently name another file.
    const DWORD flags = codePage == CP_UTF8 || codePage == CP_UTF7 ? 0 : WC_NO_BEST_FIT_CHARS;
    const int n = ::WideCharToMultiByte(codePage, flags, in, inLength, nullptr, 0, nullptr, nullptr);
    if (n <= 0) return detail::WideToSingleByte(text, detail::UpperHalf(1252));
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(codePage, flags, in, inLength, &out[0], n, nullptr, nullptr);
    return out;
}

}  // namespace px
