// Large pixel buffers are aligned to 2 MB and offered to the kernel's
// transparent huge pages; small ones come from malloc.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <new>

#include "memory/pixel_memory.h"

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

void* AllocateScratch(size_t bytes) noexcept { return std::malloc(bytes); }

void FreeScratch(void* memory, size_t) noexcept { std::free(memory); }

void AdviseLargeBlock(void* memory, size_t bytes) noexcept {
    if (bytes < 2 * kHugePage) return;
    // The whole 2 MB pages inside the block.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(memory) + kHugePage - 1) / kHugePage * kHugePage;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(memory) + bytes) / kHugePage * kHugePage;
    if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace px
