// The threads library of the C++ runtime imports GetTickCount64, which XP
// lacks: the loader would refuse every binary that links it. This defines
// the import's pointer itself, aimed at our own function, so that the
// linker takes it from here and the binary does not import the function.
// Linked as an object of each binary (not from the platform archive), so
// that it is there before the threads library asks for it.
#include "system/later_calls_win32.h"

extern "C" {
// The import-table slot of `ULONGLONG WINAPI GetTickCount64(void)`.
extern ULONGLONG(WINAPI* const px_imp_GetTickCount64)() __asm__("__imp__GetTickCount64@0");
ULONGLONG(WINAPI* const px_imp_GetTickCount64)() = &px::detail::TickCount64;
}
