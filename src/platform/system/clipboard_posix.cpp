// The portable backend's clipboard: one clipboard with the system's model.
// It lives in the process; when PIXOLANTRA_CLIPBOARD names a file, it lives
// in that file instead, so that a host program and the library it loads (each
// with its own copy of this code) share it, as two programs share the
// system's clipboard. Putting a picture offers the
// formats the system would offer for it, in the system's order: a bitmap as
// CF_BITMAP then CF_DIB, an enhanced metafile as CF_ENHMETAFILE then
// CF_METAFILEPICT (both read back as the same metafile).
#include "system/clipboard.h"

#include <cstdlib>
#include <cstring>

#include "rtl/failure.h"
#include "system/files.h"

namespace px {

const char kGifClipboardFormatName[] = "GIF Image";
const char kIconClipboardFormatName[] = "Icon Image";

namespace {

// Registered formats take identifiers from 0xC000 up, as the system's do.
constexpr uint32_t kGifFormatId = 0xC100;
constexpr uint32_t kIconFormatId = 0xC101;

struct Store {
    std::vector<uint32_t> formats;
    std::vector<uint8_t> bitmap;  // a BMP file
    std::vector<uint8_t> bytes;  // the metafile, GIF, icon or text
    bool held = false;
    bool open = false;
};

Store& TheClipboard() {
    static Store store;
    return store;
}

// The shared file: "PXCLIP1\n", the format count and identifiers, then a
// BMP of the bitmap (or nothing) and the other bytes, each with its length,
// all little-endian 32-bit values.
const char kMagic[] = "PXCLIP1\n";

const char* SharedFile() {
    const char* path = std::getenv("PIXOLANTRA_CLIPBOARD");
    return path && *path ? path : nullptr;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

bool Get32(const std::vector<uint8_t>& in, size_t& at, uint32_t& v) {
    if (at > in.size() || in.size() - at < 4) return false;
    v = uint32_t(in[at]) | uint32_t(in[at + 1]) << 8 | uint32_t(in[at + 2]) << 16 | uint32_t(in[at + 3]) << 24;
    at += 4;
    return true;
}

bool GetBytes(const std::vector<uint8_t>& in, size_t& at, std::vector<uint8_t>& out) {
    uint32_t n = 0;
    if (!Get32(in, at, n) || in.size() - at < n) return false;  // Get32 leaves at <= size
    out.assign(in.begin() + long(at), in.begin() + long(at + n));
    at += n;
    return true;
}

// Reads the shared file into the store; a missing or damaged file is an
// empty clipboard.
void LoadShared(Store& s) {
    const char* path = SharedFile();
    if (!path) return;
    s.formats.clear(), s.bitmap.clear(), s.bytes.clear();
    std::vector<uint8_t> in;
    try {
        if (!FileExists(path)) return;
        const FileBytes file = ReadWholeFile(path);
        in.assign(file.data(), file.data() + file.size());
    } catch (const Failure&) {
        return;
    }
    const size_t magic = sizeof kMagic - 1;
    if (in.size() < magic || std::memcmp(in.data(), kMagic, magic) != 0) return;
    size_t at = magic;
    uint32_t count = 0;
    if (!Get32(in, at, count) || count > 64) return;
    std::vector<uint32_t> formats(count);
    for (uint32_t& f : formats)
        if (!Get32(in, at, f)) return;
    std::vector<uint8_t> bmp, bytes;
    if (!GetBytes(in, at, bmp) || !GetBytes(in, at, bytes)) return;
    s.formats = formats;
    s.bitmap = bmp;
    s.bytes = bytes;
}

void SaveShared(const Store& s) {
    const char* path = SharedFile();
    if (!path) return;
    std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic - 1);
    Put32(out, uint32_t(s.formats.size()));
    for (uint32_t f : s.formats) Put32(out, f);
    Put32(out, uint32_t(s.bitmap.size()));
    out.insert(out.end(), s.bitmap.begin(), s.bitmap.end());
    Put32(out, uint32_t(s.bytes.size()));
    out.insert(out.end(), s.bytes.begin(), s.bytes.end());
    OverwriteFile(path, out.data(), out.size());
}

bool Offers(const Store& s, uint32_t format) {
    for (uint32_t f : s.formats)
        if (f == format) return true;
    return false;
}

}  // namespace

void HoldClipboardForTesting(bool held) { TheClipboard().held = held; }

Clipboard::Clipboard() {
    Store& s = TheClipboard();
    if (s.held || s.open) throw Failure("Cannot open clipboard");
    LoadShared(s);
    s.open = open_ = true;
}

Clipboard::~Clipboard() {
    if (open_) TheClipboard().open = false;
}

std::vector<uint32_t> Clipboard::Formats() const { return TheClipboard().formats; }
uint32_t Clipboard::GifFormat() { return kGifFormatId; }
uint32_t Clipboard::IconFormat() { return kIconFormatId; }

bool Clipboard::ReadMetafile(uint32_t format, std::vector<uint8_t>& emf) const {
    const Store& s = TheClipboard();
    if ((format != kCfEnhMetafile && format != kCfMetafilePict) || !Offers(s, format)) return false;
    emf = s.bytes;
    return true;
}

bool Clipboard::ReadBitmap(std::vector<uint8_t>& bmp) const {
    const Store& s = TheClipboard();
    if (!Offers(s, kCfBitmap) || s.bitmap.empty()) return false;
    bmp = s.bitmap;
    return true;
}

bool Clipboard::ReadBytes(uint32_t format, std::vector<uint8_t>& bytes) const {
    const Store& s = TheClipboard();
    if ((format != kGifFormatId && format != kIconFormatId) || !Offers(s, format)) return false;
    bytes = s.bytes;
    return true;
}

void Clipboard::Clear() {
    Store& s = TheClipboard();
    s.formats.clear();
    s.bitmap.clear();
    s.bytes.clear();
    SaveShared(s);
}

void Clipboard::PutBitmap(const std::vector<uint8_t>& bmp) {
    Clear();
    Store& s = TheClipboard();
    s.bitmap = bmp;
    s.formats = {kCfBitmap, kCfDib};
    SaveShared(s);
}

void Clipboard::PutEnhMetafile(const std::vector<uint8_t>& emf) {
    Clear();
    Store& s = TheClipboard();
    s.bytes = emf;
    s.formats = {kCfEnhMetafile, kCfMetafilePict};
    SaveShared(s);
}

void Clipboard::PutGif(const std::vector<uint8_t>& gif) {
    Clear();
    Store& s = TheClipboard();
    s.bytes = gif;
    s.formats = {kGifFormatId};
    SaveShared(s);
}

void Clipboard::PutIcon(const std::vector<uint8_t>& ico) {
    Clear();
    Store& s = TheClipboard();
    s.bytes = ico;
    s.formats = {kIconFormatId};
    SaveShared(s);
}

void Clipboard::PutText(const std::string& text) {
    Clear();
    Store& s = TheClipboard();
    s.bytes.assign(text.begin(), text.end());
    s.formats = {kCfUnicodeText, kCfText};
    SaveShared(s);
}

}  // namespace px
