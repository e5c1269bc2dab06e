#include "metafile/metafile_mapping.h"

#include <cmath>

namespace px {
namespace detail {

XForm XForm::Then(const XForm& b) const {
    XForm r;
    r.m11 = m11 * b.m11 + m12 * b.m21;
    r.m12 = m11 * b.m12 + m12 * b.m22;
    r.m21 = m21 * b.m11 + m22 * b.m21;
    r.m22 = m21 * b.m12 + m22 * b.m22;
    r.dx = dx * b.m11 + dy * b.m21 + b.dx;
    r.dy = dx * b.m12 + dy * b.m22 + b.dy;
    return r;
}

bool XForm::Finite() const {
    return std::isfinite(m11) && std::isfinite(m12) && std::isfinite(m21) && std::isfinite(m22) &&
           std::isfinite(dx) && std::isfinite(dy);
}

PageMapping::PageMapping(const XForm& playback, const ReferenceDevice& device) : playback_(playback), device_(device) {
    if (!(device_.pixelsX > 0)) device_.pixelsX = 1;
    if (!(device_.pixelsY > 0)) device_.pixelsY = 1;
    if (!(device_.millimetersX > 0)) device_.millimetersX = 1;
    if (!(device_.millimetersY > 0)) device_.millimetersY = 1;
}

XForm PageMapping::Full(const PageState& s) const {
    XForm page;
    const double sx = s.wex != 0 ? s.vex / s.wex : 1, sy = s.wey != 0 ? s.vey / s.wey : 1;
    page.m11 = sx;
    page.m22 = sy;
    page.dx = s.vox - s.wox * sx;
    page.dy = s.voy - s.woy * sy;
    return s.world.Then(page).Then(playback_);
}

void PageMapping::SetMapMode(PageState& s, int mode) const {
    if (mode < kMmText || mode > kMmAnisotropic) return;
    // Logical units per millimetre of the fixed modes.
    double perMm = 0;
    switch (mode) {
        case kMmLoMetric: perMm = 10; break;
        case kMmHiMetric: perMm = 100; break;
        case kMmLoEnglish: perMm = 100 / 25.4; break;
        case kMmHiEnglish: perMm = 1000 / 25.4; break;
        case kMmTwips: perMm = 1440 / 25.4; break;
        default: break;
    }
    if (mode == kMmText) {
        s.wex = s.wey = s.vex = s.vey = 1;
    } else if (perMm > 0 || (mode == kMmIsotropic && s.mapMode != kMmIsotropic && s.mapMode != kMmAnisotropic)) {
        if (perMm == 0) perMm = 10;  // isotropic starts from the metric extents
        s.wex = device_.millimetersX * perMm;
        s.wey = device_.millimetersY * perMm;
        s.vex = device_.pixelsX;
        s.vey = -device_.pixelsY;
    }
    s.mapMode = mode;
    if (mode == kMmIsotropic) FixIsotropic(s);
}

void PageMapping::FixIsotropic(PageState& s) const {
    if (s.wex == 0 || s.wey == 0 || s.vex == 0 || s.vey == 0) return;
    const double xdim = std::fabs(s.vex * device_.millimetersX / (s.wex * device_.pixelsX));
    const double ydim = std::fabs(s.vey * device_.millimetersY / (s.wey * device_.pixelsY));
    if (xdim > ydim) {
        const double v = std::floor(s.vex * ydim / xdim + 0.5);
        s.vex = v != 0 ? v : (s.vex >= 0 ? 1 : -1);
    } else if (ydim > xdim) {
        const double v = std::floor(s.vey * xdim / ydim + 0.5);
        s.vey = v != 0 ? v : (s.vey >= 0 ? 1 : -1);
    }
}

void PageMapping::SetWindowExt(PageState& s, double x, double y) const {
    if (s.mapMode != kMmIsotropic && s.mapMode != kMmAnisotropic) return;
    if (x == 0 || y == 0) return;
    s.wex = x, s.wey = y;
    if (s.mapMode == kMmIsotropic) FixIsotropic(s);
}

void PageMapping::SetViewportExt(PageState& s, double x, double y) const {
    if (s.mapMode != kMmIsotropic && s.mapMode != kMmAnisotropic) return;
    if (x == 0 || y == 0) return;
    s.vex = x, s.vey = y;
    if (s.mapMode == kMmIsotropic) FixIsotropic(s);
}

void PageMapping::ScaleWindowExt(PageState& s, double xn, double xd, double yn, double yd) const {
    if (xd == 0 || yd == 0) return;
    SetWindowExt(s, std::trunc(s.wex * xn / xd), std::trunc(s.wey * yn / yd));
}

void PageMapping::ScaleViewportExt(PageState& s, double xn, double xd, double yn, double yd) const {
    if (xd == 0 || yd == 0) return;
    SetViewportExt(s, std::trunc(s.vex * xn / xd), std::trunc(s.vey * yn / yd));
}

void PageMapping::SetWorldTransform(PageState& s, const XForm& x) {
    if (!x.Finite() || x.Determinant() == 0) return;
    s.world = x;
}

void PageMapping::ModifyWorldTransform(PageState& s, const XForm& x, uint32_t mode) {
    XForm w;
    switch (mode) {
        case 1: w = XForm{}; break;               // MWT_IDENTITY
        case 2: w = x.Then(s.world); break;       // MWT_LEFTMULTIPLY
        case 3: w = s.world.Then(x); break;       // MWT_RIGHTMULTIPLY
        case 4: w = x; break;                     // MWT_SET
        default: return;
    }
    if (!w.Finite() || w.Determinant() == 0) return;
    s.world = w;
}

}  // namespace detail
}  // namespace px
