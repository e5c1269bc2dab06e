// The two metafile formats as they lie in a file: the enhanced metafile
// (records of 32-bit words, each with its type and byte size) and the
// placeable Windows metafile (a 22-byte header, the 18-byte metafile header,
// then records of 16-bit words with their size in words). Shared by both
// playback backends; every read here is checked against the bytes there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "formats/codecs.h"
#include "memory/little_endian.h"
#include "metafile/emf_records.h"
#include "metafile/metafile.h"
#include "metafile/metafile_mapping.h"

namespace px {
namespace detail {

// The system's MulDiv: a * b / c in 64 bits, rounded to the nearest with
// halves away from zero; -1 when c is 0 or the result leaves 32 bits.
int32_t MulDiv(int32_t a, int32_t b, int32_t c);

struct RectL {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};
struct SizeL {
    int32_t cx = 0, cy = 0;
};

constexpr uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr size_t kEmfHeaderMinSize = 88;        // up to and including szlMillimeters
constexpr size_t kEmfHeaderExt2Size = 108;      // with szlMicrometers

struct EmfHeader {
    RectL bounds;           // device pixels of the reference device
    RectL frame;            // 0.01 mm
    uint32_t version = 0;
    uint32_t bytes = 0;     // the metafile's size as its header states it
    uint32_t records = 0;
    uint16_t handles = 0;   // object table size, slot 0 included
    uint32_t headerSize = 0;
    uint32_t palEntries = 0;
    SizeL device;           // reference device in pixels
    SizeL millimeters;      // reference device in millimetres
    SizeL micrometers;      // when the header has it (0 otherwise)
};

constexpr uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr size_t kPlaceableSize = 22;
constexpr size_t kWmfHeaderSize = 18;

struct PlaceableHeader {
    int16_t left = 0, top = 0, right = 0, bottom = 0;  // bounding box in metafile units
    uint16_t inch = 0;                                 // metafile units per inch
    uint16_t checksum = 0;
    uint16_t maxObjects = 0;  // from the metafile header that follows
    uint32_t sizeWords = 0;   // the metafile's size in 16-bit words, as stated
};

// Whether the bytes begin with an enhanced metafile header record.
bool LooksLikeEmf(ByteSpan file);
// Parses and checks the header of an enhanced metafile: a header record of
// sound size inside a file at least as long as the header says. Fails with
// "Metafile is not valid" otherwise.
EmfHeader ParseEmfHeader(ByteSpan file);
// The XOR of the first ten 16-bit words of the placeable header.
uint16_t PlaceableChecksum(const uint8_t* header);
// Parses and checks a placeable Windows metafile: key, checksum, the
// metafile header after it. Fails with "Metafile is not valid" otherwise.
PlaceableHeader ParsePlaceableHeader(ByteSpan file);

// Natural sizes in pixels, unchecked (may be negative or -1).
MetafileSize EmfNaturalSize(const EmfHeader& h);
MetafileSize WmfNaturalSize(const PlaceableHeader& h, int pixelsPerInch);

// A record's fields, each read only where the record holds it: a field past
// its end reads as 0, a range past it as null.
struct RecordFields {
    const uint8_t* p = nullptr;
    uint64_t size = 0;
    bool Has(uint64_t off, uint64_t n) const { return off <= size && n <= size - off; }
    uint32_t U(uint64_t off) const { return Has(off, 4) ? U32(p + off) : 0u; }
    int32_t I(uint64_t off) const { return Has(off, 4) ? S32(p + off) : 0; }
    float F(uint64_t off) const { return Has(off, 4) ? F32(p + off) : 0.0f; }
    const uint8_t* Range(uint64_t off, uint64_t n) const { return Has(off, n) ? p + off : nullptr; }
};
// The transform a record holds at `at` (six floats: m11, m12, m21, m22, dx, dy).
inline XForm ReadXForm(const RecordFields& r, uint64_t at) {
    return {r.F(at), r.F(at + 4), r.F(at + 8), r.F(at + 12), r.F(at + 16), r.F(at + 20)};
}

// The file's records: the enhanced metafile from offset 0, walked while each
// record's size is at least 8, a multiple of 4 and inside the stated end;
// the Windows metafile from after its headers, walked likewise in words.
struct EmfRecord {
    uint32_t type = 0;
    uint32_t size = 0;  // bytes, the 8-byte type and size included
    const uint8_t* data = nullptr;
};
class EmfRecords {
public:
    EmfRecords(ByteSpan file, size_t end) : p_(file.data), end_(file.data + end) {}
    // The next sound record; false at the end, at EMR_EOF (given once), or at
    // the first record whose size does not fit.
    bool Next(EmfRecord& r);

private:
    const uint8_t* p_;
    const uint8_t* end_;
    bool done_ = false;
};

struct WmfRecord {
    uint16_t function = 0;
    uint32_t words = 0;          // the whole record in 16-bit words, size and function included
    const uint8_t* params = nullptr;  // after the 6-byte size and function
    size_t paramBytes = 0;
    // Parameter word i, or 0 beyond the record (fields past a short record
    // read as zero, never past the data).
    int16_t S(size_t i) const { return 2 * i + 2 <= paramBytes ? S16(params + 2 * i) : 0; }
    uint16_t U(size_t i) const { return 2 * i + 2 <= paramBytes ? U16(params + 2 * i) : 0; }
};
class WmfRecords {
public:
    WmfRecords(ByteSpan file, size_t start) : p_(file.data + start), end_(file.data + file.size) {}
    bool Next(WmfRecord& r);

private:
    const uint8_t* p_;
    const uint8_t* end_;
    bool done_ = false;
};

constexpr uint16_t kMetaEof = 0x0000;

// Whether the record list (emf_records.h) has a row for the type.
bool EmfRecordKnown(uint32_t type);
// Whether a record's inner counts, offsets and object indices fit inside it
// (the record's own size already checked by the walk): its row's rule; false
// for the records never handed to the system, true for an unknown type.
bool EmfRecordSound(const uint8_t* record, uint32_t size, uint16_t handles);
bool WmfRecordSound(const WmfRecord& record, uint16_t objects);
// Where a Windows metafile record's DIB begins, in parameter words; kNoDib
// for a record that carries none (a blit of no source included).
constexpr size_t kNoDib = size_t(-1);
size_t WmfDibWord(const WmfRecord& record);
// Whether a Windows metafile record makes an object (which takes a slot).
inline bool WmfCreatesObject(uint16_t function) {
    switch (function) {
        case 0x00F7: case 0x01F9: case 0x02FA: case 0x02FB: case 0x02FC: case 0x06FF: case 0x0142: return true;
        default: return false;
    }
}

}  // namespace detail
}  // namespace px
