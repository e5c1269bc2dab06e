// The portable drawing context's drawing: the clip applied, pens and
// brushes, lines, shapes, fills, regions and pixels.
#include "metafile/portable/metafile_gdi_posix.h"

#include <algorithm>
#include <cmath>

#include "metafile/portable/metafile_gdi_support_posix.h"

namespace px {
namespace detail {

using namespace gdi;  // NOLINT(google-build-using-namespace)

// ---- Drawing -------------------------------------------------------------

void GdiContext::ApplyClip() {
    if (appliedClipVersion_ == clipVersion_) return;
    draw::cairo_reset_clip(cr_);
    if (state_.hasClip && state_.clip) {
        draw::cairo_new_path(cr_);
        const int n = draw::cairo_region_num_rectangles(state_.clip.get());
        for (int i = 0; i < n; ++i) {
            cairo_rectangle_int_t r;
            draw::cairo_region_get_rectangle(state_.clip.get(), i, &r);
            draw::cairo_rectangle(cr_, r.x, r.y, r.width, r.height);
        }
        draw::cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
        draw::cairo_clip(cr_);
    }
    appliedClipVersion_ = clipVersion_;
}

void GdiContext::SetCairoPath(const std::vector<PathOp>& ops) {
    draw::cairo_new_path(cr_);
    for (const PathOp& op : ops) {
        switch (op.kind) {
            case PathOp::Move: draw::cairo_move_to(cr_, op.p[0].x, op.p[0].y); break;
            case PathOp::Line: draw::cairo_line_to(cr_, op.p[0].x, op.p[0].y); break;
            case PathOp::Curve:
                draw::cairo_curve_to(cr_, op.p[0].x, op.p[0].y, op.p[1].x, op.p[1].y, op.p[2].x, op.p[2].y);
                break;
            case PathOp::Close: draw::cairo_close_path(cr_); break;
        }
    }
}

// Fills the current cairo path with a colour under the binary raster
// operation: cairo does the copy; other operations go through a coverage
// mask over the path's extents.
void GdiContext::PaintWithRop(uint32_t color, bool useCurrentPath, cairo_surface_t* coverage) {
    const uint32_t rop = state_.rop2 & 0xFF;
    if (rop == 11) { draw::cairo_new_path(cr_); return; }  // R2_NOP
    if (rop == 13 || rop == 1 || rop == 16 || rop < 1 || rop > 16) {
        SetRgb(cr_, rop == 1 ? 0 : rop == 16 ? 0xFFFFFF : color);
        if (useCurrentPath) draw::cairo_fill(cr_);
        else if (coverage) draw::cairo_mask_surface(cr_, coverage, 0, 0);
        else draw::cairo_paint(cr_);
        return;
    }
    double x0, y0, x1, y1;
    draw::cairo_clip_extents(cr_, &x0, &y0, &x1, &y1);
    if (useCurrentPath) {
        double a0, b0, a1, b1;
        draw::cairo_fill_extents(cr_, &a0, &b0, &a1, &b1);
        x0 = std::max(x0, a0), y0 = std::max(y0, b0), x1 = std::min(x1, a1), y1 = std::min(y1, b1);
    }
    const int ix0 = std::max(0, int(std::floor(x0))), iy0 = std::max(0, int(std::floor(y0)));
    const int ix1 = std::min(width_, int(std::ceil(x1))), iy1 = std::min(height_, int(std::ceil(y1)));
    if (ix1 <= ix0 || iy1 <= iy0) { draw::cairo_new_path(cr_); return; }
    cairo_surface_t* mask = draw::cairo_image_surface_create(CAIRO_FORMAT_A8, ix1 - ix0, iy1 - iy0);
    cairo_t* m = draw::cairo_create(mask);
    draw::cairo_set_antialias(m, CAIRO_ANTIALIAS_NONE);
    draw::cairo_translate(m, -ix0, -iy0);
    if (state_.hasClip && state_.clip) {
        const int n = draw::cairo_region_num_rectangles(state_.clip.get());
        for (int i = 0; i < n; ++i) {
            cairo_rectangle_int_t r;
            draw::cairo_region_get_rectangle(state_.clip.get(), i, &r);
            draw::cairo_rectangle(m, r.x, r.y, r.width, r.height);
        }
        draw::cairo_clip(m);
    }
    if (useCurrentPath) {
        cairo_path_t* path = draw::cairo_copy_path(cr_);
        draw::cairo_append_path(m, path);
        draw::cairo_path_destroy(path);
        draw::cairo_set_fill_rule(m, draw::cairo_get_fill_rule(cr_));
        draw::cairo_fill(m);
    } else {
        draw::cairo_paint(m);
    }
    draw::cairo_destroy(m);
    draw::cairo_surface_flush(mask);
    draw::cairo_new_path(cr_);
    draw::cairo_surface_flush(surface_);
    const uint8_t* mb = draw::cairo_image_surface_get_data(mask);
    const int ms = draw::cairo_image_surface_get_stride(mask);
    const uint32_t pen = ToPixel(color);
    const uint8_t* cb = coverage ? draw::cairo_image_surface_get_data(coverage) : nullptr;
    const int cs = coverage ? draw::cairo_image_surface_get_stride(coverage) : 0;
    for (int y = iy0; y < iy1; ++y) {
        uint32_t* row = reinterpret_cast<uint32_t*>(target_.WritableRow(y));
        const uint8_t* mr = mb + size_t(y - iy0) * ms;
        const uint8_t* cr = cb ? cb + size_t(y) * cs : nullptr;
        for (int x = ix0; x < ix1; ++x)
            if (mr[x - ix0] >= 128 && (!cr || cr[x])) row[x] = Rop2(rop, pen, row[x] & 0xFFFFFF);
    }
    draw::cairo_surface_mark_dirty(surface_);
    draw::cairo_surface_destroy(mask);
}

bool GdiContext::SetSourceForBrush(const Brush& brush) {
    switch (brush.style) {
        case kBsNull: return false;
        case kBsHatched: {
            cairo_surface_t* s = draw::cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
            draw::cairo_surface_flush(s);
            uint8_t* d = draw::cairo_image_surface_get_data(s);
            const int stride = draw::cairo_image_surface_get_stride(s);
            const bool opaque = state_.bkMode == kBkOpaque;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x) {
                    uint32_t v = 0;
                    if (HatchPixel(brush.hatch, x, y))
                        v = 0xFF000000 | ToPixel(brush.color);
                    else if (opaque)
                        v = 0xFF000000 | ToPixel(state_.bkColor);
                    *reinterpret_cast<uint32_t*>(d + y * stride + 4 * x) = v;
                }
            draw::cairo_surface_mark_dirty(s);
            cairo_pattern_t* p = draw::cairo_pattern_create_for_surface(s);
            draw::cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
            draw::cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
            draw::cairo_set_source(cr_, p);
            draw::cairo_pattern_destroy(p);
            draw::cairo_surface_destroy(s);
            return true;
        }
        case kBsPattern: case kBsDibPattern: case kBsDibPatternPt: {
            const Dib* dib = brush.pattern.get();
            if (!dib || dib->width <= 0 || dib->height <= 0) {
                SetRgb(cr_, brush.color);
                return true;
            }
            cairo_surface_t* s = draw::cairo_image_surface_create(CAIRO_FORMAT_RGB24, dib->width, dib->height);
            draw::cairo_surface_flush(s);
            uint8_t* d = draw::cairo_image_surface_get_data(s);
            const int stride = draw::cairo_image_surface_get_stride(s);
            for (int y = 0; y < dib->height; ++y)
                for (int x = 0; x < dib->width; ++x) {
                    const size_t i = size_t(y) * dib->width + x;
                    uint32_t v = dib->pixels[i];
                    // A monochrome pattern takes the text and background colours.
                    if (dib->mono) v = ToPixel(dib->monoBits[i] ? state_.bkColor : state_.textColor);
                    *reinterpret_cast<uint32_t*>(d + y * stride + 4 * x) = v & 0xFFFFFF;
                }
            draw::cairo_surface_mark_dirty(s);
            cairo_pattern_t* p = draw::cairo_pattern_create_for_surface(s);
            draw::cairo_pattern_set_extend(p, CAIRO_EXTEND_REPEAT);
            draw::cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
            cairo_matrix_t m;
            draw::cairo_matrix_init_translate(&m, -state_.brushOrgX, -state_.brushOrgY);
            draw::cairo_pattern_set_matrix(p, &m);
            draw::cairo_set_source(cr_, p);
            draw::cairo_pattern_destroy(p);
            draw::cairo_surface_destroy(s);
            return true;
        }
        default:
            SetRgb(cr_, brush.color);
            return true;
    }
}

void GdiContext::FillOps(const std::vector<PathOp>& ops, const Brush& brush, bool evenOdd) {
    if (brush.style == kBsNull || ops.empty()) return;
    ApplyClip();
    SetCairoPath(ops);
    draw::cairo_set_fill_rule(cr_, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    if (brush.style == kBsSolid) {
        PaintWithRop(brush.color, true);
        return;
    }
    if (SetSourceForBrush(brush)) draw::cairo_fill(cr_);
    draw::cairo_new_path(cr_);
}

// The pen's width on the device, as the system computes it: the logical
// points (0, 0) and (width, 0) through the transform, each rounded to a
// pixel, and the distance between them without its fraction; at least one
// pixel. A width of 0 and a cosmetic pen are one pixel.
int GdiContext::PenDeviceWidth(const Pen& pen) const {
    if (pen.cosmetic || pen.width == 0) return 1;
    const Point a = full_.Apply({0, 0}), b = full_.Apply({pen.width, 0});
    const double w = std::hypot(std::floor(b.x + 0.5) - std::floor(a.x + 0.5), std::floor(b.y + 0.5) - std::floor(a.y + 0.5));
    if (!std::isfinite(w)) return 1;
    return int(std::max(1.0, std::min(16384.0, std::trunc(w))));
}

bool GdiContext::PenIsCosmetic(const Pen& pen) const { return PenDeviceWidth(pen) <= 1; }

namespace {

// Cosmetic dash patterns in pixels, and the geometric ones in pen widths.
const std::vector<double>& DashPattern(uint32_t style, bool geometric) {
    static const std::vector<double> none, dash{18, 6}, dot{3, 3}, dashDot{9, 6, 3, 6}, dashDotDot{9, 3, 3, 3, 3, 3},
        alternate{1, 1}, gDash{3, 1}, gDot{1, 1}, gDashDot{3, 1, 1, 1}, gDashDotDot{3, 1, 1, 1, 1, 1};
    switch (style & kPsStyleMask) {
        case kPsDash: return geometric ? gDash : dash;
        case kPsDot: return geometric ? gDot : dot;
        case kPsDashDot: return geometric ? gDashDot : dashDot;
        case kPsDashDotDot: return geometric ? gDashDotDot : dashDotDot;
        case kPsAlternate: return alternate;
        default: return none;
    }
}

// The pixels a cosmetic line meets: runs along rows while they are few, an
// A8 mask over the picture once they are many. However many segments cross,
// the memory stays bounded by the picture, and a pixel met twice is drawn
// once.
class Coverage {
public:
    struct Span {
        int32_t y, x0, x1;  // x1 exclusive
    };
    Coverage(int32_t width, int32_t height) : width_(width), height_(height) {}
    ~Coverage() {
        if (surface_) draw::cairo_surface_destroy(surface_);
    }
    Coverage(const Coverage&) = delete;
    Coverage& operator=(const Coverage&) = delete;
    void Set(int32_t x, int32_t y) {
        if (x < -1 || y < -1 || x > width_ + 2 || y > height_ + 2) return;
        if (surface_) return Mark(x, y);
        if (!spans_.empty() && spans_.back().y == y && spans_.back().x1 == x) {
            ++spans_.back().x1;
            return;
        }
        if (spans_.size() < kMaxSpans) return spans_.push_back({y, x, x + 1});
        surface_ = draw::cairo_image_surface_create(CAIRO_FORMAT_A8, width_, height_);
        draw::cairo_surface_flush(surface_);
        data_ = draw::cairo_image_surface_get_data(surface_);
        stride_ = draw::cairo_image_surface_get_stride(surface_);
        for (const Span& s : spans_)
            for (int32_t k = s.x0; k < s.x1; ++k) Mark(k, s.y);
        spans_.clear();
        spans_.shrink_to_fit();
        Mark(x, y);
    }
    // The runs, while there is no mask.
    const std::vector<Span>& Spans() const { return spans_; }
    // The mask, ready to paint through; null while the runs hold the pixels.
    cairo_surface_t* Mask() {
        if (!surface_ || !data_) return nullptr;
        draw::cairo_surface_mark_dirty(surface_);
        return surface_;
    }

private:
    static constexpr size_t kMaxSpans = 1 << 16;
    void Mark(int32_t x, int32_t y) {
        if (data_ && x >= 0 && y >= 0 && x < width_ && y < height_) data_[size_t(y) * size_t(stride_) + size_t(x)] = 0xFF;
    }
    int32_t width_, height_;
    std::vector<Span> spans_;
    cairo_surface_t* surface_ = nullptr;
    uint8_t* data_ = nullptr;
    int stride_ = 0;
};

}  // namespace

// One-pixel lines: the path flattened, each segment walked with Bresenham's
// algorithm from its first point up to, not including, its last; the pixels
// become rectangles that cairo fills under the clip.
void GdiContext::CosmeticStroke(const std::vector<PathOp>& ops, const Pen& pen) {
    SetCairoPath(ops);
    cairo_path_t* flat = draw::cairo_copy_path_flat(cr_);
    draw::cairo_new_path(cr_);
    std::vector<double> pattern = pen.userStyle.empty() ? DashPattern(pen.style, false) : pen.userStyle;
    double total = 0;
    for (double d : pattern) total += d;
    if (total <= 0) pattern.clear();
    const bool opaqueGaps = !pattern.empty() && state_.bkMode == kBkOpaque;
    // The pixels met, in the line's colour and (dashes over an opaque
    // background) in the background's.
    Coverage on(width_, height_), off(width_, height_);
    auto plot = [&](int32_t x, int32_t y, bool dashOn) { (dashOn ? on : off).Set(x, y); };
    double phase = std::fmod(dashOffset_, total > 0 ? total : 1);
    auto dashState = [&](double at) {
        if (pattern.empty()) return true;
        double t = std::fmod(at, total);
        for (size_t i = 0; i < pattern.size(); ++i) {
            if (t < pattern[i]) return i % 2 == 0;
            t -= pattern[i];
        }
        return true;
    };
    auto segment = [&](double fx0, double fy0, double fx1, double fy1) {
        // Clip the segment to a margin around the surface first, so that
        // far-away coordinates cost nothing.
        const double minX = -2, minY = -2, maxX = width_ + 2, maxY = height_ + 2;
        double t0 = 0, t1 = 1;
        const double dx = fx1 - fx0, dy = fy1 - fy0;
        auto clipT = [&](double p, double q) {
            if (p == 0) return q >= 0;
            const double r = q / p;
            if (p < 0) { if (r > t1) return false; if (r > t0) t0 = r; }
            else { if (r < t0) return false; if (r < t1) t1 = r; }
            return true;
        };
        const double len = std::max(std::fabs(dx), std::fabs(dy));
        if (!(clipT(-dx, fx0 - minX) && clipT(dx, maxX - fx0) && clipT(-dy, fy0 - minY) && clipT(dy, maxY - fy0))) {
            phase += len;
            return;
        }
        const bool clippedEnd = t1 < 1;
        int32_t x0 = int32_t(std::lround(fx0 + t0 * dx)), y0 = int32_t(std::lround(fy0 + t0 * dy));
        const int32_t x1 = int32_t(std::lround(fx0 + t1 * dx)), y1 = int32_t(std::lround(fy0 + t1 * dy));
        double at = phase + t0 * len;
        const int32_t adx = std::abs(x1 - x0), ady = -std::abs(y1 - y0);
        const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int32_t err = adx + ady;
        int32_t guard = adx - ady + 2;
        while (guard-- > 0) {
            if (x0 == x1 && y0 == y1) {
                if (clippedEnd) plot(x0, y0, dashState(at));
                break;
            }
            const bool isOn = dashState(at);
            if (isOn || opaqueGaps) plot(x0, y0, isOn);
            at += 1;
            const int32_t e2 = 2 * err;
            if (e2 >= ady) { err += ady; x0 += sx; }
            if (e2 <= adx) { err += adx; y0 += sy; }
        }
        phase += len;
    };
    double cx = 0, cy = 0, sx = 0, sy = 0;
    for (int i = 0; i < flat->num_data; i += flat->data[i].header.length) {
        const cairo_path_data_t* d = &flat->data[i];
        switch (d->header.type) {
            case CAIRO_PATH_MOVE_TO:
                cx = sx = d[1].point.x, cy = sy = d[1].point.y;
                break;
            case CAIRO_PATH_LINE_TO:
                segment(cx, cy, d[1].point.x, d[1].point.y);
                cx = d[1].point.x, cy = d[1].point.y;
                break;
            case CAIRO_PATH_CLOSE_PATH:
                segment(cx, cy, sx, sy);
                cx = sx, cy = sy;
                break;
            default: break;
        }
    }
    draw::cairo_path_destroy(flat);
    dashOffset_ = phase;
    ApplyClip();
    auto paint = [&](Coverage& pixels, uint32_t color) {
        draw::cairo_new_path(cr_);
        if (cairo_surface_t* mask = pixels.Mask()) return PaintWithRop(color, false, mask);
        if (pixels.Spans().empty()) return;
        for (const Coverage::Span& s : pixels.Spans()) draw::cairo_rectangle(cr_, s.x0, s.y, s.x1 - s.x0, 1);
        draw::cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
        PaintWithRop(color, true);
    };
    paint(off, state_.bkColor);
    paint(on, pen.color);
}

void GdiContext::StrokeOps(const std::vector<PathOp>& ops, const Pen& pen) {
    if ((pen.style & kPsStyleMask) == kPsNull || ops.empty()) return;
    if (PenIsCosmetic(pen)) return CosmeticStroke(ops, pen);
    ApplyClip();
    // Wide pens are centred on the pixels their points name.
    std::vector<PathOp> shifted = ops;
    for (PathOp& op : shifted)
        for (Point& p : op.p) p.x += 0.5, p.y += 0.5;
    SetCairoPath(shifted);
    draw::cairo_save(cr_);
    const double width = PenDeviceWidth(pen);
    draw::cairo_set_line_width(cr_, width);
    switch (pen.style & kPsEndcapMask) {
        case kPsEndcapSquare: draw::cairo_set_line_cap(cr_, CAIRO_LINE_CAP_SQUARE); break;
        case kPsEndcapFlat: draw::cairo_set_line_cap(cr_, CAIRO_LINE_CAP_BUTT); break;
        default: draw::cairo_set_line_cap(cr_, CAIRO_LINE_CAP_ROUND); break;
    }
    switch (pen.style & kPsJoinMask) {
        case kPsJoinBevel: draw::cairo_set_line_join(cr_, CAIRO_LINE_JOIN_BEVEL); break;
        case kPsJoinMiter:
            draw::cairo_set_line_join(cr_, CAIRO_LINE_JOIN_MITER);
            draw::cairo_set_miter_limit(cr_, std::max(1.0, std::min(state_.miterLimit, 2 * kMiterReach / width)));
            break;
        default: draw::cairo_set_line_join(cr_, CAIRO_LINE_JOIN_ROUND); break;
    }
    // Dashes: the pattern of an extended geometric pen, in pen widths; a
    // simple pen wider than a pixel draws solid.
    std::vector<double> dashes;
    if (pen.geometricForm) {
        if (!pen.userStyle.empty()) {
            dashes = pen.userStyle;
            const Point v = full_.ApplyVector({1, 0});
            for (double& d : dashes) d *= std::hypot(v.x, v.y);
        } else {
            dashes = DashPattern(pen.style, true);
            for (double& d : dashes) d *= width;
        }
    }
    double dashTotal = 0;
    for (double d : dashes) dashTotal += d;
    if (dashTotal > 0 && dashes.size() <= 64) draw::cairo_set_dash(cr_, dashes.data(), int(dashes.size()), 0);
    cairo_path_t* path = draw::cairo_copy_path(cr_);
    draw::cairo_new_path(cr_);
    draw::cairo_append_path(cr_, path);
    draw::cairo_path_destroy(path);
    // Wide pens under a raster operation other than black, white or the
    // pen's own colour are drawn in the pen's colour (rare in files).
    const uint32_t rop = state_.rop2 & 0xFF;
    if (rop != 11) {
        SetRgb(cr_, rop == 1 ? 0 : rop == 16 ? 0xFFFFFF : pen.color);
        draw::cairo_stroke(cr_);
    }
    draw::cairo_new_path(cr_);
    draw::cairo_restore(cr_);
}

void GdiContext::Draw(const std::vector<PathOp>& ops, unsigned what, bool closedShape) {
    if (inPath_) {
        path_.insert(path_.end(), ops.begin(), ops.end());
        return;
    }
    if ((what & kFill) && closedShape) FillOps(ops, CurrentBrush(), state_.fillMode == 1);
    if (what & kStroke) StrokeOps(ops, CurrentPen());
}

void GdiContext::MoveTo(Point p) {
    state_.position = p;
    if (inPath_) AddMove(path_, p);
}

void GdiContext::LineTo(Point p) {
    std::vector<PathOp> ops;
    if (inPath_) {
        if (path_.empty() || path_.back().kind == PathOp::Close) AddMove(path_, state_.position);
        AddLine(path_, p);
    } else {
        AddMove(ops, state_.position);
        AddLine(ops, p);
        StrokeOps(ops, CurrentPen());
    }
    state_.position = p;
}

void GdiContext::Polyline(const std::vector<Point>& pts) {
    if (pts.size() < 2) return;
    std::vector<PathOp> ops;
    AddMove(ops, pts[0]);
    for (size_t i = 1; i < pts.size(); ++i) AddLine(ops, pts[i]);
    Draw(ops, kStroke, false);
}

void GdiContext::PolylineTo(const std::vector<Point>& pts) {
    if (pts.empty()) return;
    if (inPath_) {
        if (path_.empty() || path_.back().kind == PathOp::Close) AddMove(path_, state_.position);
        for (const Point& p : pts) AddLine(path_, p);
    } else {
        std::vector<PathOp> ops;
        AddMove(ops, state_.position);
        for (const Point& p : pts) AddLine(ops, p);
        StrokeOps(ops, CurrentPen());
    }
    state_.position = pts.back();
}

void GdiContext::PolyBezier(const std::vector<Point>& pts) {
    if (pts.size() < 4) return;
    std::vector<PathOp> ops;
    AddMove(ops, pts[0]);
    for (size_t i = 1; i + 2 < pts.size(); i += 3) AddCurve(ops, pts[i], pts[i + 1], pts[i + 2]);
    Draw(ops, kStroke, false);
}

void GdiContext::PolyBezierTo(const std::vector<Point>& pts) {
    if (pts.size() < 3) return;
    std::vector<PathOp> ops;
    std::vector<PathOp>& to = inPath_ ? path_ : ops;
    if (!inPath_ || path_.empty() || path_.back().kind == PathOp::Close) AddMove(to, state_.position);
    size_t i = 0;
    for (; i + 2 < pts.size(); i += 3) AddCurve(to, pts[i], pts[i + 1], pts[i + 2]);
    if (!inPath_) StrokeOps(ops, CurrentPen());
    state_.position = pts[i - 1];
}

void GdiContext::PolyDraw(const std::vector<Point>& pts, const std::vector<uint8_t>& types) {
    // PT_CLOSEFIGURE 1, PT_LINETO 2, PT_BEZIERTO 4, PT_MOVETO 6
    std::vector<PathOp> ops;
    std::vector<PathOp>& to = inPath_ ? path_ : ops;
    if (to.empty() || to.back().kind == PathOp::Close) AddMove(to, state_.position);
    for (size_t i = 0; i < pts.size() && i < types.size(); ++i) {
        const uint8_t t = types[i] & 6;
        if (t == 6) {
            AddMove(to, pts[i]);
        } else if (t == 2) {
            AddLine(to, pts[i]);
        } else if (t == 4 && i + 2 < pts.size()) {
            AddCurve(to, pts[i], pts[i + 1], pts[i + 2]);
            i += 2;
        }
        if (i < types.size() && (types[i] & 1)) AddClose(to);
        state_.position = pts[std::min(i, pts.size() - 1)];
    }
    if (!inPath_) StrokeOps(ops, CurrentPen());
}

std::vector<GdiContext::PathOp> GdiContext::Figures(const std::vector<Point>& pts, const std::vector<uint32_t>& counts,
                                                   bool closed) {
    std::vector<PathOp> ops;
    size_t at = 0;
    for (uint32_t n : counts) {
        if (n > pts.size() - at) break;
        if (n >= 2) {
            AddMove(ops, pts[at]);
            for (size_t i = 1; i < n; ++i) AddLine(ops, pts[at + i]);
            if (closed) AddClose(ops);
        }
        at += n;
    }
    return ops;
}

void GdiContext::PolyPolygon(const std::vector<Point>& pts, const std::vector<uint32_t>& counts) {
    Draw(Figures(pts, counts, true), kFill | kStroke, true);
}

void GdiContext::PolyPolyline(const std::vector<Point>& pts, const std::vector<uint32_t>& counts) {
    Draw(Figures(pts, counts, false), kStroke, false);
}


// Rectangle, as the system plays it from a metafile: with a pen, the
// outline runs through the pixels of both corners (right and bottom edges
// included) and the brush fills inside; without a pen, the brush fills from
// the left-top corner up to, not including, the right-bottom one. In a path,
// or under a turning transform, it is the polygon of its corners.
void GdiContext::Rectangle(double l, double t, double r, double b) {
    if (inPath_ || !AxisAligned(full_)) {
        std::vector<PathOp> ops;
        AddRectangle(ops, l, t, r, b);
        return Draw(ops, kFill | kStroke, true);
    }
    Point a = ToDevice({l, t}), c = ToDevice({r, b});
    double x0 = std::lround(Clamp(std::min(a.x, c.x))), x1 = std::lround(Clamp(std::max(a.x, c.x)));
    double y0 = std::lround(Clamp(std::min(a.y, c.y))), y1 = std::lround(Clamp(std::max(a.y, c.y)));
    const Pen& pen = CurrentPen();
    const bool noPen = (pen.style & kPsStyleMask) == kPsNull;
    if (noPen && (x1 <= x0 || y1 <= y0)) return;
    if ((pen.style & kPsStyleMask) == kPsInsideFrame && !PenIsCosmetic(pen)) {
        const double w = PenDeviceWidth(pen);
        x0 += std::floor(w / 2), y0 += std::floor(w / 2);
        x1 -= std::floor((w - 1) / 2), y1 -= std::floor((w - 1) / 2);
        if (x1 < x0 || y1 < y0) return;
    }
    const double fx1 = noPen ? x1 : x1 + 1, fy1 = noPen ? y1 : y1 + 1;
    std::vector<PathOp> fill{{PathOp::Move, {{x0, y0}, {}, {}}},
                             {PathOp::Line, {{fx1, y0}, {}, {}}},
                             {PathOp::Line, {{fx1, fy1}, {}, {}}},
                             {PathOp::Line, {{x0, fy1}, {}, {}}},
                             {PathOp::Close, {}}};
    FillOps(fill, CurrentBrush(), false);
    if (noPen) return;
    std::vector<PathOp> outline{{PathOp::Move, {{x0, y0}, {}, {}}},
                                {PathOp::Line, {{x1, y0}, {}, {}}},
                                {PathOp::Line, {{x1, y1}, {}, {}}},
                                {PathOp::Line, {{x0, y1}, {}, {}}},
                                {PathOp::Close, {}}};
    // The outline is already in device pixels; the pen's width still comes
    // from the transform.
    StrokeOps(outline, pen);
}

void GdiContext::RoundRect(double l, double t, double r, double b, double w, double h) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    double rx = std::min(std::fabs(w) / 2, (r - l) / 2), ry = std::min(std::fabs(h) / 2, (b - t) / 2);
    if (rx <= 0 || ry <= 0) return Rectangle(l, t, r, b);
    std::vector<PathOp> ops;
    AddEllipseArc(ops, r - rx, t + ry, rx, ry, 0, kPi / 2, false);
    AddEllipseArc(ops, l + rx, t + ry, rx, ry, kPi / 2, kPi, true);
    AddEllipseArc(ops, l + rx, b - ry, rx, ry, kPi, 3 * kPi / 2, true);
    AddEllipseArc(ops, r - rx, b - ry, rx, ry, 3 * kPi / 2, 2 * kPi, true);
    AddClose(ops);
    Draw(ops, kFill | kStroke, true);
}

void GdiContext::Ellipse(double l, double t, double r, double b) {
    std::vector<PathOp> ops;
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = std::fabs(r - l) / 2, ry = std::fabs(b - t) / 2;
    if (rx <= 0 || ry <= 0) return;
    AddEllipseArc(ops, cx, cy, rx, ry, 0, 2 * kPi, false);
    AddClose(ops);
    Draw(ops, kFill | kStroke, true);
}

// Arc, Chord, Pie and ArcTo: the ellipse inscribed in the box, from the
// angle of the start point to that of the end point, counter-clockwise
// unless the arc direction is clockwise. Angles are taken as the screen
// shows them: logical y downwards, so "counter-clockwise" is the visual
// sense for a map mode with y down.
void GdiContext::Arc(ArcKind kind, double l, double t, double r, double b, Point start, Point end) {
    if (l > r) std::swap(l, r);
    if (t > b) std::swap(t, b);
    const double cx = (l + r) / 2, cy = (t + b) / 2, rx = (r - l) / 2, ry = (b - t) / 2;
    if (rx <= 0 || ry <= 0) return;
    double a0 = std::atan2(-(start.y - cy) * rx, (start.x - cx) * ry);
    double a1 = std::atan2(-(end.y - cy) * rx, (end.x - cx) * ry);
    // The device's y sense decides which way is counter-clockwise on screen.
    const bool flipped = full_.Determinant() < 0;
    bool clockwise = state_.arcClockwise;
    if (flipped) clockwise = !clockwise;
    if (!clockwise) {
        while (a1 <= a0) a1 += 2 * kPi;
    } else {
        while (a1 >= a0) a1 -= 2 * kPi;
    }
    std::vector<PathOp> ops;
    if (kind == ArcKind::ArcTo) {
        std::vector<PathOp>& to = inPath_ ? path_ : ops;
        if (to.empty() || to.back().kind == PathOp::Close || !inPath_) AddMove(to, state_.position);
        AddEllipseArc(to, cx, cy, rx, ry, a0, a1, true);
        state_.position = {cx + rx * std::cos(a1), cy - ry * std::sin(a1)};
        if (!inPath_) StrokeOps(ops, CurrentPen());
        return;
    }
    if (kind == ArcKind::Pie) {
        AddMove(ops, {cx, cy});
        AddEllipseArc(ops, cx, cy, rx, ry, a0, a1, true);
    } else {
        AddEllipseArc(ops, cx, cy, rx, ry, a0, a1, false);
    }
    if (kind != ArcKind::Arc) AddClose(ops);
    Draw(ops, kind == ArcKind::Arc ? kStroke : kFill | kStroke, kind != ArcKind::Arc);
}

void GdiContext::AngleArc(Point center, double radius, double startDeg, double sweepDeg) {
    if (!std::isfinite(startDeg) || !std::isfinite(sweepDeg)) return;
    sweepDeg = std::max(-3600.0, std::min(3600.0, sweepDeg));
    const double a0 = startDeg * kPi / 180, a1 = (startDeg + sweepDeg) * kPi / 180;
    std::vector<PathOp> ops;
    std::vector<PathOp>& to = inPath_ ? path_ : ops;
    if (to.empty() || to.back().kind == PathOp::Close || !inPath_) AddMove(to, state_.position);
    AddEllipseArc(to, center.x, center.y, std::fabs(radius), std::fabs(radius), a0, a1, true);
    state_.position = {center.x + std::fabs(radius) * std::cos(a1), center.y - std::fabs(radius) * std::sin(a1)};
    if (!inPath_) StrokeOps(ops, CurrentPen());
}

void GdiContext::SetPixel(Point p, uint32_t color) {
    const Point d = ToDevice(p);
    if (!(std::fabs(d.x) < kCoordLimit && std::fabs(d.y) < kCoordLimit)) return;
    const double x = std::floor(d.x + 0.5), y = std::floor(d.y + 0.5);
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    ApplyClip();
    draw::cairo_new_path(cr_);
    draw::cairo_rectangle(cr_, x, y, 1, 1);
    SetRgb(cr_, color);
    draw::cairo_fill(cr_);
}

}  // namespace detail
}  // namespace px
