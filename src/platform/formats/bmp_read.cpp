// The BMP reader. It reads the headers, checks every field against the
// file's real size, reports the picture's size to the gate, and only then
// allocates the bitmap and fills it row by row: from the file's bytes in
// memory, or (DecodeBmpFile, a large uncompressed file) from the file itself
// straight into the rows.
//
// What it accepts: the core, OS/2 2.x (16 and 64 bytes), information, V2, V3,
// V4 and V5 headers; 1, 4, 8, 16, 24 and 32 bits per pixel; no compression,
// RLE8, RLE4 and bit fields (3 masks, or 4 with the alpha-bit-fields code).
// What it refuses, with the platform's "Bitmap image is not valid": another
// signature than "BM", an unknown header size, planes other than 1, a zero
// or negative width, a zero height, an unknown bit count or compression, a
// run-length file stored top-down, masks that are not contiguous, overlap or
// pass the bit depth, a colour table or masks that pass the end of the file,
// a pixel offset beyond it, and uncompressed rows that the file does not hold
// (only the padding of the last stored row may be missing). A run-length
// stream that ends without its end-of-bitmap escape keeps what it drew.
//
// The bitmap keeps the file's pixel format: the colour table (as long as the
// file gives it, at most 2^bits entries; indices beyond it read as black),
// the colour masks, and the stored bytes of every row unchanged (so the
// fourth byte of a 32-bit pixel, often alpha, is kept but never shown).
// A run-length file decodes into an 8- or 4-bit bitmap whose undrawn pixels
// are index 0, and the whole file is kept for writing back unchanged.
#include <algorithm>
#include <climits>
#include <cstring>

#include "formats/bmp_format.h"
#include "formats/bmp.h"
#include "formats/dib.h"
#include "formats/decoder_messages.h"
#include "memory/checked_size.h"
#include "rtl/failure.h"

