#include "formats/orientation.h"

#include <cstring>

namespace px {

namespace {

constexpr uint8_t kMarker = 0xFF;
constexpr uint8_t kSoi = 0xD8, kEoi = 0xD9, kSos = 0xDA, kApp1 = 0xE1, kTem = 0x01;
constexpr uint8_t kRst0 = 0xD0, kRst7 = 0xD7;
constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3, kTypeLong = 4;
constexpr size_t kIfdEntryBytes = 12;

// A TIFF block's fields in its own byte order.
struct Tiff {
    const uint8_t* data;
    size_t size;
    bool bigEndian;
    bool Has(size_t at, size_t n) const { return at <= size && n <= size - at; }
    uint16_t U16At(size_t at) const {
        const uint8_t* p = data + at;
        return bigEndian ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] | p[1] << 8);
    }
    uint32_t U32At(size_t at) const {
        const uint8_t* p = data + at;
        return bigEndian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                         : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
    }
};

// The Orientation of IFD0 of a TIFF block ("II*\0" or "MM\0*"); 1 for
// anything broken or out of range.
int TiffOrientation(const uint8_t* data, size_t size) {
    if (size < 8) return kUprightOrientation;
    Tiff t{data, size, false};
    if (data[0] == 'I' && data[1] == 'I') t.bigEndian = false;
    else if (data[0] == 'M' && data[1] == 'M') t.bigEndian = true;
    else return kUprightOrientation;
    if (t.U16At(2) != 42) return kUprightOrientation;
    const uint32_t ifd = t.U32At(4);
    if (!t.Has(ifd, 2)) return kUprightOrientation;
    const uint32_t count = t.U16At(ifd);
    // Entries that lie outside the block are not looked at: the walk is
    // bounded by the block, whatever the count claims.
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = size_t(ifd) + 2 + size_t(i) * kIfdEntryBytes;
        if (!t.Has(entry, kIfdEntryBytes)) break;
        if (t.U16At(entry) != kOrientationTag) continue;
        const uint16_t type = t.U16At(entry + 2);
        if (t.U32At(entry + 4) != 1) return kUprightOrientation;
        uint32_t value;
        if (type == kTypeShort) value = t.U16At(entry + 8);
        else if (type == kTypeLong) value = t.U32At(entry + 8);
        else return kUprightOrientation;
        return value >= 1 && value <= 8 ? int(value) : kUprightOrientation;
    }
    return kUprightOrientation;
}

template <size_t N>
void CopyPixel(uint8_t* to, const uint8_t* from) {
    std::memcpy(to, from, N);
}

// The one pixel loop, for a pixel size known at compile time. Rows of the
// upright picture are written in runs: a whole row for orientations 1 to 4,
// `count` neighbouring pixels of one row for 5 to 8 (a stored row becomes
// a column there).
template <size_t N>
void Place(int orientation, const uint8_t* const* rows, int32_t first, int32_t count, int32_t width, int32_t height,
           Bitmap& upright) {
    uint8_t* bits = upright.WritableBits();
    const size_t stride = upright.Stride();
    const bool swaps = SwapsSides(orientation);
    if (!swaps) {
        const bool reverseX = orientation == 2 || orientation == 3;
        const bool reverseY = orientation == 3 || orientation == 4;
        for (int32_t k = 0; k < count; ++k) {
            const int32_t y = first + k;
            uint8_t* to = bits + size_t(reverseY ? height - 1 - y : y) * stride;
            const uint8_t* from = rows[k];
            if (!reverseX) {
                std::memcpy(to, from, size_t(width) * N);
                continue;
            }
            for (int32_t x = 0; x < width; ++x) CopyPixel<N>(to + size_t(width - 1 - x) * N, from + size_t(x) * N);
        }
        return;
    }
    // Stored (x, y) goes to column c(y) of upright row r(x).
    const bool columnFromBottom = orientation == 6 || orientation == 7;  // c = h-1-y, else c = y
    const bool rowFromRight = orientation == 7 || orientation == 8;      // r = w-1-x, else r = x
    for (int32_t x = 0; x < width; ++x) {
        uint8_t* row = bits + size_t(rowFromRight ? width - 1 - x : x) * stride;
        const size_t from = size_t(x) * N;
        if (columnFromBottom) {
            uint8_t* to = row + size_t(height - 1 - first) * N;
            for (int32_t k = 0; k < count; ++k, to -= N) CopyPixel<N>(to, rows[k] + from);
        } else {
            uint8_t* to = row + size_t(first) * N;
            for (int32_t k = 0; k < count; ++k, to += N) CopyPixel<N>(to, rows[k] + from);
        }
    }
}

}  // namespace

int JpegExifOrientation(ByteSpan file) {
    const uint8_t* p = file.data;
    const size_t n = file.size;
    if (n < 4 || p[0] != kMarker || p[1] != kSoi) return kUprightOrientation;
    size_t at = 2;
    while (at < n) {
        if (p[at] != kMarker) return kUprightOrientation;  // not a segment: give up, the decoder judges
        while (at < n && p[at] == kMarker) ++at;          // fill bytes
        if (at >= n) break;
        const uint8_t marker = p[at++];
        if (marker == kSos || marker == kEoi) break;
        if (marker == kTem || (marker >= kRst0 && marker <= kRst7)) continue;  // no length
        if (n - at < 2) break;
        const size_t length = size_t(p[at]) << 8 | p[at + 1];
        if (length < 2 || length > n - at) break;
        const uint8_t* payload = p + at + 2;
        const size_t payloadSize = length - 2;
        if (marker == kApp1 && payloadSize >= 6 && std::memcmp(payload, "Exif\0\0", 6) == 0)
            return TiffOrientation(payload + 6, payloadSize - 6);
        at += length;
    }
    return kUprightOrientation;
}

void PlaceUpright(int orientation, const uint8_t* const* rows, int32_t first, int32_t count, int32_t width,
                  int32_t height, size_t pixelBytes, Bitmap& upright) {
    if (pixelBytes == 1) Place<1>(orientation, rows, first, count, width, height, upright);
    else if (pixelBytes == 3) Place<3>(orientation, rows, first, count, width, height, upright);
    else if (pixelBytes == 4) Place<4>(orientation, rows, first, count, width, height, upright);
}

}  // namespace px
