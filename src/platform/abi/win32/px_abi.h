// Calling convention and export attributes of the 32-bit Windows build:
// COM interface methods and the library's entry points use stdcall.
#pragma once

#define PX_STDCALL __attribute__((stdcall))
#define PX_EXPORT extern "C"
