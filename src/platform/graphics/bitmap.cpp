#include "graphics/bitmap.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "graphics/little_endian.h"
#include "rtl/failure.h"
#include "rtl/text.h"

namespace px {

namespace {

using detail::U16;
using detail::U32;

// Converts 16-bit or masked 32-bit values to B, G, R, 0 through the masks.
struct MaskedColor {
    MaskChannel r, g, b;
    explicit MaskedColor(const ColorMasks& m) : r(m.red), g(m.green), b(m.blue) {}
    uint32_t ToBgr0(uint32_t v) const { return uint32_t(b.Get(v)) | uint32_t(g.Get(v)) << 8 | uint32_t(r.Get(v)) << 16; }
    uint32_t ToColor(uint32_t v) const { return ColorValue(r.Get(v), g.Get(v), b.Get(v)); }
    uint32_t FromColor(uint32_t c) const { return r.Put(RedOf(c)) | g.Put(GreenOf(c)) | b.Put(BlueOf(c)); }
};

int LightestEntry(const std::vector<PaletteEntry>& palette) {
    int best = 0, bestSum = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        const int sum = palette[i].red + palette[i].green + palette[i].blue;
        if (sum > bestSum) { bestSum = sum; best = int(i); }
    }
    return best;
}

int NearestEntry(const std::vector<PaletteEntry>& palette, uint32_t color) {
    int best = 0;
    long bestDistance = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        const long dr = long(palette[i].red) - RedOf(color), dg = long(palette[i].green) - GreenOf(color),
                   db = long(palette[i].blue) - BlueOf(color);
        const long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) { bestDistance = d; best = int(i); }
    }
    return best;
}

}  // namespace

Bitmap::Bitmap() : screenFormat_(true) {}

void Bitmap::AskScreenFormat() const {
    format_ = ScreenPixelFormat();
    if (format_ == PixelFormat::Bits16) masks_ = ScreenColorMasks();
    screenFormat_ = false;
}

void Bitmap::DropRleFile() {
    origin_.rleFile.clear();
    origin_.rleFile.shrink_to_fit();
}

bool Bitmap::IsBgrx() const {
    ResolveFormat();
    if (format_ != PixelFormat::Bits32) return false;
    const ColorMasks& m = masks_;
    return !(m.red | m.green | m.blue) ||
           (m.red == 0x00FF0000 && m.green == 0x0000FF00 && m.blue == 0x000000FF);
}

size_t Bitmap::StrideFor(int32_t width, PixelFormat format) {
    return (size_t(width) * size_t(BitsPerPixel(format)) + 31) / 32 * 4;
}

Bitmap::Bitmap(int32_t width, int32_t height, PixelFormat format) : format_(format) {
    if (format_ == PixelFormat::Bits16) masks_ = ColorMasks::Rgb555();
    SetSize(width, height);
}

// White bytes: B, G, R, 0 words in Bits32 (whole words only: its rows have
// no padding), otherwise the fill byte.
void Bitmap::FillWhite(uint8_t* to, size_t bytes, uint8_t fill) const {
    if (!bytes) return;
    if (format_ != PixelFormat::Bits32) {
        std::memset(to, fill, bytes);
        return;
    }
    static const uint8_t kWhite[4] = {0xFF, 0xFF, 0xFF, 0x00};
    uint32_t word;
    std::memcpy(&word, kWhite, 4);
    std::fill_n(reinterpret_cast<uint32_t*>(to), bytes / 4, word);
}

Bitmap Bitmap::Unwritten(int32_t width, int32_t height, PixelFormat format) {
    Bitmap result(0, 0, format);
    result.Resize(width, height, false);
    return result;
}

void NoMemoryForImage(int32_t width, int32_t height) {
    throw OutOfMemory(Cp1251("Недостаточно памяти для изображения ") + std::to_string(width) + "x" +
                      std::to_string(height));
}

void Bitmap::SetSize(int32_t width, int32_t height) { Resize(width, height, true); }

