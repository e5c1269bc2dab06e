// The watermark: a picture stamped onto the image at one of seven positions
// with an opacity in percent. A PNG with an alpha channel is drawn with its
// own per-pixel alpha scaled by the opacity; any other picture is blended as
// a whole rectangle with one constant alpha.
#pragma once

#include <cstdint>
#include <string>

#include "graphics/bitmap.h"

namespace px {

struct WatermarkOrigin {
    int32_t x = 0;
    int32_t y = 0;
};

// Where the watermark's top-left corner goes on an image of W x H for a mark
// of w x h; half(n) is n / 2 with ties to even. May be negative or beyond the
// image.
//
//   0 top left     1 top centre     2 top right
//        3 (and 7 to 255) centre
//   4 bottom left  5 bottom centre  6 bottom right
WatermarkOrigin WatermarkPosition(uint8_t code, int32_t W, int32_t H, int32_t w, int32_t h);

// In both paths an opacity above 100 acts as 100.
//
// Alpha path. mark holds straight B, G, R, A pixels (32 bits). Each alpha a
// becomes a' = (a * opacity) div 100, and each colour channel under the
// mark becomes (m * a' + c * (255 - a') + 255) div 256.
// The image keeps its pixel format; only pixels under the mark with a' > 0
// change, so the cost follows the mark's area, not the image's. Parts of
// the mark outside the image are clipped.
void BlendAlphaMark(Bitmap& image, const Bitmap& mark, int32_t x, int32_t y, uint8_t opacity);

// Constant-alpha path. The image becomes 32 bits per pixel (same size and
// colours); then the whole of picture (already drawn over white) is blended
// onto it at (x, y) with s = round-even(opacity * 255 / 100): each channel
// becomes (m * s + c * (255 - s) + 127) / 255, the system's constant-alpha
// blend, the fourth byte included. Clipped at the image's edges. A failure
// leaves the image as it was.
void BlendConstantMark(Bitmap& image, const Bitmap& picture, int32_t x, int32_t y, uint8_t opacity);

// The whole operation on a file. Fails with the picture loader's messages
// (unknown extension, file not opened, content not valid for its
// extension), leaving the image unchanged; the file is loaded also for an
// image with no pixels, which then stays as it is. When the file does not
// read as a PNG with an alpha channel the constant-alpha path is taken,
// silently.
void AddWatermark(Bitmap& image, const std::string& fileName, uint8_t position, uint8_t opacity);

}  // namespace px
