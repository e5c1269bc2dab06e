// The drawing context of the portable metafile player: mapping, state,
// paths, shapes, pens, brushes and clipping over cairo, without
// anti-aliasing.
#include "metafile/portable/metafile_gdi_posix.h"

#include <algorithm>
#include <cmath>

#include "metafile/portable/metafile_gdi_support_posix.h"

namespace px {
namespace detail {

using namespace gdi;  // NOLINT(google-build-using-namespace)

GdiContext::GdiContext(Bitmap& target, const XForm& playback, double devicePixelsX, double devicePixelsY,
                       double deviceMillimetersX, double deviceMillimetersY)
    : target_(target),
      width_(target.Width()),
      height_(target.Height()),
      mapping_(playback, {devicePixelsX, devicePixelsY, deviceMillimetersX, deviceMillimetersY}) {
    surface_ = draw::cairo_image_surface_create_for_data(target_.WritableBits(), CAIRO_FORMAT_RGB24, width_, height_,
                                                   int(target_.Stride()));
    cr_ = draw::cairo_create(surface_);
    draw::cairo_set_antialias(cr_, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_t* fo = draw::cairo_font_options_create();
    draw::cairo_font_options_set_antialias(fo, CAIRO_ANTIALIAS_NONE);
    draw::cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    draw::cairo_set_font_options(cr_, fo);
    draw::cairo_font_options_destroy(fo);
    SelectStockObject(0);  // WHITE_BRUSH
    SelectStockObject(7);  // BLACK_PEN
    SelectStockObject(13); // SYSTEM_FONT
    UpdateTransform();
}

GdiContext::~GdiContext() {
    draw::cairo_destroy(cr_);
    draw::cairo_surface_flush(surface_);
    draw::cairo_surface_destroy(surface_);
    // The fourth byte of every pixel is 0 in bitmaps we build.
    for (int32_t y = 0; y < height_; ++y) {
        uint8_t* row = target_.WritableRow(y);
        for (int32_t x = 0; x < width_; ++x) row[4 * x + 3] = 0;
    }
}

// ---- Mapping -------------------------------------------------------------

void GdiContext::UpdateTransform() { full_ = mapping_.Full(state_.page); }

void GdiContext::SetMapMode(int mode) { mapping_.SetMapMode(state_.page, mode), UpdateTransform(); }
void GdiContext::SetWindowOrg(double x, double y) { state_.page.wox = x, state_.page.woy = y, UpdateTransform(); }
void GdiContext::SetViewportOrg(double x, double y) { state_.page.vox = x, state_.page.voy = y, UpdateTransform(); }
void GdiContext::OffsetWindowOrg(double x, double y) { state_.page.wox += x, state_.page.woy += y, UpdateTransform(); }
void GdiContext::OffsetViewportOrg(double x, double y) { state_.page.vox += x, state_.page.voy += y, UpdateTransform(); }
void GdiContext::SetWindowExt(double x, double y) { mapping_.SetWindowExt(state_.page, x, y), UpdateTransform(); }
void GdiContext::SetViewportExt(double x, double y) { mapping_.SetViewportExt(state_.page, x, y), UpdateTransform(); }
void GdiContext::ScaleWindowExt(double xn, double xd, double yn, double yd) {
    mapping_.ScaleWindowExt(state_.page, xn, xd, yn, yd), UpdateTransform();
}
void GdiContext::ScaleViewportExt(double xn, double xd, double yn, double yd) {
    mapping_.ScaleViewportExt(state_.page, xn, xd, yn, yd), UpdateTransform();
}
void GdiContext::SetWorldTransform(const XForm& x) { PageMapping::SetWorldTransform(state_.page, x), UpdateTransform(); }
void GdiContext::ModifyWorldTransform(const XForm& x, uint32_t mode) {
    PageMapping::ModifyWorldTransform(state_.page, x, mode), UpdateTransform();
}

void GdiContext::SaveDC() {
    // Beyond the bound, levels are counted but not kept: restoring into them
    // gives the deepest kept state.
    if (saved_.size() >= kMaxSavedStates) {
        if (overflow_ < (uint64_t(1) << 40)) ++overflow_;
        return;
    }
    saved_.push_back(state_);
}

void GdiContext::RestoreDC(int32_t relative) {
    // Negative: that many levels back; positive: the absolute level.
    const int64_t levels = int64_t(saved_.size()) + int64_t(overflow_);
    const int64_t target = relative < 0 ? levels + relative : int64_t(relative) - 1;
    if (target < 0 || target >= levels) return;
    if (target < int64_t(saved_.size())) {
        state_ = saved_[size_t(target)];
        saved_.resize(size_t(target));
        overflow_ = 0;
    } else {
        state_ = saved_.back();
        overflow_ = uint64_t(target) - saved_.size();
    }
    ++clipVersion_;
    UpdateTransform();
}

// ---- Objects -------------------------------------------------------------

void GdiContext::SelectObject(const ObjectRef& object) {
    if (!object) return;
    switch (object->kind) {
        case ObjectKind::Pen: state_.pen = object; break;
        case ObjectKind::Brush: state_.brush = object; break;
        case ObjectKind::Font: state_.font = object; break;
        default: break;
    }
}

void GdiContext::SelectStockObject(uint32_t index) {
    auto o = std::make_shared<GdiObject>();
    switch (index) {
        case 0: case 1: case 2: case 3: case 4: {  // WHITE, LTGRAY, GRAY, DKGRAY, BLACK brushes
            static const uint32_t greys[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
            o->kind = ObjectKind::Brush;
            o->brush.color = greys[index];
            break;
        }
        case 5: o->kind = ObjectKind::Brush, o->brush.style = kBsNull; break;   // NULL_BRUSH
        case 6: o->kind = ObjectKind::Pen, o->pen.color = 0xFFFFFF; break;      // WHITE_PEN
        case 7: o->kind = ObjectKind::Pen, o->pen.color = 0; break;             // BLACK_PEN
        case 8: o->kind = ObjectKind::Pen, o->pen.style = kPsNull; break;       // NULL_PEN
        case 10: case 11: case 16:                                               // fixed fonts
            o->kind = ObjectKind::Font, o->font.face = "Courier New", o->font.height = 16;
            break;
        case 12: case 13: case 14: case 17:                                      // variable fonts
            o->kind = ObjectKind::Font, o->font.face = "Arial", o->font.height = 16;
            if (index == 13) o->font.weight = 700;
            break;
        case 18: o->kind = ObjectKind::Brush, o->brush.color = 0xFFFFFF; break;  // DC_BRUSH
        case 19: o->kind = ObjectKind::Pen, o->pen.color = 0; break;             // DC_PEN
        default: return;
    }
    SelectObject(o);
}

const Pen& GdiContext::CurrentPen() const { return state_.pen->pen; }
const Brush& GdiContext::CurrentBrush() const { return state_.brush->brush; }
const Font& GdiContext::CurrentFont() const { return state_.font->font; }

// ---- Path building -------------------------------------------------------

void GdiContext::AddMove(std::vector<PathOp>& to, Point p) {
    PathOp op{PathOp::Move, {ClampPoint(ToDevice(p)), {}, {}}};
    to.push_back(op);
}
void GdiContext::AddLine(std::vector<PathOp>& to, Point p) {
    if (to.empty()) return AddMove(to, p);
    PathOp op{PathOp::Line, {ClampPoint(ToDevice(p)), {}, {}}};
    to.push_back(op);
}
void GdiContext::AddCurve(std::vector<PathOp>& to, Point c1, Point c2, Point e) {
    PathOp op{PathOp::Curve, {ClampPoint(ToDevice(c1)), ClampPoint(ToDevice(c2)), ClampPoint(ToDevice(e))}};
    to.push_back(op);
}
void GdiContext::AddClose(std::vector<PathOp>& to) {
    if (!to.empty() && to.back().kind != PathOp::Close) to.push_back(PathOp{PathOp::Close, {}});
}

// An elliptic arc from angle a0 to a1 (radians, counter-clockwise in logical
// space with y down as the angle's sense), in Bezier pieces of 90 degrees at
// most.
void GdiContext::AddEllipseArc(std::vector<PathOp>& to, double cx, double cy, double rx, double ry, double a0,
                               double a1, bool connect) {
    auto at = [&](double a) { return Point{cx + rx * std::cos(a), cy - ry * std::sin(a)}; };
    const double sweep = a1 - a0;
    const int pieces = std::max(1, std::min(64, int(std::ceil(std::fabs(sweep) / (kPi / 2) - 1e-9))));
    const double step = sweep / pieces;
    const double k = 4.0 / 3.0 * std::tan(step / 4);
    if (connect)
        AddLine(to, at(a0));
    else
        AddMove(to, at(a0));
    for (int i = 0; i < pieces; ++i) {
        const double s = a0 + step * i, e = s + step;
        const Point p0 = at(s), p3 = at(e);
        const Point c1{p0.x - k * rx * std::sin(s), p0.y - k * ry * std::cos(s)};
        const Point c2{p3.x + k * rx * std::sin(e), p3.y + k * ry * std::cos(e)};
        AddCurve(to, c1, c2, p3);
    }
}

void GdiContext::AddRectangle(std::vector<PathOp>& to, double l, double t, double r, double b) {
    AddMove(to, {l, t});
    AddLine(to, {r, t});
    AddLine(to, {r, b});
    AddLine(to, {l, b});
    AddClose(to);
}

}  // namespace detail
}  // namespace px
