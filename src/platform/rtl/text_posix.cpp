// Portable code-page settings: a process-wide ANSI code page (1251 unless the
// host changes it) and decimal separator.
#include <atomic>
#include <cstdlib>

#include "rtl/codepages.h"
#include "rtl/text.h"

namespace px {

namespace {

// The process's locale, as the system would give it: PIXOLANTRA_CODE_PAGE and
// PIXOLANTRA_DECIMAL_SEPARATOR stand in for the user's regional settings
// (the host program sets them for the library it loads).
unsigned InitialCodePage() {
    const char* v = std::getenv("PIXOLANTRA_CODE_PAGE");
    const unsigned cp = v ? unsigned(std::strtoul(v, nullptr, 10)) : 0;
    return cp ? cp : 1251;
}

char InitialSeparator() {
    const char* v = std::getenv("PIXOLANTRA_DECIMAL_SEPARATOR");
    return v && v[0] ? v[0] : ',';
}

std::atomic<unsigned> gCodePage{InitialCodePage()};
std::atomic<char> gDecimalSeparator{InitialSeparator()};

}  // namespace

unsigned AnsiCodePage() { return gCodePage; }
char DecimalSeparator() { return gDecimalSeparator; }
void SetAnsiCodePage(unsigned codePage) { gCodePage = codePage; }
void SetDecimalSeparator(char separator) { gDecimalSeparator = separator; }

std::u16string AnsiToWide(std::string_view text, unsigned codePage) {
    if (codePage == 65001) return detail::Utf8ToWide(text);
    const char16_t* upper = detail::UpperHalf(codePage);
    return detail::SingleByteToWide(text, upper ? upper : detail::UpperHalf(1252));
}

std::string WideToAnsi(std::u16string_view text, unsigned codePage) {
    if (codePage == 65001) return detail::WideToUtf8(text);
    const char16_t* upper = detail::UpperHalf(codePage);
    return detail::WideToSingleByte(text, upper ? upper : detail::UpperHalf(1252));
}

}  // namespace px
