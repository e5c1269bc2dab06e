// The Windows backend's metafile playback: the system's PlayEnhMetaFile
// into a 32-bit DIB section filled white, onto (0, 0, width, height), then
// the rows copied into the target. The system is given only a metafile we
// wrote from the checked records (metafile/metafile_rebuild.h). A placeable
// Windows metafile becomes an enhanced one through SetWinMetaFileBits with a
// picture of MM_ANISOTROPIC and the file's size in 0.01 mm, as the system's
// metafile class does.
#include <windows.h>

#include <cstring>
#include <vector>

#include "metafile/metafile.h"
#include "metafile/metafile_format.h"
#include "metafile/metafile_rebuild.h"
#include "metafile/metafile_work.h"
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

HENHMETAFILE ToEnhanced(ByteSpan file) {
    if (detail::LooksLikeEmf(file)) {
        const std::vector<uint8_t> emf = detail::RebuildEmf(file, detail::ParseEmfHeader(file));
        return SetEnhMetaFileBits(UINT(emf.size()), emf.data());
    }
    const detail::PlaceableHeader h = detail::ParsePlaceableHeader(file);
    METAFILEPICT pict{};
    pict.mm = MM_ANISOTROPIC;
    pict.xExt = detail::MulDiv(int32_t(h.right) - h.left, 2540, h.inch);
    pict.yExt = detail::MulDiv(int32_t(h.bottom) - h.top, 2540, h.inch);
    pict.hMF = nullptr;
    const std::vector<uint8_t> wmf = detail::RebuildWmf(file, h);
    return SetWinMetaFileBits(UINT(wmf.size()), wmf.data(), nullptr, &pict);
}

}  // namespace

void PlayMetafile(ByteSpan file, Bitmap& target) {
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
