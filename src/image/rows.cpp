/*
 * Carries pixel rows between bitmaps in their own formats and a 32-bit working form with blue in
 * the low byte. The row readers and writers hand out a pointer straight into a bitmap that already
 * has that layout, and go through a buffer of one row otherwise. A caller therefore takes a source
 * row, fills the target row it was given and commits it before asking for the next, since a
 * buffered pointer is reused for each row. StoreRow32 does the packing into the bitmap's format,
 * palette search included.
 */
#include <cstring>

#include "image/rows_pvt.h"

namespace px::detail {

namespace {

// The nearest palette entry (the first of equal distance), as Bitmap::SetPixel
// chooses it.
int NearestEntry(const std::vector<PaletteEntry>& palette, uint32_t pixel) {
    const long r = long(pixel >> 16 & 0xFF), g = long(pixel >> 8 & 0xFF), b = long(pixel & 0xFF);
    int best = 0;
    // A negative distance means that no entry has been measured yet, so the first one is taken
    // whatever its distance. An empty palette leaves index 0.
    long bestDistance = -1;
    for (size_t i = 0; i < palette.size(); ++i) {
        const long dr = palette[i].red - r, dg = palette[i].green - g, db = palette[i].blue - b;
        const long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) bestDistance = d, best = int(i);
    }
    return best;
}

}  // namespace

Bitmap NewScreenBitmap(int32_t width, int32_t height) {
    const PixelFormat format = ScreenPixelFormat();
    Bitmap image(0, 0, format);
    if (format == PixelFormat::Bits16) image.Masks() = ScreenColorMasks();
    image.SetSize(width, height);
    return image;
}

Bitmap NewScreenResult(int32_t width, int32_t height) {
    // A new Bits32 bitmap has B, G, R, X bytes and rows without padding.
    if (ScreenPixelFormat() == PixelFormat::Bits32) return Bitmap::Unwritten(width, height, PixelFormat::Bits32);
    return NewScreenBitmap(width, height);
}

Bitmap InScreenFormat(const Bitmap& source) {
    Bitmap result = NewScreenResult(source.Width(), source.Height());
    SourceRows rows(source);
    // Each row is stored before the next Get, which may overwrite the buffer that the pointer
    // leads to.
    for (int32_t y = 0; y < source.Height(); ++y) StoreRow32(result, y, rows.Get(y));
    return result;
}

void StoreRow32(Bitmap& image, int32_t y, const uint32_t* pixels) {
    uint8_t* row = image.Row(y);
    const int32_t w = image.Width();
    switch (image.Format()) {
    case PixelFormat::Bits32: {
        if (!image.IsBgrx()) {
            const MaskChannel r(image.Masks().red), g(image.Masks().green), b(image.Masks().blue);
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t p = pixels[x];
                // Each 8-bit channel goes where its mask puts it. The value is then written byte
                // by byte, lowest first, so the stored order does not depend on the machine's.
                const uint32_t v = r.Put(p >> 16 & 0xFF) | g.Put(p >> 8 & 0xFF) | b.Put(p & 0xFF);
                row[4 * x] = uint8_t(v), row[4 * x + 1] = uint8_t(v >> 8);
                row[4 * x + 2] = uint8_t(v >> 16), row[4 * x + 3] = uint8_t(v >> 24);
            }
            break;
        }
        auto* out = reinterpret_cast<uint32_t*>(row);
        for (int32_t x = 0; x < w; ++x) out[x] = pixels[x] & kColorBits;
        break;
    }
    case PixelFormat::Bits24:
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t p = pixels[x];
            row[3 * x] = uint8_t(p), row[3 * x + 1] = uint8_t(p >> 8), row[3 * x + 2] = uint8_t(p >> 16);
        }
        break;
    case PixelFormat::Bits16: {
        const MaskChannel r(image.Masks().red), g(image.Masks().green), b(image.Masks().blue);
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t p = pixels[x];
            const uint32_t v = r.Put(p >> 16 & 0xFF) | g.Put(p >> 8 & 0xFF) | b.Put(p & 0xFF);
            row[2 * x] = uint8_t(v), row[2 * x + 1] = uint8_t(v >> 8);
        }
        break;
    }
    case PixelFormat::Bits1:
    case PixelFormat::Bits4:
    case PixelFormat::Bits8: {
        const int bpp = BitsPerPixel(image.Format());
        const int perByte = 8 / bpp;
        const std::vector<PaletteEntry>& palette = image.Palette();
        // The last colour and its index are kept, so a run of equal pixels costs one palette
        // search. Starting with the index of colour 0 makes the pair valid before the first pixel
        // is compared.
        uint32_t lastPixel = 0;
        int lastIndex = NearestEntry(palette, 0);
        unsigned byte = 0;
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t p = pixels[x] & kColorBits;
            if (p != lastPixel) lastPixel = p, lastIndex = NearestEntry(palette, p);
            // Earlier pixels move towards the high bits: at 4 bits per pixel, indices 3 and 10
            // give 0x3A. An index must fit in bpp bits, or it would run into the pixel before it.
            byte = byte << bpp | unsigned(lastIndex);
            if ((x + 1) % perByte == 0) row[x / perByte] = uint8_t(byte), byte = 0;
        }
        if (const int left = w % perByte) {
            // The last byte is shared with what follows the row's last pixel.
            const int shift = 8 - left * bpp;
            // With 1 bit per pixel and a width of 10, left is 2, shift is 6 and keep is 0x3F: the
            // top two bits are replaced and the low six stay.
            const unsigned keep = (1u << shift) - 1;
            row[w / perByte] = uint8_t(byte << shift | (row[w / perByte] & keep));
        }
        break;
    }
    }
}

SourceRows::SourceRows(const Bitmap& image) : image_(image), direct_(image.IsBgrx()) {
    if (!direct_) buffer_.resize(size_t(image.Width()));
}

// When buffered, the next call overwrites the row returned by this one.
const uint32_t* SourceRows::Get(int32_t y) {
    if (direct_) return reinterpret_cast<const uint32_t*>(image_.Row(y));
    image_.RowTo32(y, buffer_.data());
    return buffer_.data();
}

TargetRows::TargetRows(Bitmap& image) : image_(image), direct_(image.IsBgrx()) {
    if (!direct_) buffer_.resize(size_t(image.Width()));
}

// When buffered, y plays no part here and the buffer still has the earlier row's pixels, so the
// caller must fill the whole width and then pass the right y to Commit.
uint32_t* TargetRows::Get(int32_t y) {
    return direct_ ? reinterpret_cast<uint32_t*>(image_.Row(y)) : buffer_.data();
}

void TargetRows::RepeatPrevious(int32_t y) {
    // A buffer still holds the row committed last.
    if (direct_) std::memcpy(image_.Row(y), image_.Row(y - 1), size_t(image_.Width()) * 4);
}

void TargetRows::Commit(int32_t y) {
    if (!direct_) StoreRow32(image_, y, buffer_.data());
}

SourceImage32::SourceImage32(const Bitmap& image) {
    const Bitmap* rows = &image;
    if (!image.IsBgrx()) {
        copy_ = image.To32();
        rows = &copy_;
    }
    // The base points into the caller's bitmap when no conversion was needed, so that bitmap must
    // outlive this object and keep its pixels in place. The stride is turned from bytes into
    // 32-bit pixels.
    base_ = reinterpret_cast<const uint32_t*>(rows->Bits());
    strideWords_ = rows->Stride() / 4;
}

}  // namespace px::detail
