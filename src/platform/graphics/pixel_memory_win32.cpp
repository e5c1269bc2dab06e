// The Windows heap takes large blocks straight from the system; large pages
// would need a privilege that users do not hold.
#include <cstdlib>
#include <new>

#include "graphics/pixel_memory.h"

namespace px {

void* AllocatePixelMemory(size_t bytes) {
    void* memory = std::malloc(bytes);
    if (!memory) throw std::bad_alloc();
    return memory;
}

void FreePixelMemory(void* memory, size_t) noexcept { std::free(memory); }

void AdviseLargeBlock(void*, size_t) noexcept {}

}  // namespace px
