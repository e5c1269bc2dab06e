// The portable backend's screen: 32 bits per pixel at 96 pixels per inch.
#include "graphics/bitmap.h"

namespace px {

PixelFormat ScreenPixelFormat() { return PixelFormat::Bits32; }
ColorMasks ScreenColorMasks() { return ColorMasks::Rgb565(); }
int ScreenPixelsPerInch() { return 96; }

}  // namespace px
