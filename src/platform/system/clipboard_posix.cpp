// The portable backend's clipboard: one in-process clipboard with the
// system's model, filled by the process itself. Putting a picture offers the
// formats the system would offer for it, in the system's order: a bitmap as
// CF_BITMAP then CF_DIB, an enhanced metafile as CF_ENHMETAFILE then
// CF_METAFILEPICT (both read back as the same metafile).
#include "system/clipboard.h"

#include <memory>

#include "rtl/failure.h"

namespace px {

const char kGifClipboardFormatName[] = "GIF Image";
const char kIconClipboardFormatName[] = "Icon Image";

namespace {

// Registered formats take identifiers from 0xC000 up, as the system's do.
constexpr uint32_t kGifFormatId = 0xC100;
constexpr uint32_t kIconFormatId = 0xC101;

struct Store {
    std::vector<uint32_t> formats;
    std::shared_ptr<const Bitmap> bitmap;
    std::vector<uint8_t> bytes;  // the metafile, GIF, icon or text
    bool held = false;
    bool open = false;
};

Store& TheClipboard() {
    static Store store;
    return store;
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

bool Clipboard::ReadBitmap(Bitmap& image) const {
    const Store& s = TheClipboard();
    if (!Offers(s, kCfBitmap) || !s.bitmap) return false;
    image = *s.bitmap;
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
    s.bitmap.reset();
    s.bytes.clear();
}

void Clipboard::PutBitmap(const Bitmap& image) {
    Clear();
    Store& s = TheClipboard();
    s.bitmap = std::make_shared<const Bitmap>(image);
    s.formats = {kCfBitmap, kCfDib};
}

void Clipboard::PutEnhMetafile(const std::vector<uint8_t>& emf) {
    Clear();
    Store& s = TheClipboard();
    s.bytes = emf;
    s.formats = {kCfEnhMetafile, kCfMetafilePict};
}

void Clipboard::PutGif(const std::vector<uint8_t>& gif) {
    Clear();
    Store& s = TheClipboard();
    s.bytes = gif;
    s.formats = {kGifFormatId};
}

void Clipboard::PutIcon(const std::vector<uint8_t>& ico) {
    Clear();
    Store& s = TheClipboard();
    s.bytes = ico;
    s.formats = {kIconFormatId};
}

void Clipboard::PutText(const std::string& text) {
    Clear();
    Store& s = TheClipboard();
    s.bytes.assign(text.begin(), text.end());
    s.formats = {kCfUnicodeText, kCfText};
}

}  // namespace px
