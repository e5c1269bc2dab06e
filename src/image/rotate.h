// Mirroring and quarter turns. Each result is a new bitmap in the screen's
// colour format, made from the 32-bit working form of the image.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"

namespace px {

// Left and right change places: result (w - 1 - x, y) = source (x, y).
Bitmap MirroredLeftRight(const Bitmap& source);
// Top and bottom change places: result (x, h - 1 - y) = source (x, y).
Bitmap MirroredTopBottom(const Bitmap& source);
// A quarter turn as the image is seen (y downwards), h wide and w high:
// clockwise result (h - 1 - y, x) = source (x, y), the top row becoming the
// right column; counter-clockwise result (y, w - 1 - x) = source (x, y).
Bitmap Turned(const Bitmap& source, bool clockwise);
// The same into a bitmap of h x w pixels in any format.
void TurnInto(const Bitmap& source, bool clockwise, Bitmap& result);

// RotateImage: a turn of 1 (clockwise) or -1 decides the picture whatever
// the mirror flags; otherwise the top-to-bottom mirror, else the
// left-to-right one. Nothing to do, or an image without pixels, leaves the
// image as it is. A turn other than -1, 0 and 1 fails, the image unchanged.
void RotateBitmap(Bitmap& image, bool mirrorLeftRight, bool mirrorTopBottom, int32_t turn);

}  // namespace px
