// Texts: UTF-8 in the sources, Windows-1251 inside the component, UTF-16 at
// the host boundary, converted with the ANSI code page of the calling thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace px {

// A component text written readably in UTF-8, in the component's
// Windows-1251 form. This is the one place where the sources' Russian texts
// become the component's own.
std::string Cp1251(std::string_view utf8);

// Conversions between code pages and UTF-16. Characters that the code page
// has no byte for become '?'. Supported code pages: 1251, 1252, 65001 (UTF-8)
// in the portable backend; every system code page in the Windows backend.
std::u16string AnsiToWide(std::string_view text, unsigned codePage);
std::string WideToAnsi(std::u16string_view text, unsigned codePage);
std::string WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);

// The ANSI code page of the calling thread (portable stand-in: a process
// setting, 1251 by default) and the locale's decimal separator (',').
unsigned AnsiCodePage();
char DecimalSeparator();
// Portable-backend settings for the host program and the tests; the Windows
// backend ignores them and reports the system's values.
void SetAnsiCodePage(unsigned codePage);
void SetDecimalSeparator(char separator);

// Thread-ANSI shorthands.
inline std::u16string AnsiToWide(std::string_view text) { return AnsiToWide(text, AnsiCodePage()); }
inline std::string WideToAnsi(std::u16string_view text) { return WideToAnsi(text, AnsiCodePage()); }

}  // namespace px
