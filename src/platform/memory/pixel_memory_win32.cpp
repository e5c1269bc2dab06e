// Large pixel buffers come straight from VirtualAlloc, and the last ones
// given back stay committed for the next: an operation gives back its source
// right after making its result of about the same size, and every fresh page
// costs a page fault (twelve thousand for a 48 MB picture), more than most
// operations spend on the pixels themselves. Large pages would need a
// privilege that users do not hold. Small buffers come from the heap.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "memory/pixel_memory.h"

namespace px {

namespace {

// From a megabyte on: a photograph's file is a few megabytes, and its
// encodings too.
constexpr size_t kLarge = size_t(1) << 20;
// What may stay committed between bitmaps: four blocks (a picture, its
// result, a file's bytes, an encoding), 160 MB in all.
constexpr size_t kKeptBlocks = 4;
constexpr size_t kKeptBytes = size_t(160) << 20;
// A large block starts with its size; the pixels follow at a cache line.
constexpr size_t kHeader = 64;

void* Commit(size_t size) { return ::VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void Release(void* block) { ::VirtualFree(block, 0, MEM_RELEASE); }

// The lock of the kept blocks: a word that XP has too (its slim reader-writer
// lock came with Vista), needing no set-up that could fail and nothing to
// delete when the library goes (a critical section would need both, and a
// bitmap freed after that still takes the lock). It is held for a few list
// steps and at most one VirtualAlloc, almost always by one thread: a waiter
// yields its time slice, then sleeps.
class SpinLock {
public:
    void Lock() noexcept {
        for (unsigned tries = 0; held_.exchange(true, std::memory_order_acquire); ++tries) {
            if (tries < 16) ::SwitchToThread();
            else ::Sleep(1);
        }
    }
    void Unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

// Kept blocks, oldest first. Given back when the library is unloaded; a
// bitmap that outlives that (a static one) gives its block straight back.
struct Kept {
    void* blocks[kKeptBlocks] = {};
    size_t sizes[kKeptBlocks] = {};
    size_t count = 0, total = 0;
    bool closed = false;
    SpinLock lock;

    ~Kept() {
        lock.Lock();
        while (count) Release(Take(0));
        closed = true;
        lock.Unlock();
    }

    void* Take(size_t i) {
        void* block = blocks[i];
        total -= sizes[i];
        for (--count; i < count; ++i) blocks[i] = blocks[i + 1], sizes[i] = sizes[i + 1];
        return block;
    }
};

Kept& kept() {
    static Kept k;
    return k;
}

class Locked {
public:
    explicit Locked(SpinLock& lock) : lock_(lock) { lock_.Lock(); }
    ~Locked() { lock_.Unlock(); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    SpinLock& lock_;
};

}  // namespace

void* AllocatePixelMemory(size_t bytes) {
    if (bytes < kLarge) {
        void* memory = std::malloc(bytes);
        if (!memory) throw std::bad_alloc();
        return memory;
    }
    if (bytes > SIZE_MAX - kHeader) throw std::bad_alloc();
    const size_t size = bytes + kHeader;
    Kept& k = kept();
    void* block = nullptr;
    {
        // The smallest kept block that holds the request without wasting
        // more than the request's size.
        const Locked guard(k.lock);
        size_t best = k.count;
        for (size_t i = 0; i < k.count; ++i)
            if (k.sizes[i] >= size && k.sizes[i] / 2 <= size && (best == k.count || k.sizes[i] < k.sizes[best]))
                best = i;
        if (best != k.count) return static_cast<char*>(k.Take(best)) + kHeader;
        block = Commit(size);
        // The address space may be held by kept blocks.
        while (!block && k.count) {
            Release(k.Take(0));
            block = Commit(size);
        }
    }
    if (!block) throw std::bad_alloc();
    *static_cast<size_t*>(block) = size;
    return static_cast<char*>(block) + kHeader;
}

void FreePixelMemory(void* memory, size_t bytes) noexcept {
    if (!memory) return;
    if (bytes < kLarge) {
        std::free(memory);
        return;
    }
    void* block = static_cast<char*>(memory) - kHeader;
    const size_t size = *static_cast<size_t*>(block);
    if (size > kKeptBytes) {
        Release(block);
        return;
    }
    Kept& k = kept();
    const Locked guard(k.lock);
    if (k.closed) {
        Release(block);
        return;
    }
    while (k.count == kKeptBlocks || k.total + size > kKeptBytes) Release(k.Take(0));
    k.blocks[k.count] = block, k.sizes[k.count] = size;
    ++k.count, k.total += size;
}

void* AllocateScratch(size_t bytes) noexcept {
    try {
        return AllocatePixelMemory(bytes);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void FreeScratch(void* memory, size_t bytes) noexcept { FreePixelMemory(memory, bytes); }

void AdviseLargeBlock(void*, size_t) noexcept {}

}  // namespace px
