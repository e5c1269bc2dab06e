// The heap meter over glibc (or AddressSanitizer's allocator); see the header.
#include "heap_meter.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <malloc.h>

#if defined(__SANITIZE_ADDRESS__)
#define PX_METER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PX_METER_ASAN 1
#endif
#endif

#ifdef PX_METER_ASAN
// The sanitizer runtime's allocator interface (sanitizer/allocator_interface.h,
// which not every compiler installs).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));
size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace {

std::atomic<int> gArmed{0};
std::atomic<long long> gHeld{0}, gPeak{0};

void Took(size_t bytes) {
    if (!gArmed.load(std::memory_order_relaxed)) return;
    const long long held = gHeld.fetch_add((long long)bytes, std::memory_order_relaxed) + (long long)bytes;
    long long peak = gPeak.load(std::memory_order_relaxed);
    while (held > peak && !gPeak.compare_exchange_weak(peak, held, std::memory_order_relaxed)) {
    }
}

void Gave(size_t bytes) {
    if (gArmed.load(std::memory_order_relaxed)) gHeld.fetch_sub((long long)bytes, std::memory_order_relaxed);
}

}  // namespace

#ifdef PX_METER_ASAN

namespace {

void OnMalloc(const volatile void*, size_t size) { Took(size); }
void OnFree(const volatile void* p) {
    if (p) Gave(__sanitizer_get_allocated_size(const_cast<const void*>(p)));
}

const int gInstalled = __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);

}  // namespace

#else

// The malloc family of this program, over glibc's own entry points; calls
// from the shared C libraries (libpng, libjpeg, giflib, cairo) land here too.
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

static void* Noted(void* p) {
    if (p) Took(malloc_usable_size(p));
    return p;
}

void* malloc(size_t n) { return Noted(__libc_malloc(n)); }
void* calloc(size_t n, size_t size) { return Noted(__libc_calloc(n, size)); }
void free(void* p) {
    if (p) Gave(malloc_usable_size(p));
    __libc_free(p);
}
void* realloc(void* p, size_t n) {
    const size_t before = p ? malloc_usable_size(p) : 0;
    void* q = __libc_realloc(p, n);
    if (q || n == 0) {
        Gave(before);
        if (q) Took(malloc_usable_size(q));
    }
    return q;
}
void* memalign(size_t alignment, size_t n) { return Noted(__libc_memalign(alignment, n)); }
void* aligned_alloc(size_t alignment, size_t n) { return Noted(__libc_memalign(alignment, n)); }
int posix_memalign(void** out, size_t alignment, size_t n) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1))) return EINVAL;
    void* p = __libc_memalign(alignment, n);
    if (!p) return ENOMEM;
    *out = Noted(p);
    return 0;
}
void* valloc(size_t n) { return Noted(__libc_memalign(4096, n)); }
void* pvalloc(size_t n) { return Noted(__libc_memalign(4096, (n + 4095) / 4096 * 4096)); }
}

#endif

namespace pxtest {

bool HeapMeter::Available() { return true; }

HeapMeter::HeapMeter() {
    gHeld = 0;
    gPeak = 0;
    gArmed = 1;
}

HeapMeter::~HeapMeter() { gArmed = 0; }

size_t HeapMeter::Peak() const { return size_t(gPeak.load() < 0 ? 0 : gPeak.load()); }

}  // namespace pxtest
