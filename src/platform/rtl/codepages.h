// Our own tables of the single-byte code pages that the portable backend
// knows, and UTF-8. Used by both backends for the component's fixed texts.
#pragma once

#include <string>
#include <string_view>

namespace px::detail {

// The upper half (0x80 to 0xFF) of a single-byte code page, or null.
const char16_t* UpperHalf(unsigned codePage);

std::u16string SingleByteToWide(std::string_view text, const char16_t* upper);
std::string WideToSingleByte(std::u16string_view text, const char16_t* upper);
std::u16string Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::u16string_view text);

}  // namespace px::detail
