// Run-time linking of the functions that Windows has only from Vista on: the
// library and its programs import nothing newer than XP SP3, and where a
// function is missing the code that wanted it takes its fallback.
//
// Test seam: with the environment variable PIXOLANTRA_TEST_HIDE_VISTA set to
// 1 when a process first asks, every lookup here fails as it fails on XP, so
// that the tests run the XP paths under a newer system. What it hides is pool
// work that only goes faster (a background flush, a string begun ahead), the
// 64-bit tick count, which has a fallback of the same value, and the final
// name of a file reached through links, which files on XP do not have (file
// links came with Vista; under the seam a save replaces a link itself). Set
// by no one but the tests.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

namespace px {
namespace detail {

// The address of a function of kernel32, or nullptr where the system has no
// such function (or the seam hides it).
FARPROC KernelCallLinkedAtRunTime(const char* name) noexcept;

// The system's thread-pool work (Vista and later), as four calls.
struct PoolWorkCalls {
    PTP_WORK(WINAPI* create)(PTP_WORK_CALLBACK, void*, PTP_CALLBACK_ENVIRON);
    void(WINAPI* submit)(PTP_WORK);
    void(WINAPI* wait)(PTP_WORK, BOOL cancelPending);
    void(WINAPI* close)(PTP_WORK);
};

// The pool's calls, or nullptr where the system has no thread pool: then
// pool work is simply not made.
const PoolWorkCalls* PoolWork() noexcept;

// GetTickCount64 where the system has it; elsewhere the 32-bit count, which
// wraps every 49.7 days, carried on in 64 bits. Every binary that links the
// threads library (which imports GetTickCount64) gets this in its place
// (import_overrides_win32.cpp).
ULONGLONG WINAPI TickCount64() noexcept;

// The carrying: `last` holds the 64-bit count seen last; `now` is the 32-bit
// count read since. A count up to a minute behind the last one is a thread
// that read it earlier and got here later (the result is just as far
// behind); anything else is time gone on, across a wrap if `now` is smaller.
// Right as long as the count is read at least once every 49 days. `last`
// starts as kNoTickCountYet: the first count read is taken as it is.
constexpr uint64_t kNoTickCountYet = ~uint64_t(0);
uint64_t CarryTickCount(std::atomic<uint64_t>& last, uint32_t now) noexcept;

}  // namespace detail
}  // namespace px
