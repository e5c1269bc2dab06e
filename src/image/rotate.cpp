#include "image/rotate.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "graphics/pixel_rows.h"
#include "image/vk_object.h"
#include "rtl/failure.h"
#include "rtl/text.h"

namespace px {

namespace {

// Width of the strips of source columns that a quarter turn reads: the
// strip's share of eight source rows and the result lines it writes stay in
// the first-level cache.
constexpr int32_t kStrip = 64;

// Four pixels; the compiler maps it to a vector register where there is one.
typedef uint32_t Quad __attribute__((vector_size(16)));

// Vectors pass by reference only: by value their calling convention would
// depend on whether the target has vector registers.
void Load(Quad& q, const uint32_t* p) { std::memcpy(&q, p, sizeof q); }

void Store(uint32_t* p, const Quad& q) { std::memcpy(p, &q, sizeof q); }

// o[k] = (a[k], b[k], c[k], d[k]).
void Transpose(const Quad& a, const Quad& b, const Quad& c, const Quad& d, Quad* o) {
    const Quad ab01 = __builtin_shufflevector(a, b, 0, 4, 1, 5), cd01 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
    const Quad ab23 = __builtin_shufflevector(a, b, 2, 6, 3, 7), cd23 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
    o[0] = __builtin_shufflevector(ab01, cd01, 0, 1, 4, 5);
    o[1] = __builtin_shufflevector(ab01, cd01, 2, 3, 6, 7);
    o[2] = __builtin_shufflevector(ab23, cd23, 0, 1, 4, 5);
    o[3] = __builtin_shufflevector(ab23, cd23, 2, 3, 6, 7);
}

// A row of a 24-bit picture, mirrored, as B, G, R, 0 pixels: four pixels
// from three little-endian words at a time, reading no byte past the row's
// pixels.
void MirrorRow24(const uint8_t* from, int32_t w, uint32_t* to) {
    uint32_t* q = to + w;
    int32_t x = 0;
    for (; x + 4 <= w; x += 4, from += 12, q -= 4) {
        uint32_t a, b, c;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + 4, 4);
        std::memcpy(&c, from + 8, 4);
        q[-1] = a & detail::kColorBits;
        q[-2] = (a >> 24 | b << 8) & detail::kColorBits;
        q[-3] = (b >> 16 | c << 16) & detail::kColorBits;
        q[-4] = c >> 8;
    }
    for (; x < w; ++x, from += 3) *--q = uint32_t(from[0]) | uint32_t(from[1]) << 8 | uint32_t(from[2]) << 16;
}

}  // namespace

Bitmap MirroredLeftRight(const Bitmap& source) {
    const int32_t w = source.Width(), h = source.Height();
    Bitmap result = detail::NewScreenResult(w, h);
    detail::TargetRows out(result);
    if (source.Format() == PixelFormat::Bits24) {
        // The common case (JPEG and most BMP files) in one pass per row.
        for (int32_t y = 0; y < h; ++y) {
            MirrorRow24(source.Row(y), w, out.Get(y));
            out.Commit(y);
        }
        return result;
    }
    detail::SourceRows rows(source);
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
    Bitmap result = detail::NewScreenResult(w, h);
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
    Bitmap result = detail::NewScreenResult(source.Height(), source.Width());
    TurnInto(source, clockwise, result);
    return result;
}

void TurnInto(const Bitmap& source, bool clockwise, Bitmap& result) {
    const int32_t w = source.Width(), h = source.Height();
    // The turn is written in 32 bits: into the result itself, or into a
    // working bitmap stored into the result's format row by row afterwards.
    Bitmap work;
    Bitmap& target = result.IsBgrx() ? result : (work = Bitmap::Unwritten(h, w, PixelFormat::Bits32));
    const detail::SourceImage32 from(source);
    const size_t stride = target.Stride() / 4;
    uint32_t* const to = reinterpret_cast<uint32_t*>(target.WritableBits());

    // Source (x, y) goes to result row x, column h - 1 - y (clockwise) or to
    // result row w - 1 - x, column y (counter-clockwise). The source is read
    // in strips of kStrip columns, eight rows at a time, turned four by four
    // pixels in registers, so that each result row receives 32 bytes in a
    // row; pixels at the strip's right edge and the last rows go one by one.
    auto place = [&](int32_t x, int32_t y) -> uint32_t& {
        return clockwise ? to[size_t(x) * stride + size_t(h - 1 - y)] : to[size_t(w - 1 - x) * stride + size_t(y)];
    };
    const Quad mask = {detail::kColorBits, detail::kColorBits, detail::kColorBits, detail::kColorBits};
    auto turnBlock = [&](int32_t x, int32_t y) {
        const uint32_t* r0 = from.Row(y) + x;
        const uint32_t* r1 = from.Row(y + 1) + x;
        const uint32_t* r2 = from.Row(y + 2) + x;
        const uint32_t* r3 = from.Row(y + 3) + x;
        Quad a, b, c, d, o[4];
        Load(a, r0), Load(b, r1), Load(c, r2), Load(d, r3);
        a &= mask, b &= mask, c &= mask, d &= mask;
        if (clockwise) {
            Transpose(d, c, b, a, o);
            for (int k = 0; k < 4; ++k) Store(&place(x + k, y + 3), o[k]);
        } else {
            Transpose(a, b, c, d, o);
            for (int k = 0; k < 4; ++k) Store(&place(x + k, y), o[k]);
        }
    };
    for (int32_t x0 = 0; x0 < w; x0 += kStrip) {
        const int32_t x1 = std::min(x0 + kStrip, w);
        const int32_t xBlocks = x0 + (x1 - x0) / 4 * 4;
        int32_t y = 0;
        for (; y + 8 <= h; y += 8) {
            for (int32_t x = x0; x < xBlocks; x += 4) {
                turnBlock(x, clockwise ? y + 4 : y);
                turnBlock(x, clockwise ? y : y + 4);
            }
            for (int32_t x = xBlocks; x < x1; ++x)
                for (int32_t k = 0; k < 8; ++k) place(x, y + k) = from.Row(y + k)[x] & detail::kColorBits;
        }
        for (; y < h; ++y) {
            const uint32_t* row = from.Row(y);
            for (int32_t x = x0; x < x1; ++x) place(x, y) = row[x] & detail::kColorBits;
        }
    }
    if (&target == &work)
        for (int32_t y = 0; y < w; ++y) result.SpanFrom32(y, 0, h, reinterpret_cast<const uint32_t*>(work.Row(y)));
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
