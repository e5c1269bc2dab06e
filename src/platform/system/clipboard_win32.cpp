// The Windows backend's clipboard: the system clipboard, opened with a
// message-only window as its owner (so that it can also be filled), closed
// by the destructor.
#include <windows.h>

#include <cstring>

#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/clipboard.h"

namespace px {

const char kGifClipboardFormatName[] = "GIF Image";
const char kIconClipboardFormatName[] = "Icon Image";

namespace {

// The owner of the clipboard while it is open: a message-only window made
// for the opening and destroyed after the close (the data put stays).
HWND g_owner = nullptr;

struct GlobalLock_ {
    HGLOBAL h;
    void* p;
    explicit GlobalLock_(HGLOBAL g) : h(g), p(g ? GlobalLock(g) : nullptr) {}
    ~GlobalLock_() {
        if (p) GlobalUnlock(h);
    }
};

[[noreturn]] void CannotSet() { throw Failure(Cp1251("Не удалось положить картинку в буфер обмена: система не дала это сделать")); }

void SetGlobal(UINT format, const void* data, size_t size) {
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, size ? size : 1);
    if (!g) CannotSet();
    {
        GlobalLock_ lock(g);
        if (!lock.p) {
            GlobalFree(g);
            CannotSet();
        }
        if (size) std::memcpy(lock.p, data, size);
    }
    if (!SetClipboardData(format, g)) {
        GlobalFree(g);
        CannotSet();
    }
}

bool EmfBytes(HENHMETAFILE h, std::vector<uint8_t>& out) {
    const UINT size = GetEnhMetaFileBits(h, 0, nullptr);
    if (!size) return false;
    out.resize(size);
    return GetEnhMetaFileBits(h, size, out.data()) == size;
}

}  // namespace

void HoldClipboardForTesting(bool) {}

Clipboard::Clipboard() {
    g_owner = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (!OpenClipboard(g_owner)) {
        if (g_owner) DestroyWindow(g_owner);
        g_owner = nullptr;
        throw Failure("Cannot open clipboard");
    }
    open_ = true;
}

Clipboard::~Clipboard() {
    if (open_) CloseClipboard();
    if (g_owner) DestroyWindow(g_owner);
    g_owner = nullptr;
}

std::vector<uint32_t> Clipboard::Formats() const {
    std::vector<uint32_t> out;
    UINT f = 0;
    while ((f = EnumClipboardFormats(f)) != 0 && out.size() < 4096) out.push_back(f);
    return out;
}

uint32_t Clipboard::GifFormat() { return RegisterClipboardFormatA(kGifClipboardFormatName); }
uint32_t Clipboard::IconFormat() { return RegisterClipboardFormatA(kIconClipboardFormatName); }

bool Clipboard::ReadMetafile(uint32_t format, std::vector<uint8_t>& emf) const {
    if (format == kCfEnhMetafile) {
        HENHMETAFILE h = static_cast<HENHMETAFILE>(GetClipboardData(CF_ENHMETAFILE));
        return h && EmfBytes(h, emf);
    }
    if (format != kCfMetafilePict) return false;
    HGLOBAL g = GetClipboardData(CF_METAFILEPICT);
    GlobalLock_ lock(g);
    if (!lock.p || GlobalSize(g) < sizeof(METAFILEPICT)) return false;
    const METAFILEPICT pict = *static_cast<const METAFILEPICT*>(lock.p);
    if (!pict.hMF) return false;
    const UINT size = GetMetaFileBitsEx(pict.hMF, 0, nullptr);
    if (!size) return false;
    std::vector<uint8_t> bits(size);
    if (GetMetaFileBitsEx(pict.hMF, size, bits.data()) != size) return false;
    HENHMETAFILE h = SetWinMetaFileBits(size, bits.data(), nullptr, &pict);
    if (!h) return false;
    const bool ok = EmfBytes(h, emf);
    DeleteEnhMetaFile(h);
    return ok;
}

bool Clipboard::ReadBitmap(Bitmap& image) const {
    HBITMAP h = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    if (!h) return false;
    BITMAP bm{};
    if (!GetObjectA(h, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return false;
    Bitmap out(bm.bmWidth, bm.bmHeight, PixelFormat::Bits32);
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = bm.bmWidth;
    bi.bmiHeader.biHeight = -bm.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(nullptr);
    const int lines = GetDIBits(dc, h, 0, UINT(bm.bmHeight), out.Bits(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    if (lines != bm.bmHeight) return false;
    for (int32_t y = 0; y < out.Height(); ++y) {
        uint8_t* row = out.Row(y);
        for (int32_t x = 0; x < out.Width(); ++x) row[4 * x + 3] = 0;
    }
    image.Swap(out);
    return true;
}

bool Clipboard::ReadBytes(uint32_t format, std::vector<uint8_t>& bytes) const {
    HGLOBAL g = GetClipboardData(format);
    GlobalLock_ lock(g);
    if (!lock.p) return false;
    const uint8_t* p = static_cast<const uint8_t*>(lock.p);
    bytes.assign(p, p + GlobalSize(g));
    return true;
}

void Clipboard::Clear() {
    if (!EmptyClipboard()) CannotSet();
}

void Clipboard::PutBitmap(const Bitmap& image) {
    Clear();
    const int32_t w = image.Width(), h = image.Height();
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> pixels(size_t(w) * size_t(h));
    for (int32_t y = 0; y < h; ++y) image.RowTo32(y, pixels.data() + size_t(y) * w);
    HDC dc = GetDC(nullptr);
    HBITMAP bmp = CreateDIBitmap(dc, &bi.bmiHeader, CBM_INIT, pixels.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    if (!bmp) CannotSet();
    if (!SetClipboardData(CF_BITMAP, bmp)) {
        DeleteObject(bmp);
        CannotSet();
    }
}

void Clipboard::PutEnhMetafile(const std::vector<uint8_t>& emf) {
    Clear();
    HENHMETAFILE h = SetEnhMetaFileBits(UINT(emf.size()), emf.data());
    if (!h) CannotSet();
    if (!SetClipboardData(CF_ENHMETAFILE, h)) {
        DeleteEnhMetaFile(h);
        CannotSet();
    }
}

void Clipboard::PutGif(const std::vector<uint8_t>& gif) {
    Clear();
    SetGlobal(GifFormat(), gif.data(), gif.size());
}

void Clipboard::PutIcon(const std::vector<uint8_t>& ico) {
    Clear();
    SetGlobal(IconFormat(), ico.data(), ico.size());
}

void Clipboard::PutText(const std::string& text) {
    Clear();
    SetGlobal(CF_TEXT, text.c_str(), text.size() + 1);
}

}  // namespace px
