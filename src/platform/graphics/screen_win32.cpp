// The screen's colour format and resolution, from the screen's device
// context.
//
// A screen of 8 bits or fewer per pixel is a palette device: bitmaps in its
// format would take the system palette of the moment. Images the component
// builds for such a screen are 32 bits per pixel instead, so that no colour
// is lost to a palette.
#include "graphics/bitmap.h"

#include <windows.h>

namespace px {

namespace {

struct ScreenDc {
    ScreenDc() : dc(::GetDC(nullptr)) {}
    ~ScreenDc() { if (dc) ::ReleaseDC(nullptr, dc); }
    HDC dc;
};

}  // namespace

PixelFormat ScreenPixelFormat() {
    ScreenDc screen;
    if (!screen.dc) return PixelFormat::Bits32;
    const int bits = ::GetDeviceCaps(screen.dc, BITSPIXEL) * ::GetDeviceCaps(screen.dc, PLANES);
    switch (bits) {
    case 24: return PixelFormat::Bits24;
    case 16: return PixelFormat::Bits16;
    default: return PixelFormat::Bits32;  // 32, and the palette devices (see above)
    }
}

ColorMasks ScreenColorMasks() { return ColorMasks::Rgb565(); }

int ScreenPixelsPerInch() {
    ScreenDc screen;
    const int ppi = screen.dc ? ::GetDeviceCaps(screen.dc, LOGPIXELSX) : 0;
    return ppi > 0 ? ppi : 96;
}

}  // namespace px
