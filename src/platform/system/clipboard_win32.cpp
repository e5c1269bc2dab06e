// The Windows backend's clipboard: the system clipboard, opened with a
// message-only window as its owner (so that it can also be filled), closed
// by the destructor.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "memory/little_endian.h"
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

bool Clipboard::ReadBitmap(std::vector<uint8_t>& bmp) const {
    HBITMAP h = static_cast<HBITMAP>(GetClipboardData(CF_BITMAP));
    if (!h) return false;
    BITMAP bm{};
    if (!GetObjectA(h, sizeof bm, &bm) || bm.bmWidth <= 0 || bm.bmHeight <= 0) return false;
    // A BMP file of 32 bits a pixel, rows top-down: the file header, the
    // information header, the rows the system gives.
    constexpr size_t kOffset = 14 + sizeof(BITMAPINFOHEADER);
    const uint64_t rows = uint64_t(bm.bmWidth) * uint64_t(bm.bmHeight) * 4;
    if (rows > uint64_t(UINT32_MAX) - kOffset) return false;
    std::vector<uint8_t> file;
    try {
        file.assign(kOffset + size_t(rows), 0);
    } catch (const std::bad_alloc&) {
        return false;
    }
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = bm.bmWidth;
    bi.bmiHeader.biHeight = -bm.bmHeight;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(nullptr);
    const int lines = GetDIBits(dc, h, 0, UINT(bm.bmHeight), file.data() + kOffset, &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    if (lines != bm.bmHeight) return false;
    for (size_t at = kOffset + 3; at < file.size(); at += 4) file[at] = 0;
    file[0] = 'B', file[1] = 'M';
    detail::Put32(&file[2], uint32_t(file.size()));
    detail::Put32(&file[10], uint32_t(kOffset));
    bi.bmiHeader.biSizeImage = DWORD(rows);
    std::memcpy(&file[14], &bi.bmiHeader, sizeof(BITMAPINFOHEADER));
    bmp.swap(file);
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

void Clipboard::PutBitmap(const std::vector<uint8_t>& bmp) {
    // The file's own information header, colour table and rows, as the
    // system takes a device-independent bitmap.
    if (bmp.size() < 14 + sizeof(BITMAPINFOHEADER) || bmp[0] != 'B' || bmp[1] != 'M') CannotSet();
    const uint32_t offset = detail::U32(&bmp[10]);
    if (offset > bmp.size() || offset < 14 + sizeof(BITMAPINFOHEADER)) CannotSet();
    Clear();
    const auto* info = reinterpret_cast<const BITMAPINFO*>(&bmp[14]);
    HDC dc = GetDC(nullptr);
    HBITMAP handle = CreateDIBitmap(dc, &info->bmiHeader, CBM_INIT, &bmp[offset], info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    if (!handle) CannotSet();
    if (!SetClipboardData(CF_BITMAP, handle)) {
        DeleteObject(handle);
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
