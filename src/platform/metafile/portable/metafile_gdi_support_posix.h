// What the portable drawing context's files share (metafile_gdi_posix.cpp,
// metafile_gdi_draw_posix.cpp, metafile_gdi_paths_posix.cpp): the bounds of
// device coordinates, colours for cairo, raster operations, hatches.
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>

#include "metafile/portable/metafile_gdi_posix.h"

namespace px {
namespace detail {
namespace gdi {

constexpr double kPi = 3.14159265358979323846;
// Device coordinates handed to cairo stay well inside its fixed-point range
// (24.8 bits), and so does a wide pen's outline around them: cairo's stroker
// overflows (and crashes) on points near 2^22. Pens are at most 16384 pixels
// wide, and their miters reach at most kMiterReach beyond their points.
constexpr double kCoordLimit = 1 << 21;
constexpr double kMiterReach = 1 << 21;

inline double Clamp(double v) {
    if (!(v == v)) return 0;  // NaN
    return std::max(-kCoordLimit, std::min(kCoordLimit, v));
}
// Device points are whole pixels, as the system rounds them.
inline Point ClampPoint(Point p) { return {std::floor(Clamp(p.x) + 0.5), std::floor(Clamp(p.y) + 0.5)}; }
inline bool AxisAligned(const XForm& m) { return m.m12 == 0 && m.m21 == 0; }

inline void SetRgb(cairo_t* cr, uint32_t c) {
    draw::cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
}

// Colour value 0x00BBGGRR to cairo's 0x00RRGGBB pixel.
inline uint32_t ToPixel(uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

// A binary raster operation (1 to 16) on pen P and destination D, bit by bit.
inline uint32_t Rop2(uint32_t rop, uint32_t p, uint32_t d) {
    const uint32_t t = (rop - 1) & 15;
    uint32_t r = 0;
    if (t & 1) r |= ~p & ~d;
    if (t & 2) r |= ~p & d;
    if (t & 4) r |= p & ~d;
    if (t & 8) r |= p & d;
    return r & 0xFFFFFF;
}

struct RegionDeleter {
    void operator()(cairo_region_t* r) const { draw::cairo_region_destroy(r); }
};

inline std::shared_ptr<cairo_region_t> Share(cairo_region_t* r) { return std::shared_ptr<cairo_region_t>(r, RegionDeleter()); }

// Hatch patterns, 8 x 8 from the brush origin: which pixels carry the
// hatch colour.
inline bool HatchPixel(uint32_t hatch, int x, int y) {
    switch (hatch) {
        case 0: return y == 6;                      // HS_HORIZONTAL
        case 1: return x == 4;                      // HS_VERTICAL
        case 2: return x == y;                      // HS_FDIAGONAL
        case 3: return x == 7 - y;                  // HS_BDIAGONAL
        case 4: return x == 4 || y == 6;            // HS_CROSS
        case 5: return x == y || x == 7 - y;        // HS_DIAGCROSS
        default: return false;
    }
}

}  // namespace gdi
}  // namespace detail
}  // namespace px
