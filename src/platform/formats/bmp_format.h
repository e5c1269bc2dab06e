// The BMP file layout shared by the reader and the writer: header sizes,
// compression codes, the little-endian fields and the one failure text.
//
//   file header (14)   "BM", file size, 2 reserved words, offset of the pixels
//   bitmap header      its own size first: 12 (core), 16 or 64 (OS/2 2.x),
//                      40 (information), 52, 56, 108 (V4), 124 (V5)
//   colour masks       3 or 4 DWORDs after a 40-byte header (bit fields)
//   colour table       RGB triples after a core header, B, G, R, 0 quads otherwise
//   pixel rows         bottom-up unless the height is negative; each padded to 4 bytes
#pragma once

#include <cstddef>
#include <cstdint>

#include "memory/little_endian.h"

namespace px {
namespace bmp {

constexpr size_t kFileHeaderSize = 14;
constexpr uint8_t kSignature[2] = {'B', 'M'};

// Bitmap header sizes.
constexpr uint32_t kCoreHeaderSize = 12;        // OS/2 1.x: 16-bit width and height
constexpr uint32_t kOs2ShortHeaderSize = 16;    // OS/2 2.x cut after the bit count
constexpr uint32_t kInfoHeaderSize = 40;
constexpr uint32_t kV2HeaderSize = 52;          // information header with the RGB masks
constexpr uint32_t kV3HeaderSize = 56;          // ... and the alpha mask
constexpr uint32_t kOs2HeaderSize = 64;         // OS/2 2.x full header
constexpr uint32_t kV4HeaderSize = 108;
constexpr uint32_t kV5HeaderSize = 124;

// Field offsets inside the information header (and its larger forms).
constexpr size_t kOffWidth = 4, kOffHeight = 8, kOffPlanes = 12, kOffBitCount = 14, kOffCompression = 16,
                 kOffSizeImage = 20, kOffColorsUsed = 32, kOffRedMask = 40, kOffGreenMask = 44,
                 kOffBlueMask = 48, kOffAlphaMask = 52;
// Field offsets inside the core header.
constexpr size_t kCoreOffWidth = 4, kCoreOffHeight = 6, kCoreOffPlanes = 8, kCoreOffBitCount = 10;

// Compression codes. The same numbers 3 and 4 mean Huffman 1D and RLE24 in
// an OS/2 2.x header; neither is supported.
enum Compression : uint32_t {
    kRgb = 0,
    kRle8 = 1,
    kRle4 = 2,
    kBitfields = 3,
    kJpeg = 4,
    kPng = 5,
    kAlphaBitfields = 6,
};

// Run-length escapes: a zero count byte followed by one of these.
constexpr uint8_t kRleEndOfLine = 0;
constexpr uint8_t kRleEndOfBitmap = 1;
constexpr uint8_t kRleDelta = 2;  // then dx, dy

constexpr size_t kCoreEntrySize = 3;  // B, G, R
constexpr size_t kQuadEntrySize = 4;  // B, G, R, 0


using detail::Put16;
using detail::Put32;
using detail::U16;
using detail::U32;

}  // namespace bmp
}  // namespace px
