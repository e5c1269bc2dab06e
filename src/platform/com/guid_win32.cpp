// GUIDs from the system: CoCreateGuid, and the text form StringFromCLSID
// gives, made 8-bit (the form holds ASCII characters only).
#include <cstring>

#include "com/guid.h"
#include "rtl/failure.h"
#include "rtl/text.h"

#include <windows.h>
#include <objbase.h>

namespace px {

namespace {

// The system's text for the failure, in the thread's ANSI code page.
[[noreturn]] void Fail(HRESULT hr) {
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, DWORD(hr), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text && length
                              ? WideToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(text), length))
                              : std::string("Cannot create a GUID.");
    if (text) LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
    throw Failure(message);
}

::GUID NewSystemGuid() {
    ::GUID g;
    const HRESULT hr = CoCreateGuid(&g);
    if (FAILED(hr)) Fail(hr);
    return g;
}

}  // namespace

px::GUID CreateGuid() {
    const ::GUID g = NewSystemGuid();
    px::GUID result;
    static_assert(sizeof result == sizeof g, "the same layout");
    std::memcpy(&result, &g, sizeof result);
    return result;
}

std::string CreateGuidText() {
    const ::GUID g = NewSystemGuid();
    LPOLESTR wide = nullptr;
    const HRESULT hr = StringFromCLSID(g, &wide);
    if (FAILED(hr)) Fail(hr);
    std::string text;
    for (const wchar_t* c = wide; *c; ++c) text += char(*c);
    CoTaskMemFree(wide);
    return text;
}

}  // namespace px
