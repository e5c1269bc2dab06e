// The functions that Windows has only from Vista on: found at run time, with
// their fallbacks. scripts/test-win32.sh runs every test a second time with
// PIXOLANTRA_TEST_HIDE_VISTA=1, the lookups failing as they fail on XP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "ole/ole.h"
#include "system/runtime_linking_win32.h"

namespace {

bool VistaHidden() {
    const char* v = std::getenv("PIXOLANTRA_TEST_HIDE_VISTA");
    return v && std::strcmp(v, "1") == 0;
}

TEST(RunTimeLinking, FoundExactlyWhereTheSystemHasThemAndTheSeamDoesNotHideThem) {
    const bool hidden = VistaHidden();
    EXPECT_EQ(px::detail::PoolWork() == nullptr, hidden);
    EXPECT_EQ(px::detail::KernelCallLinkedAtRunTime("GetTickCount64") == nullptr, hidden);
    EXPECT_EQ(px::detail::KernelCallLinkedAtRunTime("AcquireSRWLockExclusive") == nullptr, hidden);
    EXPECT_EQ(px::detail::KernelCallLinkedAtRunTime("NoSuchFunctionAnywhere"), nullptr);

    // Without the pool the string is not begun ahead; with it, it is.
    px::StringAhead ahead;
    ahead.Start(100000);
    EXPECT_EQ(ahead.Length(), hidden ? 0u : 100000u);
    const px::Bstr made = ahead.Take();
    EXPECT_EQ(made.Get() ? px::SysStringLen(made.Get()) : 0u, hidden ? 0u : 100000u);
}

// The 64-bit count of either source agrees with the system's 32-bit one.
TEST(RunTimeLinking, TickCount64FollowsTheSystemsCount) {
    const DWORD before = ::GetTickCount();
    const ULONGLONG count = px::detail::TickCount64();
    const DWORD after = ::GetTickCount();
    EXPECT_LE(DWORD(count) - before, after - before);
    EXPECT_LT(count, ULONGLONG(1) << 40);  // carried from 0, not from noise
}

TEST(RunTimeLinking, The32BitCountCarriedOnAcrossItsWrap) {
    struct Case {
        uint64_t last;
        uint32_t now;
        uint64_t result, lastAfter;
    } const cases[] = {
        {px::detail::kNoTickCountYet, 0xFFFFFFF0u, 0xFFFFFFF0u, 0xFFFFFFF0u},  // the first, just before a wrap
        {px::detail::kNoTickCountYet, 0, 0, 0},
        {0, 5, 5, 5},
        {5, 5, 5, 5},
        {0xFFFFFFF0u, 0x10, 0x100000010u, 0x100000010u},                        // across the wrap
        {0x100000010u, 0x05, 0x100000005u, 0x100000010u},                       // read earlier, here later
        {0x100000005u, 0xFFFFFFF0u, 0xFFFFFFF0u, 0x100000005u},                 // the same, across the wrap
        {0x300000000u + 70000, 0, 0x400000000u, 0x400000000u},                  // more than a minute on
        {1000, 1000 + 0xF0000000u, 1000 + 0xF0000000u, 1000 + 0xF0000000u},     // 46 days unread
    };
    for (const Case& c : cases) {
        std::atomic<uint64_t> last{c.last};
        EXPECT_EQ(px::detail::CarryTickCount(last, c.now), c.result) << std::hex << c.last << " " << c.now;
        EXPECT_EQ(last.load(), c.lastAfter) << std::hex << c.last << " " << c.now;
    }
}

}  // namespace
