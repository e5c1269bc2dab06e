// Icon files: a directory of images, each a PNG or a device-independent
// bitmap whose height counts two planes, the colour (XOR) rows and then the
// 1-bit AND mask, both bottom-up:
//
//   ICONDIR  reserved 0, type 1, count
//   ICONDIRENTRY x count  width, height (0 = 256), colours, reserved,
//                         planes, bit count, bytes, offset
//   image: BITMAPINFOHEADER, colour table, XOR rows, AND rows   (or a PNG)
//
// Drawn onto white as DrawIcon would: where the mask is 1 the colour is
// XORed onto white (a black pixel there stays white), elsewhere the colour
// is taken; a 32-bit image with any alpha is blended over white instead.
#include "formats/icon.h"
#include "formats/png.h"

#include <vector>

#include "formats/codec_support.h"
#include "formats/dib.h"
#include "memory/checked_size.h"
#include "memory/little_endian.h"
#include "rtl/failure.h"
#include "rtl/text.h"

namespace px {

namespace {

[[noreturn]] void Invalid() { throw Failure(Cp1251("Значок повреждён или это не файл ICO")); }

using detail::U16;
using detail::U32;

struct Entry {
    uint32_t width, height, bitCount, bytes, offset;
};

Entry ChooseEntry(ByteSpan file) {
    if (file.size < 6 || U16(file.data) != 0 || U16(file.data + 2) != 1) Invalid();
    const uint32_t count = U16(file.data + 4);
    if (count == 0 || file.size < 6 + size_t(count) * 16) Invalid();
    Entry best{};
    bool found = false;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* e = file.data + 6 + size_t(i) * 16;
        const Entry entry{e[0] ? e[0] : 256u, e[1] ? e[1] : 256u, U16(e + 6), U32(e + 8), U32(e + 12)};
        const uint64_t area = uint64_t(entry.width) * entry.height, bestArea = uint64_t(best.width) * best.height;
        if (!found || area > bestArea || (area == bestArea && entry.bitCount > best.bitCount)) best = entry, found = true;
    }
    if (best.offset > file.size || best.bytes > file.size - best.offset || best.bytes < 8) Invalid();
    return best;
}

Bitmap FromPng(ByteSpan png, SizeGate gate) {
    const Bitmap decoded = DecodePng(png, gate);  // already over white
    Bitmap image = detail::NewScreenBitmap(decoded.Width(), decoded.Height());
    std::vector<uint32_t> row(size_t(decoded.Width()));
    for (int32_t y = 0; y < decoded.Height(); ++y) {
        decoded.RowTo32(y, row.data());
        image.SpanFrom32(y, 0, decoded.Width(), row.data());
    }
    return image;
}

Bitmap FromDib(ByteSpan dib, SizeGate gate) {
    dib::Header header;
    if (dib.size < 40 || !dib::ReadHeader(dib.data, dib.size, header) || header.size < 40) Invalid();
    const uint32_t headerSize = header.size, bpp = header.bitCount, used = header.colorsUsed;
    const int32_t width = int32_t(header.width), doubleHeight = int32_t(header.height);
    if (width <= 0 || doubleHeight <= 0 || header.compression != 0) Invalid();
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) Invalid();
    const int32_t height = doubleHeight / 2;
    gate(width, height);
    if (height <= 0) Invalid();

    const size_t colours = bpp <= 8 ? (used && used < (1u << bpp) ? used : (1u << bpp)) : 0;
    uint32_t palette[256] = {};
    size_t pos = headerSize;
    if (colours * 4 > dib.size - pos) Invalid();
    for (size_t i = 0; i < colours; ++i, pos += 4) palette[i] = U32(dib.data + pos) & 0x00FFFFFFu;

    // Checked in 64 bits: rows that the data hold fit in memory's sizes.
    const uint64_t xorBytes = SizeMul(DibRowBytes(uint64_t(width), bpp), uint64_t(height));
    if (xorBytes > dib.size - pos) Invalid();
    const size_t xorStride = size_t(DibRowBytes(uint64_t(width), bpp));
    const uint8_t* xorRows = dib.data + pos;
    pos += size_t(xorBytes);
    // Some 32-bit icons leave the mask out; they are then opaque but for alpha.
    const uint64_t andBytes = SizeMul(DibRowBytes(uint64_t(width), 1), uint64_t(height));
    const size_t andStride = size_t(DibRowBytes(uint64_t(width), 1));
    const uint8_t* andRows = andBytes <= dib.size - pos ? dib.data + pos : nullptr;

    bool alpha = false;
    if (bpp == 32)
        for (int32_t y = 0; y < height && !alpha; ++y)
            for (int32_t x = 0; x < width && !alpha; ++x) alpha = xorRows[xorStride * size_t(y) + size_t(x) * 4 + 3] != 0;

    // Missing colours are black; 16 bits are 5-5-5 and 32 bits B, G, R, A.
    dib::RowFormat format{bpp, palette, bpp == 16 ? ColorMasks::Rgb555() : ColorMasks::Rgb888()};
    Bitmap image = detail::NewScreenBitmap(width, height);
    std::vector<uint32_t> row(static_cast<size_t>(width));
    for (int32_t y = 0; y < height; ++y) {
        const size_t fileRow = size_t(height - 1 - y);
        dib::RowTo32(xorRows + xorStride * fileRow, format, width, row.data());
        const uint8_t* mask = andRows ? andRows + andStride * fileRow : nullptr;
        for (int32_t x = 0; x < width; ++x) {
            uint32_t& c = row[size_t(x)];
            if (alpha) {
                const uint32_t a = c >> 24;
                c = uint32_t(detail::OverWhite(c & 0xFF, a)) | uint32_t(detail::OverWhite((c >> 8) & 0xFF, a)) << 8 |
                    uint32_t(detail::OverWhite((c >> 16) & 0xFF, a)) << 16;
            } else {
                c &= 0x00FFFFFFu;
                if (mask && (mask[x / 8] >> (7 - x % 8) & 1)) c ^= 0x00FFFFFFu;
            }
        }
        image.SpanFrom32(y, 0, width, row.data());
    }
    return image;
}

}  // namespace

Bitmap DecodeIcon(ByteSpan file, SizeGate gate) {
    const Entry entry = ChooseEntry(file);
    const ByteSpan image(file.data + entry.offset, entry.bytes);
    static const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bool png = true;
    for (int i = 0; i < 8; ++i) png = png && image.data[i] == kPngSignature[i];
    return png ? FromPng(image, gate) : FromDib(image, gate);
}

}  // namespace px
