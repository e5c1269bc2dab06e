// A file's contents held whole: the bytes a whole read of a file gives, or
// a file decoded from Base64 text. They lie in the large blocks of pixel
// memory (a large file's storage is reused as a picture's is, and is not
// cleared before it is filled), but they are a file's bytes, not pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/pixel_memory.h"

namespace px {

class FileBytes {
public:
    FileBytes() = default;
    // `size` bytes, not cleared.
    explicit FileBytes(size_t size) : block_(size) {}
    FileBytes(FileBytes&&) noexcept = default;
    FileBytes& operator=(FileBytes&&) noexcept = default;
    FileBytes(const FileBytes&) = delete;
    FileBytes& operator=(const FileBytes&) = delete;

    uint8_t* data() { return block_.data(); }
    const uint8_t* data() const { return block_.data(); }
    size_t size() const { return block_.size(); }
    bool empty() const { return block_.empty(); }
    // Keeps the first `size` bytes (no more than there are).
    void Shrink(size_t size) { block_.Shrink(size); }

private:
    PixelBuffer block_;
};

}  // namespace px
