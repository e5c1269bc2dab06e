// The clipboard: its formats in its own order, and the content of the
// formats the picture class reads. The portable backend holds an in-process
// clipboard that the process fills itself (the host program, the tests);
// the Windows backend is the system clipboard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>


namespace px {

// Standard formats.
constexpr uint32_t kCfText = 1;
constexpr uint32_t kCfBitmap = 2;
constexpr uint32_t kCfMetafilePict = 3;
constexpr uint32_t kCfDib = 8;
constexpr uint32_t kCfUnicodeText = 13;
constexpr uint32_t kCfEnhMetafile = 14;

// Formats registered by name that the picture class reads.
extern const char kGifClipboardFormatName[];   // "GIF Image"
extern const char kIconClipboardFormatName[];  // the icon class's format

// The clipboard, open for the object's lifetime.
class Clipboard {
public:
    // Opens the clipboard; fails with "Cannot open clipboard" when another
    // program holds it.
    Clipboard();
    ~Clipboard();
    Clipboard(const Clipboard&) = delete;
    Clipboard& operator=(const Clipboard&) = delete;

    // The formats offered, in the clipboard's own order.
    std::vector<uint32_t> Formats() const;
    // The identifiers of the two registered formats.
    static uint32_t GifFormat();
    static uint32_t IconFormat();

    // The content of one format; false when the clipboard does not offer it
    // or its data cannot be had.
    // CF_ENHMETAFILE or CF_METAFILEPICT: the picture as enhanced metafile bytes.
    bool ReadMetafile(uint32_t format, std::vector<uint8_t>& emf) const;
    // CF_BITMAP: the bitmap as a BMP file (from the system's clipboard:
    // 32 bits a pixel, rows top-down, the fourth byte 0).
    bool ReadBitmap(std::vector<uint8_t>& bmp) const;
    // A registered format (GIF, icon): its bytes.
    bool ReadBytes(uint32_t format, std::vector<uint8_t>& bytes) const;

    // Filling, as a program does: each call empties the clipboard first and
    // then offers what it puts, with the formats the system adds to it.
    // A bitmap, given as a BMP file without compression: CF_BITMAP (and
    // CF_DIB). Fails as putting anything fails when the file is not one.
    void PutBitmap(const std::vector<uint8_t>& bmp);
    // An enhanced metafile: CF_ENHMETAFILE, then CF_METAFILEPICT.
    void PutEnhMetafile(const std::vector<uint8_t>& emf);
    // A GIF file as "GIF Image"; an icon file as the icon format.
    void PutGif(const std::vector<uint8_t>& gif);
    void PutIcon(const std::vector<uint8_t>& ico);
    // Text only.
    void PutText(const std::string& text);
    // Empties the clipboard.
    void Clear();

private:
    bool open_ = false;
};

// The portable backend only: makes the next opening fail, as when another
// program holds the clipboard (for tests). No effect on Windows.
void HoldClipboardForTesting(bool held);

}  // namespace px
