// Whether a record's inner counts and offsets fit inside it: point counts,
// string lengths and advances, bitmaps and their bits, regions, style
// entries, gradient vertices, object indices. The Windows backend hands the
// system only records that pass, since the system trusts them.
#include <cstdint>

#include "memory/checked_size.h"
#include "metafile/metafile_format.h"

namespace px {
namespace detail {

namespace {

// A range of n bytes at off inside a record of size bytes.
bool Inside(uint64_t off, uint64_t n, uint64_t size) { return off <= size && n <= size - off; }

// A packed or split DIB: a header we know, and bits enough for it.
bool DibSound(const uint8_t* rec, uint64_t size, uint64_t offBmi, uint64_t cbBmi, uint64_t offBits, uint64_t cbBits,
              uint64_t rows = UINT64_MAX) {
    if (!Inside(offBmi, cbBmi, size) || !Inside(offBits, cbBits, size) || cbBmi < 12) return false;
    const uint8_t* h = rec + offBmi;
    const uint32_t hs = U32(h);
    int64_t w, ht;
    uint32_t bpp, compression = 0, used = 0;
    if (hs == 12) {
        w = U16(h + 4), ht = S16(h + 6), bpp = U16(h + 10);
    } else if (hs >= 40 && hs <= cbBmi) {
        w = S32(h + 4), ht = S32(h + 8), bpp = U16(h + 14), compression = U32(h + 16), used = U32(h + 32);
    } else {
        return false;
    }
    if (w <= 0 || ht == 0 || ht == INT32_MIN) return false;
    if (ht < 0) ht = -ht;
    if (SizeMul(uint64_t(w), uint64_t(ht)) > (uint64_t(1) << 28)) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    if (bpp <= 8 && used > (1u << bpp)) return false;
    if (compression == 1 || compression == 2) return cbBits > 0;  // run-length: bounded by the decoder
    if (compression != 0 && compression != 3 && compression != 6) return false;
    const uint64_t lines = rows < uint64_t(ht) ? rows : uint64_t(ht);
    return SizeMul(DibRowBytes(uint64_t(w), bpp), lines) <= cbBits;
}

bool RegionSound(const uint8_t* data, uint64_t cb) {
    if (cb < 32) return false;
    const uint32_t count = U32(data + 8);
    return uint64_t(count) * 16 <= cb - 32;
}

bool Handle(uint32_t index, uint16_t handles) { return index > 0 && index < handles; }

// The deepest restore a record may ask for, back or from the bottom.
constexpr int64_t kMaxRestoreLevels = 1 << 16;

}  // namespace

bool EmfRecordSound(const uint8_t* r, uint32_t size, uint16_t handles) {
    if (size < 8) return false;
    const uint32_t type = U32(r);
    auto u = [&](uint64_t off) { return off + 4 <= size ? U32(r + off) : 0u; };
    auto atLeast = [&](uint32_t n) { return size >= n; };
    switch (type) {
        case 1: return false;  // a second header
        case 2: case 3: case 4: case 5: case 6:
            return atLeast(28) && Inside(28, uint64_t(u(24)) * 8, size);
        case 85: case 86: case 87: case 88: case 89:
            return atLeast(28) && Inside(28, uint64_t(u(24)) * 4, size);
        case 7: case 8: case 90: case 91: {
            if (!atLeast(32)) return false;
            const uint64_t n = u(24), total = u(28), each = type >= 90 ? 4 : 8;
            if (!Inside(32, n * 4, size) || !Inside(32 + n * 4, total * each, size)) return false;
            uint64_t sum = 0;
            for (uint64_t i = 0; i < n; ++i) sum += u(32 + 4 * i);
            return sum <= total;
        }
        case 56: case 92: {
            const uint64_t n = u(24), each = type == 92 ? 4 : 8;
            return atLeast(28) && Inside(28, n * each + n, size);
        }
        case 83: case 84: {  // EXTTEXTOUTA, EXTTEXTOUTW
            if (!atLeast(76)) return false;
            const uint64_t chars = u(44), offString = u(48), options = u(52), offDx = u(72);
            if (chars && !Inside(offString, chars * (type == 84 ? 2 : 1), size)) return false;
            if (chars && offDx && !Inside(offDx, chars * 4 * ((options & 0x2000) ? 2 : 1), size)) return false;
            return true;
        }
        case 96: case 97: {  // POLYTEXTOUTA, POLYTEXTOUTW
            if (!atLeast(40)) return false;
            const uint64_t n = u(36);
            if (!Inside(40, n * 40, size)) return false;
            for (uint64_t i = 0; i < n; ++i) {
                const uint64_t e = 40 + 40 * i, chars = u(e + 8), offString = u(e + 12), offDx = u(e + 36);
                if (chars && !Inside(offString, chars * (type == 97 ? 2 : 1), size)) return false;
                if (chars && offDx && !Inside(offDx, chars * 4, size)) return false;
            }
            return true;
        }
        case 76: case 77: case 114: case 116: {  // BITBLT, STRETCHBLT, ALPHABLEND, TRANSPARENTBLT
            if (!atLeast(type == 76 ? 100 : 108)) return false;
            if (u(88) == 0) return type == 76 || type == 77;  // no source: a pattern operation
            return DibSound(r, size, u(84), u(88), u(92), u(96));
        }
        case 78: case 79: return false;  // MASKBLT, PLGBLT: not given to the system
        case 80:  // SETDIBITSTODEVICE
            return atLeast(76) && DibSound(r, size, u(48), u(52), u(56), u(60), u(72));
        case 81:  // STRETCHDIBITS
            if (!atLeast(80)) return false;
            // No bitmap: a pattern operation, whose offsets must still lie
            // in the record (the system's player reads there all the same).
            if (u(52) == 0) return u(48) <= size && Inside(u(56), u(60), size);
            return DibSound(r, size, u(48), u(52), u(56), u(60));
        case 93: case 94:  // CREATEMONOBRUSH, CREATEDIBPATTERNBRUSHPT
            return atLeast(32) && Handle(u(8), handles) && DibSound(r, size, u(16), u(20), u(24), u(28));
        case 95: {  // EXTCREATEPEN
            if (!atLeast(52) || !Handle(u(8), handles)) return false;
            if (u(16) && !DibSound(r, size, u(12), u(16), u(20), u(24))) return false;
            return Inside(52, uint64_t(u(48)) * 4, size);
        }
        case 99: case 101: case 122:                                    // colour spaces
            return atLeast(12) && Handle(u(8), handles);
        case 38: return atLeast(28) && Handle(u(8), handles);           // CREATEPEN
        case 39: return atLeast(24) && Handle(u(8), handles);           // CREATEBRUSHINDIRECT
        case 82: return atLeast(104) && Handle(u(8), handles);          // EXTCREATEFONTINDIRECTW
        case 49:                                                        // CREATEPALETTE
            return atLeast(16) && Handle(u(8), handles) && Inside(16, uint64_t(U16(r + 14)) * 4, size);
        case 50:                                                        // SETPALETTEENTRIES
            return atLeast(20) && Handle(u(8), handles) && Inside(20, uint64_t(u(16)) * 4, size);
        case 37: case 40: case 48: {                                    // SELECTOBJECT, DELETEOBJECT, SELECTPALETTE
            if (!atLeast(12)) return false;
            const uint32_t i = u(8);
            return (i & 0x80000000u) ? type != 40 : Handle(i, handles);
        }
        case 70: return atLeast(12) && Inside(12, u(8), size);          // GDICOMMENT
        case 75: {                                                      // EXTSELECTCLIPRGN
            if (!atLeast(16)) return false;
            const uint32_t cb = u(8);
            return Inside(16, cb, size) && (cb == 0 || RegionSound(r + 16, cb));
        }
        case 71: return atLeast(32) && Inside(32, u(24), size) && RegionSound(r + 32, u(24)) && Handle(u(28), handles);
        case 72: return atLeast(40) && Inside(40, u(24), size) && RegionSound(r + 40, u(24)) && Handle(u(28), handles);
        case 73: case 74: return atLeast(28) && Inside(28, u(24), size) && RegionSound(r + 28, u(24));
        case 118: {  // GRADIENTFILL
            if (!atLeast(36)) return false;
            const uint64_t nVer = u(24), nTri = u(28), each = u(32) == 2 ? 12 : 8;
            if (!Inside(36, nVer * 16, size) || !Inside(36 + nVer * 16, nTri * each, size)) return false;
            for (uint64_t i = 0; i < nTri * each / 4; ++i)
                if (u(36 + nVer * 16 + 4 * i) >= nVer) return false;
            return true;
        }
        // Fixed records: their fields must be there.
        case 9: case 10: case 11: case 12: case 13: case 27: case 54: case 26: return atLeast(16);
        case 15: return atLeast(20);
        case 29: case 30: case 31: case 32: case 42: case 43: return atLeast(24);
        case 44: return atLeast(32);
        case 45: case 46: case 47: case 55: return atLeast(40);
        case 41: return atLeast(28);
        case 35: return atLeast(32);
        case 36: return atLeast(36);
        case 34: {  // RESTOREDC: a level a save stack can hold
            const int64_t relative = atLeast(12) ? int32_t(u(8)) : 0;
            return relative != 0 && relative >= -int64_t(kMaxRestoreLevels) && relative <= int64_t(kMaxRestoreLevels);
        }
        case 16: case 17: case 18: case 19: case 20: case 21: case 22: case 24: case 25: case 57:
        case 58: case 67: case 98:
            return atLeast(12);
        default: return true;  // no fields, or unknown to us: the system skips what it does not know
    }
}

size_t WmfDibWord(const WmfRecord& r) {
    switch (r.function) {
        case 0x0142: return 2;                              // DIBCREATEPATTERNBRUSH
        case 0x0940: return r.words == 12 ? kNoDib : 8;     // DIBBITBLT (12 words: no source bitmap)
        case 0x0B41: return r.words == 14 ? kNoDib : 10;    // DIBSTRETCHBLT (14 words: no source bitmap)
        case 0x0F43: return 11;                             // STRETCHDIB
        case 0x0D33: return 9;                              // SETDIBTODEV
        default: return kNoDib;
    }
}

bool WmfRecordSound(const WmfRecord& r, uint16_t objects) {
    const uint64_t words = r.paramBytes / 2;
    auto u = [&](size_t i) { return uint64_t(r.U(i)); };
    auto dibAt = [&](size_t word) {
        if (word * 2 >= r.paramBytes) return false;
        const uint8_t* p = r.params + word * 2;
        const uint64_t n = r.paramBytes - word * 2;
        if (n < 12) return false;
        const uint32_t hs = U32(p);
        uint64_t info;
        if (hs == 12) {
            info = 12 + (U16(p + 10) <= 8 ? (uint64_t(1) << U16(p + 10)) * 3 : 0);
        } else {
            if (hs < 40 || n < 40) return false;
            const uint32_t bpp = U16(p + 14), used = U32(p + 32), compression = U32(p + 16);
            info = hs + (bpp <= 8 ? (used ? used : (1u << (bpp & 15))) * 4 : 0) +
                   ((compression == 3 && hs == 40) ? 12 : 0);
        }
        return info <= n && DibSound(p, n, 0, info, info, n - info);
    };
    switch (r.function) {
        case 0x0324: case 0x0325: return words >= 1 && 1 + 2 * u(0) <= words;  // POLYGON, POLYLINE
        case 0x0538: {                                                           // POLYPOLYGON
            if (words < 1 || 1 + u(0) > words) return false;
            uint64_t total = 0;
            for (size_t i = 0; i < r.U(0); ++i) total += u(1 + i);
            return 1 + u(0) + 2 * total <= words;
        }
        case 0x0521: return words >= 1 && 1 + (u(0) + 1) / 2 + 2 <= words;  // TEXTOUT
        case 0x0A32: {                                                        // EXTTEXTOUT
            if (words < 4) return false;
            const uint64_t rect = (u(3) & 6) ? 4 : 0;
            return 4 + rect + (u(2) + 1) / 2 <= words;
        }
        case 0x012D: case 0x01F0: case 0x012C: return words >= 1 && u(0) < objects;  // SELECT, DELETE, SELECTCLIPREGION
        case 0x02FB: return words >= 9;                                              // CREATEFONTINDIRECT
        case 0x00F7: return words >= 2 && 2 + 2 * u(1) <= words;                     // CREATEPALETTE
        case 0x0037: return words >= 2 && 2 + 2 * u(1) <= words;                     // SETPALENTRIES
        case 0x0436: return words >= 2 && 2 + 2 * u(1) <= words;                     // ANIMATEPALETTE
        case 0x0626: return words >= 2 && 2 + (u(1) + 1) / 2 <= words;               // ESCAPE
        case 0x0142: case 0x0940: case 0x0B41: case 0x0F43: case 0x0D33: {           // records with a DIB
            const size_t word = WmfDibWord(r);
            if (word != kNoDib) return dibAt(word);
            return words >= uint64_t(r.function == 0x0940 ? 9 : 11);                  // a blit of no source
        }
        case 0x06FF: case 0x01F9: case 0x0922: case 0x0B23:                           // regions, old bitmaps
        case 0x0228: case 0x0429: case 0x012A: case 0x012B:
            return false;
        default:
            // Fixed records: the high byte of the function is their number of
            // parameter words.
            return words >= uint64_t(r.function >> 8);
    }
}

}  // namespace detail
}  // namespace px
