// The Windows backend's metafile playback: the system's PlayEnhMetaFile
// into a 32-bit DIB section filled white, onto (0, 0, width, height), then
// the rows copied into the target. A placeable Windows metafile becomes an
// enhanced one through SetWinMetaFileBits with a picture of MM_ANISOTROPIC
// and the file's size in 0.01 mm, as the system's metafile class does.
#include <windows.h>

#include <cstring>
#include <vector>

#include "graphics/metafile.h"
#include "graphics/metafile_format.h"
#include "graphics/metafile_work.h"
#include "rtl/failure.h"
#include "rtl/text.h"

namespace px {

namespace {

[[noreturn]] void NotValid() { throw Failure(Cp1251("Метафайл повреждён или это не EMF и не WMF")); }

struct EnhMetafile {
    HENHMETAFILE h = nullptr;
    ~EnhMetafile() {
        if (h) DeleteEnhMetaFile(h);
    }
};
struct MemoryDc {
    HDC h = nullptr;
    ~MemoryDc() {
        if (h) DeleteDC(h);
    }
};
struct DibSection {
    HBITMAP h = nullptr;
    ~DibSection() {
        if (h) DeleteObject(h);
    }
};
struct Selection {
    HDC dc;
    HGDIOBJ old;
    ~Selection() {
        if (old) SelectObject(dc, old);
    }
};

void Put32At(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) { Put32At(b.data() + at, v); }

// The metafile without its unsound records: the walk stops at the first
// record that does not fit (size 0, not a multiple of its unit, past the
// end), a record whose inner counts or offsets do not fit is left out, and
// an end record closes it. The system is given only what it can trust, so
// that it draws what is sound and never reads outside the data or loops on
// a record of no size.
std::vector<uint8_t> SoundEmf(ByteView file, const detail::EmfHeader& h) {
    detail::EmfRecords records(file, h.bytes);
    detail::EmfRecord r;
    std::vector<uint8_t> out;
    uint32_t count = 0;
    bool first = true;
    while (records.Next(r)) {
        if (r.type == detail::kEmrEof) break;
        if (!first && !detail::EmfRecordSound(r.data, r.size, h.handles)) continue;
        out.insert(out.end(), r.data, r.data + r.size);
        first = false;
        ++count;
    }
    const uint32_t eof[] = {detail::kEmrEof, 20, 0, 16, 20};
    for (uint32_t v : eof)
        for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
    Put32(out, 48, uint32_t(out.size()));
    Put32(out, 52, count + 1);
    return out;
}

// A DIB of a colour table whose header gives its count as 0 (all 2^bits
// colours) gets the count written out: the same bitmap, but wine's player
// corrupts its heap on a 4-bit one stated so (inside StretchDIBits, while
// the metafile is converted), which ends the process.
void StateColourCount(uint8_t* dib) {
    if (detail::U32(dib) < 40) return;  // a core header has no count
    const uint32_t bits = detail::U16(dib + 14);
    if (bits <= 8 && detail::U32(dib + 32) == 0) Put32At(dib + 32, 1u << bits);
}

std::vector<uint8_t> SoundWmf(ByteView file, const detail::PlaceableHeader& h) {
    const size_t start = detail::kPlaceableSize + detail::kWmfHeaderSize;
    detail::WmfRecords records(file, start);
    detail::WmfRecord r;
    std::vector<uint8_t> out(file.data + detail::kPlaceableSize, file.data + start);
    uint32_t largest = 7;
    while (records.Next(r)) {
        if (detail::WmfRecordSound(r, h.maxObjects)) {
            const size_t params = out.size() + 6;
            out.insert(out.end(), r.params - 6, r.params + r.paramBytes);
            const size_t dib = detail::WmfDibWord(r);
            if (dib != detail::kNoDib) StateColourCount(out.data() + params + 2 * dib);
            if (r.words > largest) largest = r.words;
        } else if (detail::WmfCreatesObject(r.function)) {
            // Keeps the slot: a null brush in its place.
            const uint8_t nullBrush[] = {7, 0, 0, 0, 0xFC, 0x02, 1, 0, 0, 0, 0, 0, 0, 0};
            out.insert(out.end(), nullBrush, nullBrush + sizeof nullBrush);
        }
    }
    const uint8_t eof[] = {3, 0, 0, 0, 0, 0};
    out.insert(out.end(), eof, eof + sizeof eof);
    Put32(out, 6, uint32_t(out.size() / 2));
    Put32(out, 12, largest);
    return out;
}

HENHMETAFILE ToEnhanced(ByteView file) {
    if (detail::LooksLikeEmf(file)) {
        const std::vector<uint8_t> emf = SoundEmf(file, detail::ParseEmfHeader(file));
        return SetEnhMetaFileBits(UINT(emf.size()), emf.data());
    }
    const detail::PlaceableHeader h = detail::ParsePlaceableHeader(file);
    METAFILEPICT pict{};
    pict.mm = MM_ANISOTROPIC;
    pict.xExt = detail::MulDiv(int32_t(h.right) - h.left, 2540, h.inch);
    pict.yExt = detail::MulDiv(int32_t(h.bottom) - h.top, 2540, h.inch);
    pict.hMF = nullptr;
    const std::vector<uint8_t> wmf = SoundWmf(file, h);
    return SetWinMetaFileBits(UINT(wmf.size()), wmf.data(), nullptr, &pict);
}

}  // namespace

void PlayMetafile(ByteView file, Bitmap& target) {
    ReadMetafileSize(file);  // what has no natural size is not played
    if (target.Empty()) return;
    CheckMetafileWork(file, target.Width(), target.Height());
    EnhMetafile emf;
    emf.h = ToEnhanced(file);
    if (!emf.h) NotValid();

    const int32_t w = target.Width(), h = target.Height();
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;  // top-down rows
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    MemoryDc dc;
    dc.h = CreateCompatibleDC(nullptr);
    if (!dc.h) throw Failure(Cp1251("Системе не хватает ресурсов для показа метафайла"));
    void* bits = nullptr;
    DibSection dib;
    dib.h = CreateDIBSection(dc.h, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib.h || !bits) throw Failure(Cp1251("Системе не хватает ресурсов для показа метафайла"));
    std::memset(bits, 0xFF, size_t(w) * size_t(h) * 4);
    {
        Selection sel{dc.h, SelectObject(dc.h, dib.h)};
        RECT r{0, 0, w, h};
        PlayEnhMetaFile(dc.h, emf.h, &r);
        GdiFlush();
    }
    // The rows: B, G, R and a fourth byte we keep 0.
    const uint8_t* src = static_cast<const uint8_t*>(bits);
    if (target.Format() == PixelFormat::Bits32) {
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = target.WritableRow(y);
            std::memcpy(row, src + size_t(y) * w * 4, size_t(w) * 4);
            for (int32_t x = 0; x < w; ++x) row[4 * x + 3] = 0;
        }
    } else {
        // The section's rows are the working form already (B, G, R, X).
        for (int32_t y = 0; y < h; ++y)
            target.SpanFrom32(y, 0, w, reinterpret_cast<const uint32_t*>(src + size_t(y) * w * 4));
    }
}

}  // namespace px
