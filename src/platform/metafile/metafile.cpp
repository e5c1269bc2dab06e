// Metafile headers and natural sizes, shared by both playback backends.
//
// The natural size is the one the system's metafile class reports:
//   enhanced:  MulDiv(frame.right - frame.left, szlDevice.cx, szlMillimeters.cx * 100)
//              (and the same for the height), the frame in 0.01 mm taken as
//              right minus left, with no pixel added for an inclusive edge,
//              rounded as MulDiv rounds (to the nearest, halves away from 0);
//   placeable: MulDiv(right - left, pixels per inch of the screen, inch).
// The class keeps the frame's difference and converts it with MulDiv each
// time it is asked, so a frame of 16500 x 12400 (0.01 mm) on a reference
// device of 1024 x 768 px and 320 x 240 mm is 528 x 397 px.
#include "metafile/metafile.h"

#include <limits>
#include <string>

#include "formats/decoder_limits.h"
#include "metafile/metafile_format.h"
#include "rtl/failure.h"
#include "rtl/text.h"

namespace px {
namespace detail {

namespace {

[[noreturn]] void NotValid() { throw Failure(Cp1251("Метафайл повреждён или это не EMF и не WMF")); }

RectL ReadRect(const uint8_t* p) { return {S32(p), S32(p + 4), S32(p + 8), S32(p + 12)}; }


void CheckNaturalSize(const MetafileSize& s, const SizeGate& gate) {
    if (s.width < 0 || s.height < 0) NotValid();
    gate(s.width, s.height);
    if (s.width > kMaxMetafileSide || s.height > kMaxMetafileSide ||
        uint64_t(s.width) * uint64_t(s.height) * 4 > kMaxMetafileBytes)
        throw Failure(Cp1251("Рисунок метафайла слишком велик: ") + std::to_string(s.width) + "x" +
                      std::to_string(s.height) + Cp1251(" пикселей (допустимо до 32768 по стороне и до 268435456 "
                                                        "пикселей всего)"));
}

int32_t Difference(int64_t a, int64_t b) {
    const int64_t d = a - b;
    if (d < std::numeric_limits<int32_t>::min() || d > std::numeric_limits<int32_t>::max()) return -1;
    return int32_t(d);
}

}  // namespace

int32_t MulDiv(int32_t a, int32_t b, int32_t c) {
    if (c == 0) return -1;
    int64_t n = int64_t(a) * int64_t(b);
    int64_t d = c;
    if (d < 0) { n = -n; d = -d; }
    const int64_t q = n >= 0 ? (n + d / 2) / d : -((-n + d / 2) / d);
    if (q < std::numeric_limits<int32_t>::min() || q > std::numeric_limits<int32_t>::max()) return -1;
    return int32_t(q);
}

bool LooksLikeEmf(ByteSpan file) {
    return file.size >= kEmfHeaderMinSize && U32(file.data) == kEmrHeader && U32(file.data + 40) == kEmfSignature;
}

EmfHeader ParseEmfHeader(ByteSpan file) {
    if (!LooksLikeEmf(file)) NotValid();
    const uint8_t* p = file.data;
    EmfHeader h;
    h.headerSize = U32(p + 4);
    h.bounds = ReadRect(p + 8);
    h.frame = ReadRect(p + 24);
    h.version = U32(p + 44);
    h.bytes = U32(p + 48);
    h.records = U32(p + 52);
    h.handles = U16(p + 56);
    h.palEntries = U32(p + 68);
    h.device = {S32(p + 72), S32(p + 76)};
    h.millimeters = {S32(p + 80), S32(p + 84)};
    // The header record must be whole and inside the metafile, and the
    // metafile inside the file: the system reads the stated size of bytes.
    if (h.headerSize < kEmfHeaderMinSize || h.headerSize % 4 != 0 || h.headerSize > h.bytes) NotValid();
    if (h.bytes > file.size) NotValid();
    if (h.records < 1) NotValid();
    if (h.headerSize >= kEmfHeaderExt2Size) h.micrometers = {S32(p + 100), S32(p + 104)};
    return h;
}

uint16_t PlaceableChecksum(const uint8_t* header) {
    uint16_t sum = 0;
    for (int i = 0; i < 10; ++i) sum ^= U16(header + 2 * i);
    return sum;
}

PlaceableHeader ParsePlaceableHeader(ByteSpan file) {
    if (file.size < kPlaceableSize + kWmfHeaderSize) NotValid();
    const uint8_t* p = file.data;
    if (U32(p) != kPlaceableKey) NotValid();
    PlaceableHeader h;
    h.left = S16(p + 6);
    h.top = S16(p + 8);
    h.right = S16(p + 10);
    h.bottom = S16(p + 12);
    h.inch = U16(p + 14);
    h.checksum = U16(p + 20);
    if (PlaceableChecksum(p) != h.checksum) NotValid();
    // The metafile header: type 1 (memory) or 2 (disk), 9 words long.
    const uint8_t* m = p + kPlaceableSize;
    const uint16_t type = U16(m), headerWords = U16(m + 2);
    if ((type != 1 && type != 2) || headerWords != 9) NotValid();
    h.sizeWords = U32(m + 6);
    h.maxObjects = U16(m + 10);
    return h;
}

MetafileSize EmfNaturalSize(const EmfHeader& h) {
    const int32_t w = Difference(h.frame.right, h.frame.left), hh = Difference(h.frame.bottom, h.frame.top);
    const int64_t mmx = int64_t(h.millimeters.cx) * 100, mmy = int64_t(h.millimeters.cy) * 100;
    if (w < 0 || hh < 0 || mmx > std::numeric_limits<int32_t>::max() || mmy > std::numeric_limits<int32_t>::max())
        return {-1, -1};
    return {MulDiv(w, h.device.cx, int32_t(mmx)), MulDiv(hh, h.device.cy, int32_t(mmy))};
}

MetafileSize WmfNaturalSize(const PlaceableHeader& h, int pixelsPerInch) {
    return {MulDiv(int32_t(h.right) - h.left, pixelsPerInch, h.inch),
            MulDiv(int32_t(h.bottom) - h.top, pixelsPerInch, h.inch)};
}

bool EmfRecords::Next(EmfRecord& r) {
    if (done_) return false;
    const size_t left = size_t(end_ - p_);
    if (left < 8) return done_ = true, false;
    const uint32_t type = U32(p_), size = U32(p_ + 4);
    if (size < 8 || size % 4 != 0 || size > left) return done_ = true, false;
    r.type = type;
    r.size = size;
    r.data = p_;
    p_ += size;
    if (type == kEmrEof) done_ = true;
    return true;
}

bool WmfRecords::Next(WmfRecord& r) {
    if (done_) return false;
    const size_t left = size_t(end_ - p_);
    if (left < 6) return done_ = true, false;
    const uint32_t words = U32(p_);
    const uint16_t function = U16(p_ + 4);
    if (function == kMetaEof) return done_ = true, false;
    if (words < 3 || words > left / 2) return done_ = true, false;
    r.function = function;
    r.words = words;
    r.params = p_ + 6;
    r.paramBytes = size_t(words) * 2 - 6;
    p_ += size_t(words) * 2;
    return true;
}

}  // namespace detail

MetafileSize ReadMetafileSize(ByteSpan file, const SizeGate& gate) {
    MetafileSize s;
    if (detail::LooksLikeEmf(file))
        s = detail::EmfNaturalSize(detail::ParseEmfHeader(file));
    else
        s = detail::WmfNaturalSize(detail::ParsePlaceableHeader(file), ScreenPixelsPerInch());
    detail::CheckNaturalSize(s, gate);
    return s;
}

}  // namespace px
