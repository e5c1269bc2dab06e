#include "image/crop.h"

#include <cstring>
#include <limits>
#include <string>

#include "image/vk_object.h"
#include "rtl/arith.h"
#include "rtl/convert.h"
#include "rtl/failure.h"

namespace px {

namespace {

// Copies bits [firstBit, firstBit + bitCount) of `from` to the start of `to`,
// most significant bit first; `fromBytes` bounds the bytes that may be read.
// The bits of the last byte of `to` beyond bitCount keep their value.
void CopyBits(uint8_t* to, const uint8_t* from, size_t fromBytes, size_t firstBit, size_t bitCount) {
    const size_t skip = firstBit / 8;
    const unsigned shift = unsigned(firstBit % 8);
    const size_t whole = bitCount / 8;
    const unsigned partial = unsigned(bitCount % 8);
    auto byteAt = [&](size_t i) {
        const size_t at = skip + i;
        if (shift == 0) return from[at];
        const unsigned next = at + 1 < fromBytes ? from[at + 1] : 0u;
        return uint8_t(unsigned(from[at]) << shift | next >> (8 - shift));
    };
    if (shift == 0) {
        std::memcpy(to, from + skip, whole);
    } else {
        for (size_t i = 0; i < whole; ++i) to[i] = byteAt(i);
    }
    if (partial) {
        const uint8_t kept = uint8_t(0xFF00 >> partial);
        to[whole] = uint8_t((byteAt(whole) & kept) | (to[whole] & ~kept));
    }
}

}  // namespace

int32_t MarginInPixels(int32_t side, int32_t percent) {
    const int64_t pixels = Truncate(Extended(side) / 100 * Extended(percent));
    if (pixels < std::numeric_limits<int32_t>::min() || pixels > std::numeric_limits<int32_t>::max())
        throw Failure(InvalidIntegerMessage(std::to_string(pixels)));
    return int32_t(pixels);
}

void CropBitmap(Bitmap& image, int32_t left, int32_t right, int32_t top, int32_t bottom, bool percent) {
    const int32_t w = image.Width(), h = image.Height();
    if (percent) {
        left = MarginInPixels(w, left);
        right = MarginInPixels(w, right);
        top = MarginInPixels(h, top);
        bottom = MarginInPixels(h, bottom);
    }
    // The kept rectangle: columns x0 .. x0 + width - 1, rows y0 .. y0 + height - 1.
    int32_t width = w, height = h, x0 = 0, y0 = 0;
    if (right > 0 && right < width) width -= right;
    if (left > 0 && left < width) x0 = left, width -= left;
    if (top > 0 && top < height) y0 = top, height -= top;
    if (bottom > 0 && bottom < height) height -= bottom;
    if (image.Empty() || (width == w && height == h)) return;

    // The kept rectangle goes into a new bitmap of the same format, palette
    // and masks, whose row ends are as a new white bitmap's are (taken from
    // one white row); it replaces the image only when complete.
    const PixelFormat format = image.Format();
    auto sameKind = [&](Bitmap& b) {
        b.WritablePalette() = image.Palette();
        b.WritableMasks() = image.Masks();
    };
    Bitmap result = Bitmap::Unwritten(width, height, format);
    sameKind(result);
    Bitmap white(0, 0, format);
    sameKind(white);
    white.SetSize(width, 1);
    result.Origin().coreHeader = image.Origin().coreHeader;
    result.Origin().bitfields = image.Origin().bitfields;
    const size_t bpp = size_t(BitsPerPixel(format));
    const Bitmap& source = image;  // read only: the image stays as it is until the swap
    const size_t stride = source.Stride(), resultStride = result.Stride();
    const size_t tail = size_t(width) * bpp / 8;  // the first byte not wholly the kept pixels'
    const uint8_t* whiteRow = static_cast<const Bitmap&>(white).Row(0);
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* row = result.WritableRow(y);
        std::memcpy(row + tail, whiteRow + tail, resultStride - tail);
        CopyBits(row, source.Row(y0 + y), stride, size_t(x0) * bpp, size_t(width) * bpp);
    }
    image.Swap(result);
}

void T_vk_object::CropImage() {
    const int32_t left = IntParam(0);
    const int32_t right = IntParam(1);
    const int32_t top = IntParam(2);
    const int32_t bottom = IntParam(3);
    const bool percent = BoolParam(4);
    CropBitmap(FCurrentImage, left, right, top, bottom, percent);
}

}  // namespace px
