// The platform bitmap: the component's current image and every image it
// builds. Rows are stored top-down, each padded to a multiple of 4 bytes, in
// the bitmap's own pixel format, so that BMP rows, row copies and crops are
// plain memory moves.
//
// Pixel formats and their bytes:
//   Bits1/4/8   palette indices, most significant bits first; Palette() holds the colours
//   Bits16      little-endian 16-bit values with the colour masks of Masks()
//               (5-5-5 or 5-6-5, or any other masks read from a BMP)
//   Bits24      B, G, R
//   Bits32      B, G, R, X (X is 0 in bitmaps the component builds); a bitmap
//               read from a BMP with other colour masks keeps the file's
//               little-endian 32-bit values and their masks in Masks()
//               (unset masks, all 0, mean B, G, R, X; see IsBgrx())
// The colour value at the boundary is 0x00BBGGRR.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "graphics/pixel_memory.h"

namespace px {

enum class PixelFormat : uint8_t { Bits1 = 1, Bits4 = 4, Bits8 = 8, Bits16 = 16, Bits24 = 24, Bits32 = 32 };

inline int BitsPerPixel(PixelFormat f) { return static_cast<int>(f); }

struct PaletteEntry {
    uint8_t blue, green, red, reserved;
};

struct ColorMasks {
    uint32_t red = 0, green = 0, blue = 0, alpha = 0;
    static ColorMasks Rgb555() { return {0x7C00, 0x03E0, 0x001F, 0}; }
    static ColorMasks Rgb565() { return {0xF800, 0x07E0, 0x001F, 0}; }
    static ColorMasks Rgb888() { return {0x00FF0000, 0x0000FF00, 0x000000FF, 0}; }
};

// One colour channel of a masked format: 8-bit values scaled to and from the
// mask's width, rounding to nearest.
struct MaskChannel {
    uint32_t mask = 0;
    int shift = 0;
    uint32_t max = 0;
    explicit MaskChannel(uint32_t m) : mask(m) {
        if (!m) return;
        while (!(m & 1)) { m >>= 1; ++shift; }
        max = m;
    }
    uint8_t Get(uint32_t v) const {
        if (!max) return 0;
        const uint64_t x = (v & mask) >> shift;
        return uint8_t((x * 255 + max / 2) / max);
    }
    uint32_t Put(uint32_t c) const {
        if (!max) return 0;
        return uint32_t((uint64_t(c) * max + 127) / 255) << shift & mask;
    }
};

inline uint32_t ColorValue(uint8_t r, uint8_t g, uint8_t b) { return uint32_t(r) | uint32_t(g) << 8 | uint32_t(b) << 16; }
inline uint8_t RedOf(uint32_t c) { return uint8_t(c); }
inline uint8_t GreenOf(uint32_t c) { return uint8_t(c >> 8); }
inline uint8_t BlueOf(uint32_t c) { return uint8_t(c >> 16); }

// What the BMP writer must give back of a bitmap that came from a BMP file.
// The run-length file lasts only while the picture is the one decoded from
// it: every access to a bitmap's pixels, palette or masks for writing drops
// it (Bitmap::Row and the other non-const accessors), so no writer can forget.
struct BmpOrigin {
    bool coreHeader = false;         // the file used the 12-byte core header
    bool bitfields = false;          // the file gave explicit colour masks
    std::vector<uint8_t> rleFile;    // the whole file, kept while the image is unchanged
};

// Largest side and pixel count a bitmap accepts; larger sizes fail cleanly.
constexpr int32_t kMaxBitmapSide = 1 << 16;
constexpr uint64_t kMaxBitmapBytes = uint64_t(1) << 31;

class Bitmap {
public:
    // The no-image state: 0 x 0 in the screen's colour format (asked of the
    // system only when the format is first needed).
    Bitmap();
    // A white bitmap; fails with a clear message when it cannot be allocated.
    Bitmap(int32_t width, int32_t height, PixelFormat format);
    // A bitmap whose bytes are not written yet, for a result that writes
    // every byte of every row (row padding included) before it is read;
    // fails as the constructor does.
    static Bitmap Unwritten(int32_t width, int32_t height, PixelFormat format);

    Bitmap(const Bitmap&) = default;
    Bitmap& operator=(const Bitmap&) = default;
    Bitmap(Bitmap&&) noexcept = default;
    Bitmap& operator=(Bitmap&&) noexcept = default;

