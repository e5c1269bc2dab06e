#include "system/runtime_linking_win32.h"

#include <atomic>

namespace px {
namespace detail {

namespace {

// Read once, without a guarded static: the tick count's shim asks from
// inside the threads library. 0: not read yet, 1: shown, 2: hidden.
std::atomic<int> gHidden{0};

bool Hidden() noexcept {
    int state = gHidden.load(std::memory_order_acquire);
    if (state == 0) {
        char value[4];
        const DWORD n = ::GetEnvironmentVariableA("PIXOLANTRA_TEST_HIDE_VISTA", value, sizeof value);
        state = n == 1 && value[0] == '1' ? 2 : 1;
        gHidden.store(state, std::memory_order_release);
    }
    return state == 2;
}

template <typename F>
void Find(F& f, const char* name) noexcept {
    f = reinterpret_cast<F>(reinterpret_cast<void*>(KernelCallLinkedAtRunTime(name)));
}

}  // namespace

FARPROC KernelCallLinkedAtRunTime(const char* name) noexcept {
    if (Hidden()) return nullptr;
    const HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel ? ::GetProcAddress(kernel, name) : nullptr;
}

const PoolWorkCalls* PoolWork() noexcept {
    static const PoolWorkCalls* const calls = []() noexcept -> const PoolWorkCalls* {
        static PoolWorkCalls found;
        Find(found.create, "CreateThreadpoolWork");
        Find(found.submit, "SubmitThreadpoolWork");
        Find(found.wait, "WaitForThreadpoolWorkCallbacks");
        Find(found.close, "CloseThreadpoolWork");
        return found.create && found.submit && found.wait && found.close ? &found : nullptr;
    }();
    return calls;
}

uint64_t CarryTickCount(std::atomic<uint64_t>& last, uint32_t now) noexcept {
    constexpr uint32_t kLate = 60 * 1000;
    uint64_t seen = last.load();
    for (;;) {
        if (seen == kNoTickCountYet) {
            if (last.compare_exchange_weak(seen, now)) return now;
            continue;
        }
        const uint32_t behind = uint32_t(seen) - now;
        if (behind < kLate) return seen - behind;
        const uint64_t later = seen + uint32_t(now - uint32_t(seen));
        if (last.compare_exchange_weak(seen, later)) return later;
    }
}

ULONGLONG WINAPI TickCount64() noexcept {
    using Fn = ULONGLONG(WINAPI*)();
    // 0: not looked up yet; 1: the system has none.
    static std::atomic<uintptr_t> found{0};
    static std::atomic<uint64_t> last{kNoTickCountYet};
    uintptr_t f = found.load(std::memory_order_acquire);
    if (f == 0) {
        const FARPROC p = KernelCallLinkedAtRunTime("GetTickCount64");
        f = p ? reinterpret_cast<uintptr_t>(p) : 1;
        found.store(f, std::memory_order_release);
    }
    if (f != 1) return reinterpret_cast<Fn>(f)();
    return CarryTickCount(last, ::GetTickCount());
}

}  // namespace detail
}  // namespace px
