// Large pixel buffers are aligned to 2 MB and offered to the kernel's
// transparent huge pages; small ones come from malloc.
#include <sys/mman.h>

#include <cstdlib>
#include <new>

#include "graphics/pixel_memory.h"

namespace px {

namespace {
constexpr size_t kHugePage = size_t(2) << 20;
}

void* AllocatePixelMemory(size_t bytes) {
    void* memory = nullptr;
    if (bytes >= 2 * kHugePage) {
        if (posix_memalign(&memory, kHugePage, bytes) != 0) throw std::bad_alloc();
        madvise(memory, bytes / kHugePage * kHugePage, MADV_HUGEPAGE);  // advice only: a refusal is harmless
        return memory;
    }
    memory = std::malloc(bytes);
    if (!memory) throw std::bad_alloc();
    return memory;
}

void FreePixelMemory(void* memory, size_t) noexcept { std::free(memory); }

}  // namespace px
