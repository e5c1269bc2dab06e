// Storage for the pixels of bitmaps. Large buffers go where the system can
// back them with large pages (a new 48 MB image then costs a few dozen page
// faults instead of twelve thousand) or, where users cannot have those
// (Windows), come from the last large buffers given back, kept committed.
// A new buffer is not initialised, because every bitmap writes all of its
// bytes itself.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

// The backend's allocation; fails with std::bad_alloc.
void* AllocatePixelMemory(size_t bytes);
void FreePixelMemory(void* memory, size_t bytes) noexcept;

// Offers the storage of a large block that came from elsewhere (a file's
// bytes, an encoding) to the same large pages, before it is first written.
// Advice only: it changes no byte and cannot fail.
void AdviseLargeBlock(void* memory, size_t bytes) noexcept;

// Storage for a large block that is made, filled and let go within one
// operation (an encoding on its way to a file). Where the system's heap
// gives every large block fresh pages (Windows), it comes from the pixel
// memory's kept blocks; elsewhere from the heap, which reuses its own. Null
// when out of memory, so that a C library's callback may ask for it.
void* AllocateScratch(size_t bytes) noexcept;
void FreeScratch(void* memory, size_t bytes) noexcept;

// A ceiling on the pixels of one bitmap, for tests that make memory run out:
// a bitmap that needs more fails as the system's refusal does
// (std::bad_alloc). 0, the default, sets none. Other blocks (a file's bytes,
// an encoding) are not held to it.
void SetPixelAllocationCeiling(size_t bytes);
bool AbovePixelAllocationCeiling(size_t bytes);

// An owned, uninitialised block of pixel bytes.
class PixelBuffer {
public:
    PixelBuffer() = default;
    explicit PixelBuffer(size_t bytes);
    PixelBuffer(const PixelBuffer& other);
    PixelBuffer& operator=(const PixelBuffer& other);
    PixelBuffer(PixelBuffer&& other) noexcept { swap(other); }
    PixelBuffer& operator=(PixelBuffer&& other) noexcept {
        PixelBuffer(static_cast<PixelBuffer&&>(other)).swap(*this);
        return *this;
    }
    ~PixelBuffer() { FreePixelMemory(data_, capacity_); }

    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    void swap(PixelBuffer& other) noexcept;
    // Keeps the first `bytes` bytes (no more than the size); gives the memory
    // back when far less of it is in use.
    void Shrink(size_t bytes);

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace px
