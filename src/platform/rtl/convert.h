// The platform's strict integer and Boolean conversions of parameter texts.
// Both fail with the platform's English messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace px {

// Leading spaces, an optional sign, then decimal digits or hexadecimal digits
// after "$", "x", "X", "0x" or "0X"; nothing after the last digit; the value
// within 32 bits. Otherwise "'<text>' is not a valid integer value".
int32_t StrToInt(std::string_view text);
bool TryStrToInt(std::string_view text, int32_t& value);

// A number (locale decimal separator, optional exponent, spaces around it)
// is true when it is not zero; otherwise "True" or "False" in any case.
// Otherwise "'<text>' is not a valid boolean value".
bool StrToBool(std::string_view text, char decimalSeparator);

// The integer conversion's message for a text.
std::string InvalidIntegerMessage(std::string_view text);

}  // namespace px
