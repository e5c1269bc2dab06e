// Import overrides: two imports that each binary fills itself, ahead of the system's
// import libraries: the linker takes a symbol from the first object that
// defines it, so the binary's code, the C++ runtime and its start-up code all
// call these instead of the system functions. Linked as objects of each
// binary (px_binary_objects in CMake), not from the platform archive, so that
// they are there before anything asks for them.
#include "system/runtime_linking_win32.h"

namespace {

// GCC's start-up code in a DLL (crtbegin) asks GetModuleHandleA whether the
// process already holds the shared GCC runtime, and if so registers the
// DLL's unwind tables there instead of with the unwinder linked into the
// DLL, which then knows none of our frames: the first C++ exception thrown
// inside ends the process in std::terminate. Another add-in built with MinGW
// may well have loaded that runtime. Here that one question is answered
// "not loaded", so our tables always go to our own unwinder, as they do
// when nothing else is loaded; every other name goes to GetModuleHandleW.
HMODULE WINAPI ModuleHandleA(LPCSTR name) {
    if (!name) return ::GetModuleHandleW(nullptr);
    if (::lstrcmpiA(name, "libgcc_s_dw2-1.dll") == 0) return nullptr;
    wchar_t wide[MAX_PATH];
    if (!::MultiByteToWideChar(CP_ACP, 0, name, -1, wide, MAX_PATH)) {
        ::SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return ::GetModuleHandleW(wide);
}

}  // namespace

extern "C" {

// `HMODULE WINAPI GetModuleHandleA(LPCSTR)`.
extern HMODULE(WINAPI* const px_imp_GetModuleHandleA)(LPCSTR) __asm__("__imp__GetModuleHandleA@4");
HMODULE(WINAPI* const px_imp_GetModuleHandleA)(LPCSTR) = &ModuleHandleA;

// `ULONGLONG WINAPI GetTickCount64(void)`, which the C++ runtime's threads
// library imports and XP lacks (the loader would refuse the binary): the
// system's where it has one, else the 32-bit count carried on.
extern ULONGLONG(WINAPI* const px_imp_GetTickCount64)() __asm__("__imp__GetTickCount64@0");
ULONGLONG(WINAPI* const px_imp_GetTickCount64)() = &px::detail::TickCount64;

}
