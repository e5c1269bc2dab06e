// Helpers shared by the codecs: compositing over white, and an owned growing
// output buffer that a C library's callbacks can fill without throwing. The
// decoders' new bitmaps and their rows are graphics/pixel_rows.h.
#pragma once

#include <cstdint>
#include <cstring>

#include "formats/codecs.h"
#include "graphics/pixel_rows.h"

namespace px {
namespace detail {

// (a * c + (255 - a) * 255) / 255, rounded: channel c of alpha a over white.
inline uint8_t OverWhite(uint32_t c, uint32_t a) { return uint8_t((a * c + (255 - a) * 255 + 127) / 255); }

// A growing byte buffer owned by the encoder that fills it through a C
// library's callbacks: Reserve never throws, it reports failure instead.
// What it holds is handed over whole when the encoding is done.
class OutputBuffer {
public:
    OutputBuffer() = default;
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer() { FreeScratch(data_, capacity_); }

    // Makes room for at least `more` further bytes; false when out of memory.
    bool Reserve(size_t more) {
        if (capacity_ - size_ >= more) return true;
        size_t capacity = capacity_ ? capacity_ : 65536;
        while (capacity - size_ < more) {
            if (capacity > SIZE_MAX / 2) return false;
            capacity *= 2;
        }
        auto* grown = static_cast<uint8_t*>(AllocateScratch(capacity));
        if (!grown) return false;
        if (size_) std::memcpy(grown, data_, size_);
        FreeScratch(data_, capacity_);
        data_ = grown;
        capacity_ = capacity;
        return true;
    }
    bool Append(const uint8_t* bytes, size_t count) {
        if (!count) return true;
        if (!Reserve(count)) return false;
        std::memcpy(data_ + size_, bytes, count);
        size_ += count;
        return true;
    }
    uint8_t* Data() { return data_; }
    size_t Size() const { return size_; }
    size_t Capacity() const { return capacity_; }
    void SetSize(size_t size) { size_ = size; }
    // The bytes written; the buffer is empty afterwards.
    EncodedBytes Take() {
        EncodedBytes bytes(data_, size_, capacity_);
        data_ = nullptr;
        size_ = capacity_ = 0;
        return bytes;
    }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace detail
}  // namespace px
