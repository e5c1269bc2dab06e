#include "memory/pixel_memory.h"

#include <cstring>
#include <new>
#include <utility>

namespace px {

namespace {
size_t gCeiling = 0;
}

void SetPixelAllocationCeiling(size_t bytes) { gCeiling = bytes; }

bool AbovePixelAllocationCeiling(size_t bytes) { return gCeiling && bytes > gCeiling; }

PixelBuffer::PixelBuffer(size_t bytes) {
    if (!bytes) return;
    data_ = static_cast<uint8_t*>(AllocatePixelMemory(bytes));
    size_ = capacity_ = bytes;
}

PixelBuffer::PixelBuffer(const PixelBuffer& other) : PixelBuffer(other.size_) {
    if (size_) std::memcpy(data_, other.data_, size_);
}

PixelBuffer& PixelBuffer::operator=(const PixelBuffer& other) {
    if (this != &other) PixelBuffer(other).swap(*this);
    return *this;
}

void PixelBuffer::swap(PixelBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
}

void PixelBuffer::Shrink(size_t bytes) {
    if (bytes >= size_) return;
    if (bytes < capacity_ / 4) {
        PixelBuffer smaller(bytes);
        if (bytes) std::memcpy(smaller.data_, data_, bytes);
        smaller.swap(*this);
        return;
    }
    size_ = bytes;
}

}  // namespace px
