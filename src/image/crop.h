// Cropping: margins cut off the image, in its own pixel format.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"

namespace px {

// A margin in percent of a side in pixels: side / 100 * percent in extended
// precision, truncated (50 percent of 106 is 52). Fails with
// "'<digits>' is not a valid integer value" beyond 32 bits.
int32_t MarginInPixels(int32_t side, int32_t percent);

// Cuts the margins in the order right, left, top, bottom; each only when it
// is above 0 and below the size left in its direction, otherwise skipped. In
// percent mode all four are converted from the size before any cut. The
// image keeps its pixel format, palette and masks; an image with no pixels
// (0 x N or N x 0) is left as it is, and so is the image when the new one
// cannot be allocated: that fails with "Недостаточно памяти для изображения
// <width>x<height>".
void CropBitmap(Bitmap& image, int32_t left, int32_t right, int32_t top, int32_t bottom, bool percent);

}  // namespace px