void Bitmap::Resize(int32_t width, int32_t height, bool white) {
    ResolveFormat();
    if (width < 0 || height < 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        throw Failure(Cp1251("Недопустимый размер изображения: ") + std::to_string(width) + "x" +
                      std::to_string(height));
    const size_t stride = StrideFor(width, format_);
    const uint64_t bytes = uint64_t(stride) * uint64_t(height);
    if (bytes > kMaxBitmapBytes) NoMemoryForImage(width, height);
    if (width == width_ && height == height_) return;
    Changed();

    // White: every bit set for direct formats, the lightest entry for palettes.
    uint8_t fill = 0xFF;
    if (BitsPerPixel(format_) <= 8) {
        const int entry = palette_.empty() ? 0 : LightestEntry(palette_);
        const int bpp = BitsPerPixel(format_);
        fill = 0;
        for (int k = 0; k < 8; k += bpp) fill = uint8_t(fill << bpp | entry);
    }
    const size_t keepBits = size_t(std::min(width, width_)) * size_t(BitsPerPixel(format_));
    const size_t whole = keepBits / 8;
    const unsigned partial = unsigned(keepBits % 8);
    const uint8_t partialMask = uint8_t(0xFF00 >> partial);  // the kept bits of the partial byte
    if (width <= width_ && height <= height_) {
        // Narrower and lower: the kept rows move in place to the new stride,
        // each to an address no higher than its own, in increasing order. The
        // rest of each row is made white, as in a new bitmap.
        uint8_t* data = pixels_.data();
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* to = data + size_t(y) * stride;
            const uint8_t* from = data + size_t(y) * stride_;
            size_t at = whole;
            if (to != from && keepBits) std::memmove(to, from, whole + (partial ? 1 : 0));
            if (partial) to[at] = uint8_t((to[at] & partialMask) | (fill & ~partialMask)), ++at;
            FillWhite(to + at, stride - at, fill);
        }
        pixels_.Shrink(size_t(bytes));
    } else {
        PixelBuffer pixels;
        try {
            if (AbovePixelAllocationCeiling(size_t(bytes))) throw std::bad_alloc();
            pixels = PixelBuffer(size_t(bytes));
        } catch (const std::bad_alloc&) {
            NoMemoryForImage(width, height);
        }
        if (white) FillWhite(pixels.data(), pixels.size(), fill);
        const int32_t keepRows = std::min(height, height_);
        for (int32_t y = 0; y < keepRows; ++y) {
            uint8_t* to = pixels.data() + size_t(y) * stride;
            const uint8_t* from = pixels_.data() + size_t(y) * stride_;
            if (whole) std::memcpy(to, from, whole);
            if (partial) to[whole] = uint8_t((from[whole] & partialMask) | (to[whole] & ~partialMask));
        }
        pixels_.swap(pixels);
    }
    width_ = width;
    height_ = height;
    stride_ = stride;
}

uint32_t Bitmap::Pixel(int32_t x, int32_t y) const {
    const uint8_t* row = Row(y);
    switch (format_) {
    case PixelFormat::Bits1:
    case PixelFormat::Bits4:
    case PixelFormat::Bits8: {
        const int bpp = BitsPerPixel(format_);
        const size_t bit = size_t(x) * size_t(bpp);
        const int index = (row[bit / 8] >> (8 - bpp - int(bit % 8))) & ((1 << bpp) - 1);
        if (size_t(index) >= palette_.size()) return 0;
        const PaletteEntry& e = palette_[size_t(index)];
        return ColorValue(e.red, e.green, e.blue);
    }
    case PixelFormat::Bits16:
        return MaskedColor(masks_).ToColor(U16(row + size_t(x) * 2));
    case PixelFormat::Bits24: {
        const uint8_t* p = row + size_t(x) * 3;
        return ColorValue(p[2], p[1], p[0]);
    }
    case PixelFormat::Bits32: {
        const uint8_t* p = row + size_t(x) * 4;
        if (!IsBgrx()) return MaskedColor(masks_).ToColor(U32(p));
        return ColorValue(p[2], p[1], p[0]);
    }
    }
    return 0;
}

void Bitmap::SetPixel(int32_t x, int32_t y, uint32_t color) {
    uint8_t* row = Row(y);
    switch (format_) {
    case PixelFormat::Bits1:
    case PixelFormat::Bits4:
    case PixelFormat::Bits8: {
        const int bpp = BitsPerPixel(format_);
        const size_t bit = size_t(x) * size_t(bpp);
        const int shift = 8 - bpp - int(bit % 8);
        const uint8_t mask = uint8_t(((1 << bpp) - 1) << shift);
        const int index = NearestEntry(palette_, color);
        row[bit / 8] = uint8_t((row[bit / 8] & ~mask) | ((index << shift) & mask));
        break;
    }
    case PixelFormat::Bits16: {
        const uint32_t v = MaskedColor(masks_).FromColor(color);
        row[size_t(x) * 2] = uint8_t(v);
        row[size_t(x) * 2 + 1] = uint8_t(v >> 8);
        break;
    }
    case PixelFormat::Bits24: {
        uint8_t* p = row + size_t(x) * 3;
        p[0] = BlueOf(color), p[1] = GreenOf(color), p[2] = RedOf(color);
        break;
    }
    case PixelFormat::Bits32: {
        uint8_t* p = row + size_t(x) * 4;
        if (!IsBgrx()) {
            const uint32_t v = MaskedColor(masks_).FromColor(color);
            p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
            break;
        }
        p[0] = BlueOf(color), p[1] = GreenOf(color), p[2] = RedOf(color), p[3] = 0;
        break;
    }
    }
}

void Bitmap::RowTo32(int32_t y, uint32_t* out) const { SpanTo32(y, 0, width_, out); }

