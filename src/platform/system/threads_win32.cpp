// Threads of the C run-time library (msvcrt's _beginthreadex, in every
// Windows the DLL runs on), each waited for and its handle closed by
// JoinThread; the processors of the process's affinity mask.
#include <windows.h>
#include <process.h>

#include <new>

#include "system/threads.h"

namespace px {

unsigned ProcessorCount() {
    DWORD_PTR process = 0, system = 0;
    unsigned n = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system))
        for (; process; process &= process - 1) ++n;
    if (n == 0) {
        SYSTEM_INFO info;
        ::GetSystemInfo(&info);
        n = unsigned(info.dwNumberOfProcessors);
    }
    return n ? n : 1;
}

namespace detail {

namespace {

// The stack each thread reserves: the work items are loops over buffers of
// their own, and a small reservation keeps the address space of the host's
// 32-bit process free.
constexpr unsigned kStackReserve = 256 * 1024;

struct Start {
    void (*entry)(void*);
    void* argument;
};

unsigned __stdcall Trampoline(void* start) {
    const Start s = *static_cast<Start*>(start);
    delete static_cast<Start*>(start);
    s.entry(s.argument);
    return 0;
}

}  // namespace

StartedThread* StartThread(void (*entry)(void*), void* argument) noexcept {
    Start* start = new (std::nothrow) Start{entry, argument};
    if (!start) return nullptr;
    const uintptr_t handle =
        _beginthreadex(nullptr, kStackReserve, Trampoline, start, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (handle == 0) {
        delete start;
        return nullptr;
    }
    return reinterpret_cast<StartedThread*>(handle);
}

void JoinThread(StartedThread* thread) noexcept {
    const HANDLE handle = reinterpret_cast<HANDLE>(thread);
    ::WaitForSingleObject(handle, INFINITE);
    ::CloseHandle(handle);
}

}  // namespace detail

}  // namespace px
