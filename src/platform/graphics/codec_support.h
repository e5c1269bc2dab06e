// Helpers shared by the codecs: compositing over white, and an owned growing
// output buffer that a C library's callbacks can fill without throwing. The
// decoders' new bitmaps and their rows are graphics/pixel_rows.h.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "graphics/pixel_memory.h"
#include "graphics/pixel_rows.h"

namespace px {
namespace detail {

// (a * c + (255 - a) * 255) / 255, rounded: channel c of alpha a over white.
inline uint8_t OverWhite(uint32_t c, uint32_t a) { return uint8_t((a * c + (255 - a) * 255 + 127) / 255); }

// A growing byte buffer owned by the encoder that fills it through a C
// library's callbacks: Reserve never throws, it reports failure instead. It
// lives in the pixel memory, as large as an encoding of a whole picture
// may be, and is handed over whole when the encoding is done.
class OutputBuffer {
public:
    // Makes room for at least `more` further bytes; false when out of memory.
    bool Reserve(size_t more) {
        if (Capacity() - size_ >= more) return true;
        size_t capacity = Capacity() ? Capacity() : 65536;
        while (capacity - size_ < more) {
            if (capacity > SIZE_MAX / 2) return false;
            capacity *= 2;
        }
        try {
            PixelBuffer grown(capacity);
            if (size_) std::memcpy(grown.data(), bytes_.data(), size_);
            bytes_.swap(grown);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }
    bool Append(const uint8_t* bytes, size_t count) {
        if (!count) return true;
        if (!Reserve(count)) return false;
        std::memcpy(bytes_.data() + size_, bytes, count);
        size_ += count;
        return true;
    }
    uint8_t* Data() { return bytes_.data(); }
    size_t Size() const { return size_; }
    size_t Capacity() const { return bytes_.size(); }
    void SetSize(size_t size) { size_ = size; }
    // The bytes written, as a buffer of their size.
    PixelBuffer Take() {
        bytes_.Shrink(size_);
        size_ = 0;
        return std::move(bytes_);
    }

private:
    PixelBuffer bytes_;
    size_t size_ = 0;
};

}  // namespace detail
}  // namespace px
