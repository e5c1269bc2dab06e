// Backend-independent text helpers.
#include "rtl/codepages.h"
#include "rtl/text.h"

namespace px {

std::string Cp1251(std::string_view utf8) {
    return detail::WideToSingleByte(detail::Utf8ToWide(utf8), detail::UpperHalf(1251));
}

std::string WideToUtf8(std::u16string_view text) { return detail::WideToUtf8(text); }
std::u16string Utf8ToWide(std::string_view text) { return detail::Utf8ToWide(text); }

}  // namespace px