    int32_t Width() const { return width_; }
    int32_t Height() const { return height_; }
    bool Empty() const { return width_ == 0 || height_ == 0; }
    PixelFormat Format() const { return ResolveFormat(), format_; }
    size_t Stride() const { return stride_; }
    static size_t StrideFor(int32_t width, PixelFormat format);

    // Access for writing (the non-const forms) changes the picture as far
    // as the bitmap knows: see BmpOrigin.
    uint8_t* Row(int32_t y) { return Changed(), pixels_.data() + size_t(y) * stride_; }
    const uint8_t* Row(int32_t y) const { return pixels_.data() + size_t(y) * stride_; }
    uint8_t* Bits() { return Changed(), pixels_.data(); }
    const uint8_t* Bits() const { return pixels_.data(); }
    size_t ByteSize() const { return pixels_.size(); }

    std::vector<PaletteEntry>& Palette() { return Changed(), palette_; }
    const std::vector<PaletteEntry>& Palette() const { return palette_; }
    ColorMasks& Masks() { return Changed(), ResolveFormat(), masks_; }
    const ColorMasks& Masks() const { return ResolveFormat(), masks_; }
    BmpOrigin& Origin() { return origin_; }
    const BmpOrigin& Origin() const { return origin_; }
    // A 32-bit bitmap whose bytes are B, G, R, X, so that its rows can be
    // read directly; otherwise go through RowTo32 or To32.
    bool IsBgrx() const;

    // Single-pixel access through the colour value; for tests and the rare
    // caller, never for pixel loops.
    uint32_t Pixel(int32_t x, int32_t y) const;
    void SetPixel(int32_t x, int32_t y, uint32_t color);

    // Changes the size. Making the bitmap narrower or lower keeps its
    // top-left part unchanged (in place, when it gets neither wider nor
    // higher); new area is white (palette index of the lightest entry for
    // palette formats).
    void SetSize(int32_t width, int32_t height);

    // Marks the picture as not the one of its file (a run-length file is no
    // longer written back) without writing a pixel.
    void Touch() { DropRleFile(); }

    // The same picture in 32 bits per pixel (B, G, R, 0).
    Bitmap To32() const;
    // One row converted to 32-bit B, G, R, 0 pixels.
    void RowTo32(int32_t y, uint32_t* out) const;
    // Pixels x to x + count - 1 of row y, read as 32-bit B, G, R, 0 pixels,
    // and written from 32-bit B, G, R pixels (the fourth byte is ignored) in
    // the bitmap's own format: through its masks in 16 and masked 32 bits,
    // the nearest palette entry (the first of equal distance) in palette
    // formats, B, G, R, 0 in Bits32 of B, G, R, X bytes. The one writer of
    // the working form; whole rows are spans from 0.
    void SpanTo32(int32_t y, int32_t x, int32_t count, uint32_t* out) const;
    void SpanFrom32(int32_t y, int32_t x, int32_t count, const uint32_t* in);

    void Swap(Bitmap& other) noexcept;

private:
    void Changed() {
        if (!origin_.rleFile.empty()) DropRleFile();
    }
    void DropRleFile();
    // A no-image bitmap asks for the screen's format and masks when they
    // are first read.
    void ResolveFormat() const {
        if (screenFormat_) AskScreenFormat();
    }
    void AskScreenFormat() const;

    int32_t width_ = 0;
    int32_t height_ = 0;
    mutable PixelFormat format_ = PixelFormat::Bits32;
    mutable bool screenFormat_ = false;  // format_ and masks_ are to be the screen's
    size_t stride_ = 0;
    void Resize(int32_t width, int32_t height, bool white);
    void FillWhite(uint8_t* to, size_t bytes, uint8_t fill) const;

    PixelBuffer pixels_;
    std::vector<PaletteEntry> palette_;
    mutable ColorMasks masks_;
    BmpOrigin origin_;
};

// Fails with OutOfMemory "Недостаточно памяти для изображения <w>x<h>": the
// memory for a picture of that size cannot be had.
[[noreturn]] void NoMemoryForImage(int32_t width, int32_t height);

// The screen's colour format: 32 bits per pixel in the portable backend, the
// screen's own in the Windows backend.
PixelFormat ScreenPixelFormat();
// The colour masks of a 16-bit screen format (5-6-5).
ColorMasks ScreenColorMasks();
// The screen's resolution in pixels per inch (96 in the portable backend).
int ScreenPixelsPerInch();

}  // namespace px
