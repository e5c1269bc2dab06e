// A photo's orientation: how the camera held the picture it stored, as the
// EXIF Orientation tag records it, and the transform that makes it upright.
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/bitmap.h"
#include "formats/codecs.h"

namespace px {

// The EXIF values, 1 to 8, and what makes the stored picture upright:
//   1 nothing                       5 transpose (mirror, then a quarter turn counter-clockwise)
//   2 mirror left-right             6 a quarter turn clockwise
//   3 a half turn                   7 transverse (mirror, then a quarter turn clockwise)
//   4 mirror top-bottom             8 a quarter turn counter-clockwise
// Where stored pixel (x, y) of a w x h picture goes:
//   1 (x, y)   2 (w-1-x, y)   3 (w-1-x, h-1-y)   4 (x, h-1-y)
//   5 (y, x)   6 (h-1-y, x)   7 (h-1-y, w-1-x)   8 (y, w-1-x)
// Values 5 to 8 swap width and height.
constexpr int kUprightOrientation = 1;
inline bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// The Orientation tag of a JPEG file's EXIF block (the first APP1 segment
// that begins "Exif\0\0", before the first scan), in either byte order; 1
// when the file has none, or when the block, its IFD0 or the tag is broken
// or out of range. Reads only the segments' headers up to that block and the
// block itself: bounded by the file's size, never by what the block claims.
int JpegExifOrientation(ByteSpan file);

// Places decoded rows first .. first + count - 1 of a stored width x height
// picture (rows[k] is row first + k, pixelBytes bytes a pixel) where the
// orientation puts them in `upright`, which is already of the upright size
// and pixel format. Writes rows of `upright` in short runs; allocates
// nothing and does not fail, so a decoder may call it between library calls.
void PlaceUpright(int orientation, const uint8_t* const* rows, int32_t first, int32_t count, int32_t width,
                  int32_t height, size_t pixelBytes, Bitmap& upright);

}  // namespace px
