// Whether a record's inner counts and offsets fit inside it: point counts,
// string lengths and advances, bitmaps and their bits, regions, style
// entries, gradient vertices, object indices. The Windows backend hands the
// system only records that pass, since the system trusts them. An enhanced
// metafile record is checked by its row of emf_records.h: its least size,
// then its rule, one of those below.
#include <cstdint>
#include <string_view>

#include "memory/checked_size.h"
#include "metafile/emf_records.h"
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

// The rules of the record list's "fits" column. Each sees a record at
// least its row's smallest size.
struct Fields : RecordFields {
    uint32_t least;  // the row's smallest size: where what follows the fixed fields begins
    uint16_t handles;
    bool Slot(uint64_t off) const { return Handle(U(off), handles); }
    bool Dib(uint64_t fields, uint64_t rows = UINT64_MAX) const {
        return DibSound(p, size, U(fields), U(fields + 4), U(fields + 8), U(fields + 12), rows);
    }
};

bool Never(const Fields&) { return false; }
bool Fixed(const Fields&) { return true; }

bool Points(const Fields& f, uint64_t each) { return f.Has(28, uint64_t(f.U(24)) * each); }
bool Points32(const Fields& f) { return Points(f, 8); }
bool Points16(const Fields& f) { return Points(f, 4); }

// Figure counts, then the points: the counts sum to the total at most.
bool PolyPoints(const Fields& f, uint64_t each) {
    const uint64_t n = f.U(24), total = f.U(28);
    if (!f.Has(32, n * 4) || !f.Has(32 + n * 4, total * each)) return false;
    uint64_t sum = 0;
    for (uint64_t i = 0; i < n; ++i) sum += f.U(32 + 4 * i);
    return sum <= total;
}
bool PolyPoints32(const Fields& f) { return PolyPoints(f, 8); }
bool PolyPoints16(const Fields& f) { return PolyPoints(f, 4); }

// Points, then a type byte for each.
bool PolyDraw(const Fields& f, uint64_t each) {
    const uint64_t n = f.U(24);
    return f.Has(28, n * each + n);
}
bool PolyDraw32(const Fields& f) { return PolyDraw(f, 8); }
bool PolyDraw16(const Fields& f) { return PolyDraw(f, 4); }

// One text of a text record (EMRTEXT at `at`): its string and its advances.
bool TextFits(const Fields& f, uint64_t at, uint64_t charBytes, bool pairsAllowed) {
    const uint64_t chars = f.U(at + 8), offString = f.U(at + 12), options = f.U(at + 16), offDx = f.U(at + 36);
    const uint64_t advances = pairsAllowed && (options & 0x2000) ? 2 : 1;
    if (chars && !f.Has(offString, chars * charBytes)) return false;
    if (chars && offDx && !f.Has(offDx, chars * 4 * advances)) return false;
    return true;
}
bool Text8(const Fields& f) { return TextFits(f, 36, 1, true); }
bool Text16(const Fields& f) { return TextFits(f, 36, 2, true); }

bool PolyText(const Fields& f, uint64_t charBytes) {
    const uint64_t n = f.U(36);
    if (!f.Has(40, n * 40)) return false;
    for (uint64_t i = 0; i < n; ++i)
        if (!TextFits(f, 40 + 40 * i, charBytes, false)) return false;
    return true;
}
bool PolyText8(const Fields& f) { return PolyText(f, 1); }
bool PolyText16(const Fields& f) { return PolyText(f, 2); }

