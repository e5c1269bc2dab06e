// Resizing: the box-average resampler (its rounding helper, RoundHalfAway,
// is one of rtl/arith.h's) and the four modes of ResizeImage. Every result is
// a new bitmap in the screen's colour format; a failure leaves the image as
// it was.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"
#include "rtl/arith.h"

namespace px {

// Box-average resampling of a w x h image to width x height. Target pixel
// (tx, ty) averages the source rows and columns of its spans:
//
//   the steps     xStep = w / width, yStep = h / height  (single precision)
//   the spans     start = previous end, end = min(start + step, side - 1),
//                 accumulated in single precision from 0; source pixels
//                 RoundHalfAway(start) .. RoundHalfAway(end), both included,
//                 so neighbouring spans share their boundary column or row
//   the average   per channel sum / count in extended precision, stored as a
//                 double, RoundHalfAway, low 8 bits
//
// Separable: the rows of a row span are added lane by lane, then the columns
// of each column span; a run of target rows with the same row span is made
// once. Cost is linear in source plus target pixels whatever the factors.
//
// Fails, the image unchanged, with the bitmap's size messages for a negative
// or too large target, "Floating point division by zero" for a zero target
// side of a non-empty source side and "Invalid floating point operation" for
// a zero side of both (x step first), and "Invalid floating point operation"
// for an image without pixels (the first average is 0 / 0).
void ResampleTo(Bitmap& image, int32_t width, int32_t height);
Bitmap Resampled(const Bitmap& source, int32_t width, int32_t height);

// A nearest-neighbour stretch of the whole image over the whole width x
// height rectangle: target column tx takes source column tx * w / width
// (truncated), and likewise for rows.
Bitmap Stretched(const Bitmap& source, int32_t width, int32_t height);

// ResizeImage's modes, the first that applies:
//   percent > 0            each side grows by (side / 100, truncated) * percent,
//                          nearest-neighbour stretch
//   percent < 0            each side shrinks by round(side / 100 * -percent)
//   keepProportions        factor width / w, or else height / h; sides
//                          round(w * factor) x round(h * factor)
//   otherwise              width x height when both are non-zero
// Zero parameters that leave nothing to do change nothing. A growth beyond
// 32 bits fails with "'<digits>' is not a valid integer value"; a negative or
// too large result size fails with the bitmap's size message.
void ResizeBitmap(Bitmap& image, int32_t width, int32_t height, int32_t percent, bool keepProportions);

namespace detail {
// One channel's average of a span: RoundHalfAway of sum / count (extended
// precision, stored as a double), low 8 bits, for 0 <= sum <= 255 * count and
// 0 < count <= 2^32, computed in an equivalent exact form (see resample.cpp).
uint32_t BoxAverage(int64_t sum, int64_t count);
}  // namespace detail

}  // namespace px
