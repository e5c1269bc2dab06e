#include "image/rotate.h"

#include <algorithm>
#include <string>

#include "image/rows_pvt.h"
#include "image/vk_object.h"
#include "rtl/failure.h"
#include "rtl/text.h"

namespace px {

namespace {

// Side of the square blocks a quarter turn works in: a block of source and
// one of result pixels stay in the first-level cache together.
constexpr int32_t kTile = 32;

}  // namespace

Bitmap MirroredLeftRight(const Bitmap& source) {
    const int32_t w = source.Width(), h = source.Height();
    Bitmap result = detail::NewScreenBitmap(w, h);
    detail::SourceRows rows(source);
    detail::TargetRows out(result);
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t* from = rows.Get(y);
        uint32_t* to = out.Get(y);
        for (int32_t x = 0; x < w; ++x) to[w - 1 - x] = from[x] & detail::kColorBits;
        out.Commit(y);
    }
    return result;
}

Bitmap MirroredTopBottom(const Bitmap& source) {
    const int32_t w = source.Width(), h = source.Height();
    Bitmap result = detail::NewScreenBitmap(w, h);
    detail::SourceRows rows(source);
    detail::TargetRows out(result);
    for (int32_t y = 0; y < h; ++y) {
        const uint32_t* from = rows.Get(h - 1 - y);
        uint32_t* to = out.Get(y);
        for (int32_t x = 0; x < w; ++x) to[x] = from[x] & detail::kColorBits;
        out.Commit(y);
    }
    return result;
}

Bitmap Turned(const Bitmap& source, bool clockwise) {
    const int32_t w = source.Width(), h = source.Height();
    Bitmap result = detail::NewScreenBitmap(h, w);
    // The turn is written in 32 bits: into the result itself, or into a
    // working bitmap stored into the result's format row by row afterwards.
    Bitmap work;
    Bitmap& target = result.Format() == PixelFormat::Bits32 ? result : (work = Bitmap(h, w, PixelFormat::Bits32));
    const detail::SourceImage32 from(source);
    const size_t stride = target.Stride() / 4;
    auto* to = reinterpret_cast<uint32_t*>(target.Bits());

    // Result row r, column c: clockwise source (r, h - 1 - c), counter-clockwise
    // source (w - 1 - r, c). Block by block, each result row of a block is
    // written left to right.
    for (int32_t r0 = 0; r0 < w; r0 += kTile) {
        const int32_t r1 = std::min(r0 + kTile, w);
        for (int32_t c0 = 0; c0 < h; c0 += kTile) {
            const int32_t c1 = std::min(c0 + kTile, h);
            for (int32_t r = r0; r < r1; ++r) {
                uint32_t* line = to + size_t(r) * stride;
                if (clockwise) {
                    for (int32_t c = c0; c < c1; ++c) line[c] = from.Row(h - 1 - c)[r] & detail::kColorBits;
                } else {
                    const int32_t x = w - 1 - r;
                    for (int32_t c = c0; c < c1; ++c) line[c] = from.Row(c)[x] & detail::kColorBits;
                }
            }
        }
    }
    if (&target == &work)
        for (int32_t y = 0; y < w; ++y) detail::StoreRow32(result, y, reinterpret_cast<const uint32_t*>(work.Row(y)));
    return result;
}

void RotateBitmap(Bitmap& image, bool mirrorLeftRight, bool mirrorTopBottom, int32_t turn) {
    if (turn < -1 || turn > 1)
        throw Failure(Cp1251("Недопустимое значение поворота: ") + std::to_string(turn) +
                      Cp1251(" (допустимы 1, -1 и 0)"));
    if (image.Empty()) return;
    // Each step writes every pixel of the result from the unchanged image, so
    // the last step that runs alone decides the picture.
    Bitmap result;
    if (turn != 0)
        result = Turned(image, turn == 1);
    else if (mirrorTopBottom)
        result = MirroredTopBottom(image);
    else if (mirrorLeftRight)
        result = MirroredLeftRight(image);
    else
        return;
    image.Swap(result);
}

void T_vk_object::RotateImage() {
    const bool mirrorLeftRight = BoolParam(0);
    const bool mirrorTopBottom = BoolParam(1);
    const int32_t turn = IntParam(2);
    RotateBitmap(FCurrentImage, mirrorLeftRight, mirrorTopBottom, turn);
}

}  // namespace px
