// The BMP writer: the bitmap in its own pixel format, rows bottom-up.
//
//   file header (14)   "BM", file size, 0, 0, pixel offset
//   bitmap header      the 12-byte core header when the bitmap came from a
//                      core-header file (and its size and depth fit one),
//                      the 40-byte information header otherwise
//   colour masks       red, green, blue, for a 16- or 32-bit bitmap that uses
//                      bit fields: one that came with masks, or whose masks
//                      are not the plain 5-5-5 (16 bits) or 8-8-8 (32 bits)
//   colour table       8 bits or fewer: the bitmap's own entries, at most
//                      2^bits (the core header's table is always full, padded
//                      with black; an empty table is written as 2^bits black)
//   pixel rows         bottom-up, each padded with zeros to 4 bytes
//
// A bitmap that still holds the bytes of the run-length file it came from
// gets those bytes back unchanged. A bitmap without pixels gives no bytes:
// a BMP of width or height 0 is not a valid file.
#include <algorithm>
#include <cstring>
#include <utility>

#include "formats/bmp_format.h"
#include "formats/bmp.h"

namespace px {

namespace {

using namespace bmp;

bool SameMasks(const ColorMasks& a, const ColorMasks& b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}

// Zeros for the ends of rows.
constexpr uint8_t kPadding[4] = {};

}  // namespace

Encoding EncodeBmp(const Bitmap& image) {
    const std::vector<uint8_t>& rleFile = image.Origin().rleFile;
    if (!rleFile.empty()) return Encoding({}, {ByteSpan{rleFile.data(), rleFile.size()}});
    if (image.Empty()) return {};

    const int bits = BitsPerPixel(image.Format());
    const int32_t width = image.Width(), height = image.Height();
    const bool core = image.Origin().coreHeader && bits != 16 && bits != 32 && width <= 0xFFFF && height <= 0xFFFF;

    ColorMasks masks = image.Masks();
    bool bitfields = false;
    if (bits == 16) {
        bitfields = image.Origin().bitfields || !SameMasks(masks, ColorMasks::Rgb555());
    } else if (bits == 32) {
        const bool unset = !(masks.red | masks.green | masks.blue);
        if (unset) masks = ColorMasks::Rgb888();
        bitfields = image.Origin().bitfields || !SameMasks(masks, ColorMasks::Rgb888());
    }

    const std::vector<PaletteEntry>& palette = image.Palette();
    size_t entries = 0;
    if (bits <= 8) {
        const size_t full = size_t(1) << bits;
        entries = core || palette.empty() ? full : std::min(palette.size(), full);
    }
    const size_t headerSize = core ? kCoreHeaderSize : kInfoHeaderSize;
    const size_t entrySize = core ? kCoreEntrySize : kQuadEntrySize;
    const size_t offBits = kFileHeaderSize + headerSize + (bitfields ? 12 : 0) + entries * entrySize;
    const size_t stride = image.Stride();
    const size_t imageSize = stride * size_t(height);

    std::vector<uint8_t> head(offBits, 0);
    uint8_t* p = head.data();
    p[0] = kSignature[0];
    p[1] = kSignature[1];
    Put32(p + 2, uint32_t(offBits + imageSize));
    Put32(p + 10, uint32_t(offBits));

    uint8_t* h = p + kFileHeaderSize;
    Put32(h, uint32_t(headerSize));
    if (core) {
        Put16(h + kCoreOffWidth, uint32_t(width));
        Put16(h + kCoreOffHeight, uint32_t(height));
        Put16(h + kCoreOffPlanes, 1);
        Put16(h + kCoreOffBitCount, uint32_t(bits));
    } else {
        Put32(h + kOffWidth, uint32_t(width));
        Put32(h + kOffHeight, uint32_t(height));
        Put16(h + kOffPlanes, 1);
        Put16(h + kOffBitCount, uint32_t(bits));
        Put32(h + kOffCompression, bitfields ? kBitfields : kRgb);
        Put32(h + kOffSizeImage, uint32_t(imageSize));
        Put32(h + kOffColorsUsed, uint32_t(entries));
    }
    uint8_t* q = h + headerSize;
    if (bitfields) {
        Put32(q, masks.red);
        Put32(q + 4, masks.green);
        Put32(q + 8, masks.blue);
        q += 12;
    }
    for (size_t i = 0; i < entries; ++i, q += entrySize) {
        if (i >= palette.size()) continue;  // black, already zero
        q[0] = palette[i].blue;
        q[1] = palette[i].green;
        q[2] = palette[i].red;
    }

    // The rows as they lie in the bitmap; the bytes past a row's pixels are
    // not the bitmap's to show, so the file's padding is zeros of its own.
    const size_t rowBytes = (size_t(width) * size_t(bits) + 7) / 8;
    const size_t padding = stride - rowBytes;
    std::vector<ByteSpan> pieces;
    pieces.reserve(1 + size_t(height) * (padding ? 2 : 1));
    pieces.push_back({head.data(), head.size()});  // the block moves with the vector
    for (int32_t y = height - 1; y >= 0; --y) {
        pieces.push_back({image.Row(y), rowBytes});
        if (padding) pieces.push_back({kPadding, padding});
    }
    return Encoding(std::move(head), std::move(pieces));
}

}  // namespace px
