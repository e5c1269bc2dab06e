// The Windows backend's metafile playback: the system's PlayEnhMetaFile
// into a 32-bit DIB section filled white, onto (0, 0, width, height), then
// the rows copied into the target. A placeable Windows metafile becomes an
// enhanced one through SetWinMetaFileBits with a picture of MM_ANISOTROPIC
// and the file's size in 0.01 mm, as the system's metafile class does.
#include <windows.h>

#include <cstring>

#include "graphics/metafile.h"
#include "graphics/metafile_format.h"
#include "rtl/failure.h"

namespace px {

namespace {

[[noreturn]] void NotValid() { throw Failure("Metafile is not valid"); }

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

HENHMETAFILE ToEnhanced(ByteView file) {
    if (detail::LooksLikeEmf(file)) {
        const detail::EmfHeader h = detail::ParseEmfHeader(file);
        return SetEnhMetaFileBits(h.bytes, file.data);
    }
    const detail::PlaceableHeader h = detail::ParsePlaceableHeader(file);
    METAFILEPICT pict{};
    pict.mm = MM_ANISOTROPIC;
    pict.xExt = detail::MulDiv(int32_t(h.right) - h.left, 2540, h.inch);
    pict.yExt = detail::MulDiv(int32_t(h.bottom) - h.top, 2540, h.inch);
    pict.hMF = nullptr;
    const size_t bits = file.size - detail::kPlaceableSize;
    return SetWinMetaFileBits(UINT(bits), file.data + detail::kPlaceableSize, nullptr, &pict);
}

}  // namespace

void PlayMetafile(ByteView file, Bitmap& target) {
    ReadMetafileSize(file);  // what has no natural size is not played
    if (target.Empty()) return;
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
    if (!dc.h) throw Failure("Out of system resources");
    void* bits = nullptr;
    DibSection dib;
    dib.h = CreateDIBSection(dc.h, &bi, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib.h || !bits) throw Failure("Out of system resources");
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
            uint8_t* row = target.Row(y);
            std::memcpy(row, src + size_t(y) * w * 4, size_t(w) * 4);
            for (int32_t x = 0; x < w; ++x) row[4 * x + 3] = 0;
        }
    } else {
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) {
                const uint8_t* p = src + (size_t(y) * w + x) * 4;
                target.SetPixel(x, y, ColorValue(p[2], p[1], p[0]));
            }
    }
    target.Touch();
}

}  // namespace px