// The blits: a source bitmap, or none for a pattern operation (BITBLT and
// STRETCHBLT only).
bool Source(const Fields& f) { return f.U(88) != 0 && f.Dib(84); }
bool SourceOrPattern(const Fields& f) { return f.U(88) == 0 || f.Dib(84); }
// SETDIBITSTODEVICE: the bits hold the scans it draws.
bool Scans(const Fields& f) { return f.Dib(48, f.U(72)); }
// STRETCHDIBITS. No bitmap: a pattern operation, whose offsets must still
// lie in the record (the system's player reads there all the same).
bool DibOrPattern(const Fields& f) {
    if (f.U(52) == 0) return f.U(48) <= f.size && f.Has(f.U(56), f.U(60));
    return f.Dib(48);
}
bool DibBrush(const Fields& f) { return f.Slot(8) && f.Dib(16); }
bool ExtPen(const Fields& f) {
    if (!f.Slot(8)) return false;
    if (f.U(16) && !f.Dib(12)) return false;
    return f.Has(52, uint64_t(f.U(48)) * 4);  // the style entries
}

// Object indices: a slot of the table (slot 0 is the metafile's own), or
// also a stock object.
bool ObjectSlot(const Fields& f) { return f.Slot(8); }
bool ObjectOrStock(const Fields& f) { return (f.U(8) & 0x80000000u) || f.Slot(8); }
bool NewPalette(const Fields& f) { return f.Slot(8) && f.Has(16, uint64_t(U16(f.p + 14)) * 4); }
bool PaletteEntries(const Fields& f) { return f.Slot(8) && f.Has(20, uint64_t(f.U(16)) * 4); }

// Regions, after the fixed fields, of the size at offset 24; a clip region
// after its size and mode, of no data to reset the clip.
bool Region(const Fields& f) { return f.Has(f.least, f.U(24)) && RegionSound(f.p + f.least, f.U(24)); }
bool RegionWithBrush(const Fields& f) { return Region(f) && f.Slot(28); }
bool ClipRegion(const Fields& f) {
    const uint32_t cb = f.U(8);
    return f.Has(16, cb) && (cb == 0 || RegionSound(f.p + 16, cb));
}

bool RestoreLevel(const Fields& f) {
    const int64_t relative = int32_t(f.U(8));
    return relative != 0 && relative >= -int64_t(kMaxRestoreLevels) && relative <= int64_t(kMaxRestoreLevels);
}

// GRADIENTFILL: the vertices, then rectangles or triangles of vertex indices.
bool Gradient(const Fields& f) {
    const uint64_t nVer = f.U(24), nTri = f.U(28), each = f.U(32) == 2 ? 12 : 8;
    if (!f.Has(36, nVer * 16) || !f.Has(36 + nVer * 16, nTri * each)) return false;
    for (uint64_t i = 0; i < nTri * each / 4; ++i)
        if (f.U(36 + nVer * 16 + 4 * i) >= nVer) return false;
    return true;
}

}  // namespace

// A record the portable player draws must reach the system's player too, or
// the two builds would draw different pictures.
#define PX_EMF_DRAWN_IS_HANDED_ON(type, Name, least, fits, draws)                            \
    static_assert(std::string_view(#fits) != "Never" || std::string_view(#draws) == "Skip", \
                  "kEmr" #Name " is drawn by the portable player but never handed to the system");
PX_EMF_RECORDS(PX_EMF_DRAWN_IS_HANDED_ON)
#undef PX_EMF_DRAWN_IS_HANDED_ON

bool EmfRecordKnown(uint32_t type) {
    switch (type) {
#define PX_EMF_KNOWN(type, Name, least, fits, draws) case type:
        PX_EMF_RECORDS(PX_EMF_KNOWN)
#undef PX_EMF_KNOWN
        return true;
        default: return false;
    }
}

bool EmfRecordSound(const uint8_t* r, uint32_t size, uint16_t handles) {
    if (size < 8) return false;
    switch (U32(r)) {
#define PX_EMF_CHECK(type, Name, least, fits, draws) \
    case type: return size >= (least) && fits(Fields{{r, size}, (least), handles});
        PX_EMF_RECORDS(PX_EMF_CHECK)
#undef PX_EMF_CHECK
        default: return true;  // unknown to us: the system skips what it does not know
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
