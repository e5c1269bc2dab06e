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

// Moves bits [firstBit, firstBit + bitCount) of `from` to the start of `to`,
// most significant bit first. `to` may be `from` itself; `fromBytes` bounds
// the bytes that may be read.
void MoveBits(uint8_t* to, const uint8_t* from, size_t fromBytes, size_t firstBit, size_t bitCount) {
    const size_t skip = firstBit / 8;
    const unsigned shift = unsigned(firstBit % 8);
    const size_t count = (bitCount + 7) / 8;
    if (shift == 0) {
        std::memmove(to, from + skip, count);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const size_t at = skip + i;
        const unsigned next = at + 1 < fromBytes ? from[at + 1] : 0u;
        to[i] = uint8_t(unsigned(from[at]) << shift | next >> (8 - shift));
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
    if (width == w && height == h) return;

    // Bring the rectangle to the top-left corner, row by row in the bitmap's
    // own layout; rows only ever move up and left, so each move reads what
    // no earlier move has written. Narrowing and lowering keep that corner.
    const size_t bpp = size_t(BitsPerPixel(image.Format()));
    if (x0 > 0 || y0 > 0) {
        const size_t stride = image.Stride();
        for (int32_t y = 0; y < height; ++y)
            MoveBits(image.Row(y), image.Row(y0 + y), stride, size_t(x0) * bpp, size_t(width) * bpp);
    }
    image.SetSize(width, height);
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
