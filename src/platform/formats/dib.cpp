#include "formats/dib.h"

#include <algorithm>
#include <cstring>

namespace px {
namespace dib {

using namespace bmp;

bool ReadHeader(const uint8_t* p, size_t n, Header& out) {
    if (!p || n < 4) return false;
    Header h;
    h.size = U32(p);
    if (h.size != kCoreHeaderSize && h.size != kOs2ShortHeaderSize && h.size < kInfoHeaderSize) return false;
    if (h.size > n) return false;
    if (h.size == kCoreHeaderSize) {
        h.core = true;
        h.width = U16(p + kCoreOffWidth);
        h.height = U16(p + kCoreOffHeight);
        h.planes = U16(p + kCoreOffPlanes);
        h.bitCount = U16(p + kCoreOffBitCount);
    } else {
        h.width = int32_t(U32(p + kOffWidth));
        h.height = int32_t(U32(p + kOffHeight));
        h.planes = U16(p + kOffPlanes);
        h.bitCount = U16(p + kOffBitCount);
        // The short OS/2 header stops after the bit count: the rest is zero.
        if (h.size >= kInfoHeaderSize) {
            h.compression = U32(p + kOffCompression);
            h.sizeImage = U32(p + kOffSizeImage);
            h.colorsUsed = U32(p + kOffColorsUsed);
        }
        if (h.size >= kV2HeaderSize) {
            h.masks.red = U32(p + kOffRedMask);
            h.masks.green = U32(p + kOffGreenMask);
            h.masks.blue = U32(p + kOffBlueMask);
        }
        if (h.size >= kV3HeaderSize) h.masks.alpha = U32(p + kOffAlphaMask);
    }
    out = h;
    return true;
}

namespace {

// Writes one palette index at x of a 4- or 8-bit row.
template <int Bits>
inline void PutIndex(uint8_t* row, int64_t x, uint8_t index) {
    if (Bits == 8) {
        row[x] = index;
    } else {
        uint8_t& b = row[x >> 1];
        b = (x & 1) ? uint8_t((b & 0xF0) | (index & 0x0F)) : uint8_t((b & 0x0F) | (index << 4));
    }
}

// Palette rows: `PerByte` indices a byte, the first in the high bits.
template <int Bits>
void IndexRow(const uint8_t* in, const uint32_t* palette, int32_t width, uint32_t* out) {
    constexpr int kPerByte = 8 / Bits, kMask = (1 << Bits) - 1;
    for (int32_t x = 0; x < width; ++x)
        out[x] = palette[(in[x / kPerByte] >> (8 - Bits * (x % kPerByte + 1))) & kMask];
}

// Masked rows of 16 or 32 bits a pixel: each channel scaled to 8 bits.
template <int Bytes>
void MaskedRow(const uint8_t* in, const ColorMasks& masks, int32_t width, uint32_t* out) {
    const MaskChannel red(masks.red), green(masks.green), blue(masks.blue), alpha(masks.alpha);
    for (int32_t x = 0; x < width; ++x, in += Bytes) {
        const uint32_t v = Bytes == 2 ? U16(in) : U32(in);
        const uint32_t a = masks.alpha ? alpha.Get(v) : Bytes == 4 ? v >> 24 : 0;
        out[x] = a << 24 | uint32_t(red.Get(v)) << 16 | uint32_t(green.Get(v)) << 8 | blue.Get(v);
    }
}

}  // namespace

template <int Bits>
void DecodeRle(const uint8_t* p, const uint8_t* end, Bitmap& out) {
    const int64_t w = out.Width(), h = out.Height();
    int64_t x = 0, line = 0;
    uint8_t* row = out.WritableRow(int32_t(h - 1));
    auto visible = [&](int64_t count) { return std::max<int64_t>(0, std::min<int64_t>(count, w - x)); };

    while (line < h && end - p >= 2) {
        const uint8_t count = p[0], value = p[1];
        p += 2;
        if (count) {
            const int64_t shown = visible(count);
            if (Bits == 8) {
                if (shown) std::memset(row + x, value, size_t(shown));
            } else {
                const uint8_t pair[2] = {uint8_t(value >> 4), uint8_t(value & 0x0F)};
                for (int64_t k = 0; k < shown; ++k) PutIndex<Bits>(row, x + k, pair[k & 1]);
            }
            x += count;
            continue;
        }
        if (value == kRleEndOfBitmap) return;
        if (value == kRleEndOfLine || value == kRleDelta) {
            if (value == kRleEndOfLine) {
                x = 0;
                ++line;
            } else {
                if (end - p < 2) return;
                x += p[0];
                line += p[1];
                p += 2;
            }
            if (line < h) row = out.WritableRow(int32_t(h - 1 - line));
            continue;
        }
        // An absolute run of `value` indices, padded to a 16-bit boundary.
        const size_t bytes = Bits == 8 ? value : (size_t(value) + 1) / 2;
        const size_t have = std::min(bytes, size_t(end - p));
        const int64_t present = std::min<int64_t>(value, int64_t(Bits == 8 ? have : have * 2));
        const int64_t shown = visible(present);
        for (int64_t k = 0; k < shown; ++k) {
            const uint8_t index = Bits == 8 ? p[k] : (k & 1) ? uint8_t(p[k >> 1] & 0x0F) : uint8_t(p[k >> 1] >> 4);
            PutIndex<Bits>(row, x + k, index);
        }
        x += value;
        const size_t padded = (bytes + 1) & ~size_t(1);
        if (size_t(end - p) < padded) return;
        p += padded;
    }
}

template void DecodeRle<8>(const uint8_t*, const uint8_t*, Bitmap&);
template void DecodeRle<4>(const uint8_t*, const uint8_t*, Bitmap&);

void RowTo32(const uint8_t* row, const RowFormat& format, int32_t width, uint32_t* out) {
    switch (format.bitCount) {
    case 1: IndexRow<1>(row, format.palette, width, out); break;
    case 4: IndexRow<4>(row, format.palette, width, out); break;
    case 8: IndexRow<8>(row, format.palette, width, out); break;
    case 16: MaskedRow<2>(row, format.masks, width, out); break;
    case 24:
        for (int32_t x = 0; x < width; ++x, row += 3) out[x] = uint32_t(row[0]) | uint32_t(row[1]) << 8 | uint32_t(row[2]) << 16;
        break;
    default: MaskedRow<4>(row, format.masks, width, out); break;
    }
}

}  // namespace dib
}  // namespace px
