#include <cstring>

#include "graphics/pixel_rows.h"

namespace px::detail {

Bitmap NewScreenBitmap(int32_t width, int32_t height) {
    const PixelFormat screen = ScreenPixelFormat();
    Bitmap image(width, height, BitsPerPixel(screen) >= 16 ? screen : PixelFormat::Bits32);
    if (image.Format() == PixelFormat::Bits16) image.WritableMasks() = ScreenColorMasks();
    return image;
}

Bitmap NewScreenResult(int32_t width, int32_t height) {
    // A new Bits32 bitmap has B, G, R, X bytes and rows without padding.
    const PixelFormat screen = ScreenPixelFormat();
    if (BitsPerPixel(screen) < 16 || screen == PixelFormat::Bits32)
        return Bitmap::Unwritten(width, height, PixelFormat::Bits32);
    return NewScreenBitmap(width, height);
}

Bitmap InScreenFormat(const Bitmap& source) {
    Bitmap result = NewScreenResult(source.Width(), source.Height());
    SourceRows in(source);
    TargetRows out(result);
    const int32_t w = source.Width();
    for (int32_t y = 0; y < source.Height(); ++y) {
        const uint32_t* from = in.Get(y);
        uint32_t* to = out.Get(y);
        for (int32_t x = 0; x < w; ++x) to[x] = from[x] & kColorBits;
        out.Commit(y);
    }
    return result;
}

SourceRows::SourceRows(const Bitmap& image) : image_(image), direct_(image.IsBgrx()) {
    if (!direct_) buffer_.resize(size_t(image.Width()));
}

const uint32_t* SourceRows::Get(int32_t y) {
    if (direct_) return reinterpret_cast<const uint32_t*>(image_.Row(y));
    image_.RowTo32(y, buffer_.data());
    return buffer_.data();
}

TargetRows::TargetRows(Bitmap& image) : image_(image), direct_(image.IsBgrx()) {
    if (!direct_) buffer_.resize(size_t(image.Width()));
}

uint32_t* TargetRows::Get(int32_t y) {
    return direct_ ? reinterpret_cast<uint32_t*>(image_.WritableRow(y)) : buffer_.data();
}

void TargetRows::RepeatPrevious(int32_t y) {
    // A buffer still holds the row committed last.
    if (direct_) std::memcpy(image_.WritableRow(y), image_.Row(y - 1), size_t(image_.Width()) * 4);
}

void TargetRows::Commit(int32_t y) {
    if (!direct_) image_.SpanFrom32(y, 0, image_.Width(), buffer_.data());
}

SourceImage32::SourceImage32(const Bitmap& image) {
    const Bitmap* rows = &image;
    if (!image.IsBgrx()) {
        copy_ = image.To32();
        rows = &copy_;
    }
    base_ = reinterpret_cast<const uint32_t*>(rows->Bits());
    strideWords_ = rows->Stride() / 4;
}

}  // namespace px::detail
