// Row helpers shared by the decoders: the direct pixel format that pictures
// of the screen's colour format get, a writer of 32-bit rows into such a
// bitmap, compositing over white, and an owned growing output buffer that a C
// library's callbacks can fill without throwing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "graphics/bitmap.h"

namespace px {
namespace detail {

// A white bitmap "in the screen's colour format", with the screen's colour
// masks when that is 16 bits. A palette screen (8 bits or fewer) has no
// colour format a decoder could fill without choosing colours; such screens
// get 32-bit pictures.
inline Bitmap NewScreenBitmap(int32_t width, int32_t height) {
    const PixelFormat screen = ScreenPixelFormat();
    Bitmap image(width, height, BitsPerPixel(screen) >= 16 ? screen : PixelFormat::Bits32);
    if (image.Format() == PixelFormat::Bits16) image.Masks() = ScreenColorMasks();
    return image;
}

// (a * c + (255 - a) * 255) / 255, rounded: channel c of alpha a over white.
inline uint8_t OverWhite(uint32_t c, uint32_t a) { return uint8_t((a * c + (255 - a) * 255 + 127) / 255); }

// Writes rows of 32-bit B, G, R, X pixels into a bitmap of 16, 24 or 32 bits
// per pixel (32-bit bitmaps of B, G, R, X bytes, as NewScreenBitmap makes
// them). The format is chosen once, at construction.
class DirectRowWriter {
public:
    explicit DirectRowWriter(const Bitmap& target) : format_(target.Format()), bgrx_(target.IsBgrx()) {
        if (format_ == PixelFormat::Bits16) {
            const ColorMasks& m = target.Masks();
            channels_[0] = Channel(m.blue), channels_[1] = Channel(m.green), channels_[2] = Channel(m.red);
        }
    }

    // True when rows of the target can be filled as 32-bit pixels directly.
    bool Native() const { return format_ == PixelFormat::Bits32 && bgrx_; }

    void Write(uint8_t* row, const uint32_t* pixels, int32_t count) const {
        switch (format_) {
        case PixelFormat::Bits32:
            if (reinterpret_cast<const uint8_t*>(pixels) != row) std::memcpy(row, pixels, size_t(count) * 4);
            break;
        case PixelFormat::Bits24:
            for (int32_t x = 0; x < count; ++x, row += 3) {
                const uint32_t p = pixels[x];
                row[0] = uint8_t(p), row[1] = uint8_t(p >> 8), row[2] = uint8_t(p >> 16);
            }
            break;
        case PixelFormat::Bits16:
            for (int32_t x = 0; x < count; ++x, row += 2) {
                const uint32_t p = pixels[x];
                const uint32_t v = channels_[0].Put(uint8_t(p)) | channels_[1].Put(uint8_t(p >> 8)) |
                                   channels_[2].Put(uint8_t(p >> 16));
                row[0] = uint8_t(v), row[1] = uint8_t(v >> 8);
            }
            break;
        default:  // palette formats are never the target of a direct writer
            break;
        }
    }

private:
    struct Channel {
        uint32_t mask = 0, max = 0;
        int shift = 0;
        Channel() = default;
        explicit Channel(uint32_t m) : mask(m) {
            if (!m) return;
            while (!(m & 1)) m >>= 1, ++shift;
            max = m;
        }
        uint32_t Put(uint8_t c) const {
            return max ? uint32_t((uint64_t(c) * max + 127) / 255) << shift & mask : 0;
        }
    };
    PixelFormat format_;
    bool bgrx_;
    Channel channels_[3];
};

// A growing byte buffer owned by the encoder that fills it through a C
// library's callbacks: Append never throws, it reports failure instead.
class OutputBuffer {
public:
    OutputBuffer() = default;
    OutputBuffer(const OutputBuffer&) = delete;
    OutputBuffer& operator=(const OutputBuffer&) = delete;
    ~OutputBuffer() { std::free(data_); }

    // Makes room for at least `more` further bytes; false when out of memory.
    bool Reserve(size_t more) {
        if (capacity_ - size_ >= more) return true;
        size_t capacity = capacity_ ? capacity_ : 65536;
        while (capacity - size_ < more) {
            if (capacity > SIZE_MAX / 2) return false;
            capacity *= 2;
        }
        void* grown = std::realloc(data_, capacity);
        if (!grown) return false;
        data_ = static_cast<uint8_t*>(grown);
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

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};

}  // namespace detail
}  // namespace px