void Bitmap::SpanTo32(int32_t y, int32_t x0, int32_t count, uint32_t* out) const {
    const uint8_t* row = Row(y);
    switch (format_) {
    case PixelFormat::Bits1:
    case PixelFormat::Bits4:
    case PixelFormat::Bits8: {
        const int bpp = BitsPerPixel(format_);
        uint32_t lut[256] = {};
        for (size_t i = 0; i < palette_.size() && i < 256; ++i)
            lut[i] = uint32_t(palette_[i].blue) | uint32_t(palette_[i].green) << 8 | uint32_t(palette_[i].red) << 16;
        const int perByte = 8 / bpp, mask = (1 << bpp) - 1;
        for (int32_t i = 0; i < count; ++i) {
            const int32_t x = x0 + i;
            const int shift = 8 - bpp * (x % perByte + 1);
            out[i] = lut[(row[x / perByte] >> shift) & mask];
        }
        break;
    }
    case PixelFormat::Bits16: {
        const MaskedColor masked(masks_);
        for (int32_t i = 0; i < count; ++i) out[i] = masked.ToBgr0(U16(row + size_t(x0 + i) * 2));
        break;
    }
    case PixelFormat::Bits24: {
        // Four bytes at a time, the fourth masked off; the last pixel byte by
        // byte, since its fourth byte may lie past the end of the pixels.
        const uint8_t* p = row + size_t(x0) * 3;
        int32_t i = 0;
        for (; i + 1 < count; ++i, p += 3) {
            uint32_t v;
            std::memcpy(&v, p, 4);
            out[i] = v & 0x00FFFFFFu;  // little-endian, as the B, G, R, X path reads too
        }
        for (; i < count; ++i, p += 3) out[i] = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        break;
    }
    case PixelFormat::Bits32: {
        if (!IsBgrx()) {
            const MaskedColor masked(masks_);
            for (int32_t i = 0; i < count; ++i) out[i] = masked.ToBgr0(U32(row + size_t(x0 + i) * 4));
            break;
        }
        const auto* p = reinterpret_cast<const uint32_t*>(row) + x0;
        for (int32_t i = 0; i < count; ++i) out[i] = p[i] & 0x00FFFFFFu;
        break;
    }
    }
}

void Bitmap::SpanFrom32(int32_t y, int32_t x0, int32_t count, const uint32_t* in) {
    uint8_t* row = Row(y);
    // 0x00BBGGRR from B, G, R bytes.
    auto color = [](uint32_t v) { return ColorValue(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)); };
    switch (format_) {
    case PixelFormat::Bits1:
    case PixelFormat::Bits4:
    case PixelFormat::Bits8: {
        const int bpp = BitsPerPixel(format_);
        const int perByte = 8 / bpp, maskBits = (1 << bpp) - 1;
        // Runs of one colour are common: the entry is looked up once a run.
        uint32_t lastPixel = 0;
        int lastIndex = NearestEntry(palette_, color(0));
        for (int32_t i = 0; i < count; ++i) {
            const int32_t x = x0 + i;
            const int shift = 8 - bpp * (x % perByte + 1);
            const uint32_t pixel = in[i] & 0x00FFFFFFu;
            if (pixel != lastPixel) lastPixel = pixel, lastIndex = NearestEntry(palette_, color(pixel));
            uint8_t& byte = row[x / perByte];
            byte = uint8_t((byte & ~(maskBits << shift)) | ((lastIndex & maskBits) << shift));
        }
        break;
    }
    case PixelFormat::Bits16: {
        const MaskedColor masked(masks_);
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t v = masked.FromColor(color(in[i]));
            uint8_t* p = row + size_t(x0 + i) * 2;
            p[0] = uint8_t(v), p[1] = uint8_t(v >> 8);
        }
        break;
    }
    case PixelFormat::Bits32:
        if (!IsBgrx()) {
            const MaskedColor masked(masks_);
            for (int32_t i = 0; i < count; ++i) {
                const uint32_t v = masked.FromColor(color(in[i]));
                uint8_t* p = row + size_t(x0 + i) * 4;
                p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
            }
            break;
        }
        {
            uint32_t* out = reinterpret_cast<uint32_t*>(row) + x0;
            for (int32_t i = 0; i < count; ++i) out[i] = in[i] & 0x00FFFFFFu;
        }
        break;
    case PixelFormat::Bits24:
        for (int32_t i = 0; i < count; ++i) {
            uint8_t* p = row + size_t(x0 + i) * 3;
            p[0] = uint8_t(in[i]), p[1] = uint8_t(in[i] >> 8), p[2] = uint8_t(in[i] >> 16);
        }
        break;
    }
}

Bitmap Bitmap::To32() const {
    Bitmap result(width_, height_, PixelFormat::Bits32);
    for (int32_t y = 0; y < height_; ++y) RowTo32(y, reinterpret_cast<uint32_t*>(result.Row(y)));
    return result;
}

void Bitmap::Swap(Bitmap& other) noexcept {
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
    std::swap(format_, other.format_);
    std::swap(screenFormat_, other.screenFormat_);
    std::swap(stride_, other.stride_);
    pixels_.swap(other.pixels_);
    palette_.swap(other.palette_);
    std::swap(masks_, other.masks_);
    std::swap(origin_, other.origin_);
}

}  // namespace px