namespace px {

namespace {

using namespace bmp;

[[noreturn]] void Refuse() { throw Failure(detail::InvalidBitmapMessage()); }

// What the headers say, once every field has been checked against the file.
struct Layout {
    int32_t width = 0;
    int32_t height = 0;
    bool topDown = false;
    int bitCount = 0;
    uint32_t compression = kRgb;
    bool core = false;
    bool bitfields = false;
    ColorMasks masks;
    size_t paletteOffset = 0;
    size_t paletteCount = 0;  // entries to keep
    size_t paletteEntrySize = kQuadEntrySize;
    size_t pixelOffset = 0;
    size_t pixelBytes = 0;  // bytes from pixelOffset that hold the pixels
    uint64_t stride = 0;
};

bool Contiguous(uint32_t mask) {
    if (!mask) return true;
    while (!(mask & 1)) mask >>= 1;
    return (mask & (mask + 1)) == 0;
}

void CheckMasks(const ColorMasks& m, int bitCount) {
    const uint32_t all = m.red | m.green | m.blue | m.alpha;
    if (!(m.red | m.green | m.blue)) Refuse();
    if (!Contiguous(m.red) || !Contiguous(m.green) || !Contiguous(m.blue) || !Contiguous(m.alpha)) Refuse();
    if ((m.red & m.green) || (m.red & m.blue) || (m.green & m.blue) || ((m.red | m.green | m.blue) & m.alpha))
        Refuse();
    if (bitCount == 16 && all > 0xFFFF) Refuse();
}

bool KnownHeaderSize(uint32_t size) {
    switch (size) {
    case kCoreHeaderSize:
    case kOs2ShortHeaderSize:
    case kInfoHeaderSize:
    case kV2HeaderSize:
    case kV3HeaderSize:
    case kOs2HeaderSize:
    case kV4HeaderSize:
    case kV5HeaderSize:
        return true;
    default:
        return false;
    }
}

// The bytes of a file that ReadLayout reads at most: the file header, the
// largest information header and four masks after it.
constexpr size_t kLayoutBytes = kFileHeaderSize + kV5HeaderSize + 16;

// d holds the first min(n, kLayoutBytes) bytes of a file of n bytes.
Layout ReadLayout(const uint8_t* d, size_t n) {
    if (!d || n < kFileHeaderSize + 4 || d[0] != kSignature[0] || d[1] != kSignature[1]) Refuse();
    const uint32_t offBits = U32(d + 10);
    dib::Header header;
    if (!dib::ReadHeader(d + kFileHeaderSize, std::min(n, kLayoutBytes) - kFileHeaderSize, header) ||
        !KnownHeaderSize(header.size) || header.size > n - kFileHeaderSize)
        Refuse();
    const uint32_t headerSize = header.size;

    Layout L;
    L.core = header.core;
    if (L.core) L.paletteEntrySize = kCoreEntrySize;
    int64_t width = header.width, height = header.height;
    const uint32_t planes = header.planes, colorsUsed = header.colorsUsed, sizeImage = header.sizeImage;
    L.bitCount = int(header.bitCount);
    L.compression = header.compression;
    const bool os2 = headerSize == kOs2ShortHeaderSize || headerSize == kOs2HeaderSize;

    if (planes != 1) Refuse();
    if (width <= 0 || height == 0 || height == INT32_MIN) Refuse();
    if (height < 0) {
        L.topDown = true;
        height = -height;
    }
    L.width = int32_t(width);
    L.height = int32_t(height);

    switch (L.bitCount) {
    case 1: case 4: case 8: case 24: break;
    case 16: case 32: if (L.core) Refuse(); break;
    default: Refuse();
    }
    switch (L.compression) {
    case kRgb: break;
    case kRle8: if (L.bitCount != 8 || L.topDown) Refuse(); break;
    case kRle4: if (L.bitCount != 4 || L.topDown) Refuse(); break;
    case kBitfields:
    case kAlphaBitfields: if (os2 || (L.bitCount != 16 && L.bitCount != 32)) Refuse(); break;
    default: Refuse();
    }

    size_t pos = kFileHeaderSize + headerSize;
    if (L.compression == kBitfields || L.compression == kAlphaBitfields) {
        L.bitfields = true;
        if (headerSize == kInfoHeaderSize) {
            // The masks follow the header.
            const size_t count = L.compression == kAlphaBitfields ? 4 : 3;
            if (n - pos < count * 4) Refuse();
            L.masks.red = U32(d + pos);
            L.masks.green = U32(d + pos + 4);
            L.masks.blue = U32(d + pos + 8);
            if (count == 4) L.masks.alpha = U32(d + pos + 12);
            pos += count * 4;
        } else {
            L.masks = header.masks;
        }
        CheckMasks(L.masks, L.bitCount);
    } else if (L.bitCount == 16) {
        L.masks = ColorMasks::Rgb555();
    }
    // A 32-bit bitmap without masks keeps them unset: B, G, R, X.

    // The colour table. Its length is the colours-used count, or 2^bits when
    // that is 0 (always for the core header, which has no count); a table
    // whose length is only implied ends at the pixel offset when that comes
    // first. A direct-colour file may carry a table too; it is skipped.
    size_t count = 0;
    bool implied = false;
    if (L.bitCount <= 8) {
        implied = L.core || colorsUsed == 0;
        count = implied ? size_t(1) << L.bitCount : colorsUsed;
    } else if (!L.core) {
        count = colorsUsed;
    }
    if (implied && offBits > pos && (offBits - pos) / L.paletteEntrySize < count)
        count = (offBits - pos) / L.paletteEntrySize;
    if (count > (n - pos) / L.paletteEntrySize) Refuse();
    L.paletteOffset = pos;
    L.paletteCount = L.bitCount <= 8 ? std::min(count, size_t(1) << L.bitCount) : 0;
    const size_t paletteEnd = pos + count * L.paletteEntrySize;

    // The pixels start at the offset the file header gives; an offset that
    // points into the headers or the colour table (or is 0) is taken to mean
    // the end of the table.
    L.pixelOffset = offBits >= paletteEnd ? offBits : paletteEnd;
    if (L.pixelOffset > n) Refuse();
    const size_t available = n - L.pixelOffset;

    L.stride = DibRowBytes(uint64_t(L.width), L.bitCount);
    if (L.compression == kRle8 || L.compression == kRle4) {
        if (sizeImage > available) Refuse();
        L.pixelBytes = sizeImage ? sizeImage : available;
    } else {
        const uint64_t rowBytes = RowBytes(uint64_t(L.width), L.bitCount);
        if (available < rowBytes || uint64_t(L.height - 1) > (available - rowBytes) / L.stride) Refuse();
        L.pixelBytes = available;
    }
    return L;
}

PixelFormat FormatFor(int bitCount) {
    switch (bitCount) {
    case 1: return PixelFormat::Bits1;
    case 4: return PixelFormat::Bits4;
    case 8: return PixelFormat::Bits8;
    case 16: return PixelFormat::Bits16;
    case 24: return PixelFormat::Bits24;
    default: return PixelFormat::Bits32;
    }
}

bool TooLarge(const Layout& L) {
    return L.width > kMaxBitmapSide || L.height > kMaxBitmapSide || SizeMul(L.stride, uint64_t(L.height)) > kMaxBitmapBytes;
}

bool RunLength(const Layout& L) { return L.compression == kRle8 || L.compression == kRle4; }

// The bitmap for a layout, with the colour table (read from d, which holds
// the file up to the pixels) and the masks. A run-length picture starts
// white, which is what its runs skip; the others have every row written
// from the file.
Bitmap NewBitmap(const Layout& L, const uint8_t* d) {
    const PixelFormat format = FormatFor(L.bitCount);
    Bitmap out = RunLength(L) ? Bitmap(L.width, L.height, format) : Bitmap::Unwritten(L.width, L.height, format);
    auto& palette = out.WritablePalette();
    palette.resize(L.paletteCount);
    for (size_t i = 0; i < L.paletteCount; ++i) {
        const uint8_t* e = d + L.paletteOffset + i * L.paletteEntrySize;
        palette[i] = PaletteEntry{e[0], e[1], e[2], 0};
    }
    if (L.bitCount == 16 || L.bitfields) out.WritableMasks() = L.masks;
    out.Origin().coreHeader = L.core;
    out.Origin().bitfields = L.bitfields;
    return out;
}

// File rows have the bitmap's own stride and are taken as they stand. The
// last one may lack its padding, which is then a new bitmap's (white above 8
// bits a pixel, else index 0: the palette was empty then).
size_t RowBytesInFile(const Layout& L, int32_t i) { return std::min<size_t>(L.stride, L.pixelBytes - size_t(i) * L.stride); }
int32_t RowOfFileRow(const Layout& L, int32_t i) { return L.topDown ? i : L.height - 1 - i; }
void FillMissingPadding(const Layout& L, Bitmap& out) {
    const int32_t last = L.height - 1;
    const size_t have = RowBytesInFile(L, last);
    if (have < L.stride)
        std::memset(out.WritableRow(RowOfFileRow(L, last)) + have, L.bitCount <= 8 ? 0 : 0xFF, L.stride - have);
}

}  // namespace

Bitmap DecodeBmp(ByteSpan file, SizeGate gate) {
    const Layout L = ReadLayout(file.data, file.size);
    gate(L.width, L.height);
    if (TooLarge(L)) Refuse();

    const uint8_t* d = file.data;
    Bitmap out = NewBitmap(L, d);
    const uint8_t* pixels = d + L.pixelOffset;
    if (RunLength(L)) {
        if (L.compression == kRle8)
            dib::DecodeRle<8>(pixels, pixels + L.pixelBytes, out);
        else
            dib::DecodeRle<4>(pixels, pixels + L.pixelBytes, out);
        out.Origin().rleFile.assign(d, d + file.size);
    } else {
        for (int32_t i = 0; i < L.height; ++i)
            std::memcpy(out.WritableRow(RowOfFileRow(L, i)), pixels + size_t(i) * L.stride, RowBytesInFile(L, i));
        FillMissingPadding(L, out);
    }
    return out;
}

std::optional<Bitmap> DecodeBmpFile(FileReader& file, SizeGate gate) {
    constexpr size_t kHeadBytes = size_t(64) << 10;
    static_assert(kHeadBytes >= kLayoutBytes, "the head holds what ReadLayout reads");
    const uint64_t n = file.Size();
    if (n <= kHeadBytes) return std::nullopt;
    std::vector<uint8_t> head(kHeadBytes);
    const WritableByteSpan first{head.data(), head.size()};
    if (file.ReadAt(0, &first, 1) < head.size()) return std::nullopt;
    Layout L;
    try {
        L = ReadLayout(head.data(), size_t(n));
    } catch (const Failure&) {
        return std::nullopt;
    }
    if (RunLength(L) || L.pixelOffset > head.size()) return std::nullopt;
    gate(L.width, L.height);
    if (TooLarge(L)) return std::nullopt;

    Bitmap out = NewBitmap(L, head.data());
    std::vector<WritableByteSpan> rows(size_t(L.height));
    size_t wanted = 0;
    for (int32_t i = 0; i < L.height; ++i) {
        rows[size_t(i)] = WritableByteSpan{out.WritableRow(RowOfFileRow(L, i)), RowBytesInFile(L, i)};
        wanted += rows[size_t(i)].size;
    }
    if (file.ReadAt(L.pixelOffset, rows.data(), rows.size()) < wanted) return std::nullopt;
    FillMissingPadding(L, out);
    return out;
}

}  // namespace px
