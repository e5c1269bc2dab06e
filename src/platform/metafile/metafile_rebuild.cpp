#include "metafile/metafile_rebuild.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graphics/bitmap.h"
#include "formats/decoder_limits.h"
#include "formats/dib.h"
#include "memory/checked_size.h"
#include "metafile/emf_records.h"

namespace px {
namespace detail {

namespace {

void Put16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
void Append32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

constexpr uint32_t kDibPalColors = 1;
constexpr int64_t kMaxDibPixels = int64_t(1) << 28;

}  // namespace

bool RewriteDib(const uint8_t* info, size_t infoBytes, const uint8_t* bits, size_t bitsBytes, uint32_t usage,
                uint64_t scans, PlainDib& out) {
    dib::Header h;
    if (!dib::ReadHeader(info, infoBytes, h)) return false;
    if (h.size != bmp::kCoreHeaderSize && h.size < bmp::kInfoHeaderSize) return false;
    const int64_t w = h.width, rowsAll = h.height < 0 ? -h.height : h.height;
    const bool topDown = h.height < 0;
    if (w <= 0 || rowsAll == 0 || rowsAll > INT32_MAX || w * rowsAll > kMaxDibPixels) return false;
    const uint32_t bpp = h.bitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    const uint32_t c = h.compression;
    const bool rle = (c == bmp::kRle8 && bpp == 8) || (c == bmp::kRle4 && bpp == 4);
    const bool fields = (c == bmp::kBitfields || c == bmp::kAlphaBitfields) && (bpp == 16 || bpp == 32);
    if (c != bmp::kRgb && !rle && !fields) return false;
    if (rle && topDown) return false;
    const uint64_t rows = std::min<uint64_t>(scans, uint64_t(rowsAll));
    if ((rle || topDown) && rows < uint64_t(rowsAll)) return false;

    // The masks of bit fields: inside a large header, or after a 40-byte one.
    ColorMasks masks = h.masks;
    size_t tableAt = h.size;
    if (fields && h.size < bmp::kV2HeaderSize) {
        const size_t n = c == bmp::kAlphaBitfields ? 16 : 12;
        if (infoBytes - h.size < n) return false;
        masks.red = U32(info + h.size), masks.green = U32(info + h.size + 4), masks.blue = U32(info + h.size + 8);
        if (c == bmp::kAlphaBitfields) masks.alpha = U32(info + h.size + 12);
        tableAt += n;
    }

    // The colour table: as many entries as the header says (all 2^bits when
    // it says none or more), those the file lacks black.
    const uint32_t outBpp = fields ? 32 : bpp;
    const uint32_t colours = bpp > 8 ? 0 : (h.colorsUsed && h.colorsUsed < (1u << bpp)) ? h.colorsUsed : 1u << bpp;
    const size_t inEntry = usage == kDibPalColors ? 2 : h.core ? 3 : 4, outEntry = usage == kDibPalColors ? 2 : 4;
    out.info.assign(bmp::kInfoHeaderSize + size_t(colours) * outEntry, 0);
    std::vector<uint8_t>& o = out.info;
    Put32(o, 0, bmp::kInfoHeaderSize);
    Put32(o, 4, uint32_t(w));
    Put32(o, 8, uint32_t(rowsAll));
    Put16(o, 12, 1);
    Put16(o, 14, uint16_t(outBpp));
    Put32(o, 16, bmp::kRgb);
    const uint64_t stride = dib::Stride(w, outBpp);
    Put32(o, 20, uint32_t(stride * rows));
    if (h.size >= bmp::kInfoHeaderSize) std::memcpy(o.data() + 24, info + 24, 8);  // resolution
    Put32(o, 32, colours);
    for (uint32_t i = 0; i < colours; ++i) {
        const size_t from = tableAt + size_t(i) * inEntry;
        if (from > infoBytes || infoBytes - from < inEntry) break;
        std::memcpy(o.data() + bmp::kInfoHeaderSize + size_t(i) * outEntry, info + from, std::min(inEntry, outEntry));
    }

    out.bits.assign(size_t(stride * rows), 0);
    if (rle) {
        Bitmap decoded(int32_t(w), int32_t(rowsAll), bpp == 8 ? PixelFormat::Bits8 : PixelFormat::Bits4);
        if (bpp == 8)
            dib::DecodeRle<8>(bits, bits + bitsBytes, decoded);
        else
            dib::DecodeRle<4>(bits, bits + bitsBytes, decoded);
        const size_t used = size_t(RowBytes(uint64_t(w), bpp));
        for (int64_t i = 0; i < rowsAll; ++i)
            std::memcpy(out.bits.data() + size_t(i * stride), decoded.Row(int32_t(rowsAll - 1 - i)), used);
        return true;
    }
    const uint64_t inStride = dib::Stride(w, bpp);
    if (inStride * rows > bitsBytes) return false;
    std::vector<uint32_t> converted(fields ? size_t(w) : 0);
    dib::RowFormat format;
    format.bitCount = bpp;
    format.masks = masks;
    for (uint64_t i = 0; i < rows; ++i) {
        // Stored row i; written as row i from the bottom.
        const uint8_t* from = bits + size_t(i * inStride);
        const uint64_t at = topDown ? uint64_t(rowsAll) - 1 - i : i;
        uint8_t* to = out.bits.data() + size_t(at * stride);
        if (fields) {
            dib::RowTo32(from, format, int32_t(w), converted.data());
            std::memcpy(to, converted.data(), size_t(w) * 4);
        } else {
            std::memcpy(to, from, size_t(stride));
        }
    }
    return true;
}

namespace {

// Where a record's bitmap lies: the offset of its four fields (offBmi,
// cbBmi, offBits, cbBits), of its usage, and the record's fixed part.
struct DibFields {
    uint32_t fields = 0, usage = 0, fixed = 0;
};
bool EmfDibFields(uint32_t type, DibFields& f) {
    switch (type) {
        case kEmrBitBlt: f = {84, 80, 100}; return true;
        case kEmrStretchBlt: case kEmrAlphaBlend: case kEmrTransparentBlt: f = {84, 80, 108}; return true;
        case kEmrSetDiBitsToDevice: f = {48, 64, 76}; return true;
        case kEmrStretchDiBits: f = {48, 64, 80}; return true;
        case kEmrCreateMonoBrush: case kEmrCreateDibPatternBrushPt: f = {16, 12, 32}; return true;
        case kEmrExtCreatePen: f = {12, 0, 52}; return true;  // usage: colours
        default: return false;
    }
}

// The 32-bit coordinates of a record held within the bound, in place.
void BoundCoordinates(std::vector<uint8_t>& r) {
    const size_t size = r.size();
    auto bound = [&](size_t from, uint64_t count) {
        for (uint64_t i = 0; i < count && from + 4 * i + 4 <= size; ++i) {
            const size_t at = from + size_t(4 * i);
            Put32(r, at, uint32_t(BoundedCoordinate(S32(r.data() + at))));
        }
    };
    auto u = [&](size_t off) { return off + 4 <= size ? U32(r.data() + off) : 0u; };
    auto boundUnsigned = [&](size_t at, uint32_t most) {
        if (at + 4 <= size) Put32(r, at, std::min<uint32_t>(u(at), most));
    };
    auto boundPen = [&](size_t at) {
        if (at + 4 > size) return;
        const int32_t v = S32(r.data() + at), most = int32_t(kMaxMetafilePenWidth);
        Put32(r, at, uint32_t(std::clamp(v, -most, most)));
    };
    switch (U32(r.data())) {
        // Extents, origins, points.
        case kEmrSetWindowExtEx: case kEmrSetWindowOrgEx: case kEmrSetViewportExtEx: case kEmrSetViewportOrgEx:
        case kEmrSetBrushOrgEx: case kEmrOffsetClipRgn: case kEmrMoveToEx: case kEmrLineTo: case kEmrSetPixelV:
            bound(8, 2); break;
        // Clip rectangles, boxes, extents scaled.
        case kEmrExcludeClipRect: case kEmrIntersectClipRect: case kEmrEllipse: case kEmrRectangle:
        case kEmrScaleViewportExtEx: case kEmrScaleWindowExtEx:
            bound(8, 4); break;
        case kEmrExtCreateFontIndirectW: bound(12, 2); break;  // a font's height and width
        case kEmrRoundRect: bound(8, 6); break;
        case kEmrArc: case kEmrChord: case kEmrPie: case kEmrArcTo: bound(8, 8); break;
        case kEmrAngleArc: bound(8, 2); boundUnsigned(16, uint32_t(kMaxMetafileCoordinate)); break;
        case kEmrPolyBezier: case kEmrPolygon: case kEmrPolyline: case kEmrPolyBezierTo: case kEmrPolylineTo:
        case kEmrPolyDraw:
            bound(28, uint64_t(u(24)) * 2); break;
        case kEmrPolyPolyline: case kEmrPolyPolygon: bound(32 + size_t(u(24)) * 4, uint64_t(u(28)) * 2); break;
        case kEmrExtTextOutA: case kEmrExtTextOutW: bound(36, 2); bound(56, 4); break;  // reference point, rectangle
        case kEmrBitBlt: case kEmrStretchBlt: case kEmrAlphaBlend: case kEmrTransparentBlt:
            bound(24, 4); bound(44, 2); break;
        case kEmrSetDiBitsToDevice: case kEmrStretchDiBits:
            bound(24, 6);
            if (U32(r.data()) == kEmrStretchDiBits) bound(72, 2);
            break;
        case kEmrGradientFill:  // the vertices
            for (uint64_t i = 0; i < u(24); ++i) bound(36 + size_t(i) * 16, 2);
            break;
        case kEmrCreatePen: boundPen(16); break;                             // the width
        case kEmrExtCreatePen: boundUnsigned(32, kMaxMetafilePenWidth); break;  // the width
        case kEmrSetWorldTransform: case kEmrModifyWorldTransform: {  // the offsets
            for (size_t at : {size_t(24), size_t(28)}) {
                float v;
                std::memcpy(&v, r.data() + at, 4);
                v = std::clamp(v, -float(kMaxMetafileCoordinate), float(kMaxMetafileCoordinate));
                std::memcpy(r.data() + at, &v, 4);
            }
            break;
        }
        default: break;
    }
}

bool FiniteTransform(const uint8_t* r) {
    for (size_t at = 8; at < 32; at += 4) {
        float v;
        std::memcpy(&v, r + at, 4);
        if (!std::isfinite(v)) return false;
    }
    return true;
}

// The record rebuilt into `out`; false to leave it out.
bool RebuildEmfRecord(const EmfRecord& in, uint16_t handles, std::vector<uint8_t>& out) {
    // The records kept: those we know, less the ones of no effect on a picture
    // or never played here (their rows' rule refuses them).
    if (!EmfRecordKnown(in.type) || !EmfRecordSound(in.data, in.size, handles)) return false;
    if ((in.type == kEmrSetWorldTransform || in.type == kEmrModifyWorldTransform) && !FiniteTransform(in.data)) return false;
    DibFields f;
    std::vector<uint8_t> r;
    if (!EmfDibFields(in.type, f)) {
        r.assign(in.data, in.data + in.size);
    } else {
        const uint8_t* d = in.data;
        uint32_t fixed = f.fixed;
        if (in.type == kEmrExtCreatePen) fixed += 4 * U32(d + 48);  // the pen's style entries
        const uint32_t offBmi = U32(d + f.fields), cbBmi = U32(d + f.fields + 4);
        const uint32_t offBits = U32(d + f.fields + 8), cbBits = U32(d + f.fields + 12);
        r.assign(d, d + fixed);
        if (cbBmi == 0) {
            // No bitmap (a pattern operation, a pen of no pattern): no offset past the record.
            for (uint32_t at = f.fields; at < f.fields + 16; at += 4) Put32(r, at, 0);
        } else {
            const uint32_t usage = f.usage ? U32(d + f.usage) : 0;
            const uint64_t scans = in.type == kEmrSetDiBitsToDevice ? U32(d + 72) : UINT64_MAX;
            PlainDib plain;
            if (!RewriteDib(d + offBmi, cbBmi, d + offBits, cbBits, usage, scans, plain)) return false;
            plain.info.resize((plain.info.size() + 3) & ~size_t(3), 0);
            Put32(r, f.fields, uint32_t(r.size()));
            Put32(r, f.fields + 4, uint32_t(plain.info.size()));
            r.insert(r.end(), plain.info.begin(), plain.info.end());
            Put32(r, f.fields + 8, uint32_t(r.size()));
            Put32(r, f.fields + 12, uint32_t(plain.bits.size()));
            r.insert(r.end(), plain.bits.begin(), plain.bits.end());
        }
        Put32(r, 4, uint32_t(r.size()));
    }
    BoundCoordinates(r);
    out.insert(out.end(), r.begin(), r.end());
    return true;
}

// Where a Windows metafile record's colour usage word is (kNoDib: colours).
size_t WmfUsageWord(uint16_t function) {
    switch (function) {
        case 0x0F43: return 2;  // STRETCHDIB
        case 0x0D33: return 0;  // SETDIBTODEV
        case 0x0142: return 1;  // DIBCREATEPATTERNBRUSH
        default: return kNoDib;
    }
}

}  // namespace

std::vector<uint8_t> RebuildEmf(ByteSpan file, const EmfHeader& h) {
    EmfRecords records(file, h.bytes);
    EmfRecord r;
    std::vector<uint8_t> out;
    uint32_t count = 0;
    bool first = true;
    while (records.Next(r)) {
        if (r.type == kEmrEof) break;
        if (first) {
            out.insert(out.end(), r.data, r.data + r.size);
            first = false;
        } else if (!RebuildEmfRecord(r, h.handles, out)) {
            continue;
        }
        ++count;
    }
    const uint32_t eof[] = {kEmrEof, 20, 0, 16, 20};
    for (uint32_t v : eof) Append32(out, v);
    Put32(out, 48, uint32_t(out.size()));
    Put32(out, 52, count + 1);
    return out;
}

std::vector<uint8_t> RebuildWmf(ByteSpan file, const PlaceableHeader& h) {
    const size_t start = kPlaceableSize + kWmfHeaderSize;
    WmfRecords records(file, start);
    WmfRecord r;
    std::vector<uint8_t> out(file.data + kPlaceableSize, file.data + start);
    uint32_t largest = 7;
    auto keep = [&](const uint8_t* from, size_t bytes, const PlainDib* plain) {
        const size_t at = out.size();
        out.insert(out.end(), from, from + bytes);
        if (plain) {
            out.insert(out.end(), plain->info.begin(), plain->info.end());
            out.insert(out.end(), plain->bits.begin(), plain->bits.end());
            if (out.size() & 1) out.push_back(0);
        }
        const uint32_t words = uint32_t((out.size() - at) / 2);
        Put32(out, at, words);
        largest = std::max(largest, words);
    };
    while (records.Next(r)) {
        const uint8_t* whole = r.params - 6;
        if (WmfRecordSound(r, h.maxObjects)) {
            const size_t dib = WmfDibWord(r);
            if (dib == kNoDib) {
                keep(whole, 6 + r.paramBytes, nullptr);
                continue;
            }
            const uint8_t* info = r.params + 2 * dib;
            const size_t n = r.paramBytes - 2 * dib;
            const size_t usageWord = WmfUsageWord(r.function);
            const uint32_t usage = usageWord == kNoDib ? 0 : r.U(usageWord);
            const uint64_t scans = r.function == 0x0D33 ? r.U(1) : UINT64_MAX;
            // The packed bitmap's rows follow its header, masks and table.
            dib::Header hd;
            PlainDib plain;
            if (dib::ReadHeader(info, n, hd)) {
                const bool masks = hd.size == bmp::kInfoHeaderSize &&
                                   (hd.compression == bmp::kBitfields || hd.compression == bmp::kAlphaBitfields);
                const uint64_t colours = hd.bitCount > 8 ? hd.colorsUsed
                                         : hd.core                  ? uint64_t(1) << hd.bitCount
                                         : hd.colorsUsed            ? hd.colorsUsed
                                                                    : uint64_t(1) << hd.bitCount;
                const uint64_t entry = usage == 1 ? 2 : hd.core ? 3 : 4;
                const uint64_t infoBytes =
                    hd.size + (masks ? (hd.compression == bmp::kAlphaBitfields ? 16 : 12) : 0) + colours * entry;
                if (infoBytes <= n &&
                    RewriteDib(info, size_t(infoBytes), info + infoBytes, size_t(n - infoBytes), usage, scans, plain)) {
                    keep(whole, 6 + 2 * dib, &plain);
                    continue;
                }
            }
        }
        if (WmfCreatesObject(r.function)) {
            // Keeps the slot: a null brush in its place.
            const uint8_t nullBrush[] = {7, 0, 0, 0, 0xFC, 0x02, 1, 0, 0, 0, 0, 0, 0, 0};
            keep(nullBrush, sizeof nullBrush, nullptr);
        }
    }
    const uint8_t eof[] = {3, 0, 0, 0, 0, 0};
    out.insert(out.end(), eof, eof + sizeof eof);
    Put32(out, 6, uint32_t(out.size() / 2));
    Put32(out, 12, largest);
    return out;
}

}  // namespace detail
}  // namespace px
