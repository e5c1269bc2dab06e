// Device-independent bitmaps, as BMP files, icons and metafile records hold
// them: one reader of the header's fields, one run-length decoder and one
// converter of stored rows to 32-bit colours. What each holder accepts (which
// header sizes, which compressions, how a short colour table is filled) is
// the holder's; these only read what is there.
//
//   bitmap header   its own size first: 12 (core: 16-bit sides, no
//                   compression), 16 or 64 (OS/2 2.x), 40, 52, 56, 108, 124
//   colour masks    inside a header of 52 bytes or more; after a 40-byte one
//   colour table    RGB triples after a core header, B, G, R, 0 quads otherwise
//   rows            bottom-up unless the height is negative; each padded to 4 bytes
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/bitmap.h"
#include "formats/bmp_format.h"
#include "memory/checked_size.h"

namespace px {
namespace dib {

struct Header {
    uint32_t size = 0;  // the header's own size
    bool core = false;  // the 12-byte core header
    // As stored: the core header's sides are unsigned 16-bit values; a
    // negative height of the others means rows stored top-down.
    int64_t width = 0, height = 0;
    uint32_t planes = 0, bitCount = 0;
    // 0 where the header stops before them (core, the short OS/2 header).
    uint32_t compression = bmp::kRgb, sizeImage = 0, colorsUsed = 0;
    // The masks inside a header of 52 bytes or more (the alpha mask from 56).
    ColorMasks masks;
};

// Reads the header at p, of which n bytes are there. False unless its size
// is 12, 16 or at least 40 and all of it is there.
bool ReadHeader(const uint8_t* p, size_t n, Header& out);

// Decodes an RLE8 (Bits 8) or RLE4 (Bits 4) stream, bottom-up, into the
// rows of an 8- or 4-bit bitmap whose undrawn pixels stay as they are. Runs
// and absolute runs that pass the right edge are clipped; a delta or end of
// line that leaves the picture ends the decoding, as does the end of the
// stream or of an absolute run's data (what it has is drawn).
template <int Bits>
void DecodeRle(const uint8_t* p, const uint8_t* end, Bitmap& out);

// One stored row of `width` pixels as 32-bit 0xAARRGGBB values:
//   1, 4, 8 bits   palette[index]: the caller's table has 2^bits entries
//   16, 32 bits    each channel through its mask, scaled to 8 bits with
//                  rounding; alpha through the alpha mask, or (32 bits
//                  without one) the pixel's fourth byte
//   24 bits        B, G, R with alpha 0
struct RowFormat {
    uint32_t bitCount = 0;
    const uint32_t* palette = nullptr;
    ColorMasks masks;
};
void RowTo32(const uint8_t* row, const RowFormat& format, int32_t width, uint32_t* out);

// The stride of a stored row.
inline uint64_t Stride(int64_t width, uint32_t bitCount) { return width < 0 ? kSizeOverflow : DibRowBytes(uint64_t(width), bitCount); }

}  // namespace dib
}  // namespace px
