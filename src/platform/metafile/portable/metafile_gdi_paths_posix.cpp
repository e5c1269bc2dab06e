// The portable drawing context's paths and clipping: the path brackets,
// flattening and widening, clip rectangles, paths and regions.
#include "metafile/portable/metafile_gdi_posix.h"

#include <algorithm>
#include <cmath>

#include "metafile/portable/metafile_gdi_support_posix.h"

namespace px {
namespace detail {

using namespace gdi;  // NOLINT(google-build-using-namespace)

// ---- Paths ---------------------------------------------------------------

void GdiContext::BeginPath() {
    inPath_ = true;
    path_.clear();
}

void GdiContext::CloseFigure() {
    if (inPath_) AddClose(path_);
}

void GdiContext::FillPath() {
    if (inPath_) return;
    std::vector<PathOp> ops;
    ops.swap(path_);
    // Filling closes every open figure.
    FillOps(ops, CurrentBrush(), state_.fillMode == 1);
}

void GdiContext::StrokePath() {
    if (inPath_) return;
    std::vector<PathOp> ops;
    ops.swap(path_);
    StrokeOps(ops, CurrentPen());
}

void GdiContext::StrokeAndFillPath() {
    if (inPath_) return;
    std::vector<PathOp> ops;
    ops.swap(path_);
    FillOps(ops, CurrentBrush(), state_.fillMode == 1);
    StrokeOps(ops, CurrentPen());
}

// The pixels a path covers, as a region of rows of runs.
cairo_region_t* GdiContext::PathToRegion(const std::vector<PathOp>& ops, bool evenOdd) {
    cairo_region_t* rgn = draw::cairo_region_create();
    if (ops.empty() || width_ <= 0 || height_ <= 0) return rgn;
    cairo_surface_t* mask = draw::cairo_image_surface_create(CAIRO_FORMAT_A8, width_, height_);
    cairo_t* m = draw::cairo_create(mask);
    draw::cairo_set_antialias(m, CAIRO_ANTIALIAS_NONE);
    SetCairoPath(ops);
    cairo_path_t* path = draw::cairo_copy_path(cr_);
    draw::cairo_new_path(cr_);
    draw::cairo_append_path(m, path);
    draw::cairo_path_destroy(path);
    draw::cairo_set_fill_rule(m, evenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    draw::cairo_fill(m);
    draw::cairo_destroy(m);
    draw::cairo_surface_flush(mask);
    const uint8_t* d = draw::cairo_image_surface_get_data(mask);
    const int stride = draw::cairo_image_surface_get_stride(mask);
    std::vector<cairo_rectangle_int_t> rects;
    for (int y = 0; y < height_; ++y) {
        const uint8_t* row = d + size_t(y) * stride;
        for (int x = 0; x < width_;) {
            if (row[x] < 128) { ++x; continue; }
            int e = x;
            while (e < width_ && row[e] >= 128) ++e;
            rects.push_back({x, y, e - x, 1});
            x = e;
        }
    }
    draw::cairo_surface_destroy(mask);
    draw::cairo_region_destroy(rgn);
    return draw::cairo_region_create_rectangles(rects.data(), int(rects.size()));
}

void GdiContext::CombineClip(cairo_region_t* rgn, uint32_t mode) {
    State& s = state_;
    cairo_rectangle_int_t all{0, 0, width_, height_};
    cairo_region_t* current = s.hasClip && s.clip ? draw::cairo_region_copy(s.clip.get()) : draw::cairo_region_create_rectangle(&all);
    switch (mode) {
        case kRgnAnd: draw::cairo_region_intersect(current, rgn); break;
        case kRgnOr: draw::cairo_region_union(current, rgn); break;
        case kRgnXor: draw::cairo_region_xor(current, rgn); break;
        case kRgnDiff: draw::cairo_region_subtract(current, rgn); break;
        case kRgnCopy: draw::cairo_region_destroy(current); current = draw::cairo_region_copy(rgn); break;
        default: break;
    }
    draw::cairo_region_intersect_rectangle(current, &all);
    s.clip = Share(current);
    s.hasClip = true;
    ++clipVersion_;
}

void GdiContext::SelectClipPath(uint32_t mode) {
    if (inPath_) return;
    std::vector<PathOp> ops;
    ops.swap(path_);
    cairo_region_t* rgn = PathToRegion(ops, state_.fillMode == 1);
    CombineClip(rgn, mode);
    draw::cairo_region_destroy(rgn);
}

namespace {
cairo_rectangle_int_t DeviceRect(const XForm& m, double l, double t, double r, double b, int32_t w, int32_t h) {
    const Point a = m.Apply({l, t}), c = m.Apply({r, b});
    auto conv = [](double v, int32_t limit) {
        v = std::floor(v + 0.5);
        return int32_t(std::max(-1.0, std::min(double(limit) + 1, v)));
    };
    int32_t x0 = conv(std::min(a.x, c.x), w), x1 = conv(std::max(a.x, c.x), w);
    int32_t y0 = conv(std::min(a.y, c.y), h), y1 = conv(std::max(a.y, c.y), h);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}
}  // namespace

// A clip rectangle under a turning transform is the turned rectangle's
// pixels; otherwise its device rectangle.
void GdiContext::ClipRect(double l, double t, double r, double b, uint32_t mode) {
    cairo_region_t* rgn;
    if (AxisAligned(full_)) {
        const cairo_rectangle_int_t rc = DeviceRect(full_, l, t, r, b, width_, height_);
        rgn = draw::cairo_region_create_rectangle(&rc);
    } else {
        std::vector<PathOp> ops;
        AddRectangle(ops, l, t, r, b);
        rgn = PathToRegion(ops, false);
    }
    CombineClip(rgn, mode);
    draw::cairo_region_destroy(rgn);
}

void GdiContext::IntersectClipRect(double l, double t, double r, double b) { ClipRect(l, t, r, b, kRgnAnd); }
void GdiContext::ExcludeClipRect(double l, double t, double r, double b) { ClipRect(l, t, r, b, kRgnDiff); }

void GdiContext::OffsetClip(double dx, double dy) {
    if (!state_.hasClip || !state_.clip) return;
    const Point o = full_.ApplyVector({dx, dy});
    cairo_region_t* copy = draw::cairo_region_copy(state_.clip.get());
    draw::cairo_region_translate(copy, int(std::lround(Clamp(o.x))), int(std::lround(Clamp(o.y))));
    cairo_rectangle_int_t all{0, 0, width_, height_};
    draw::cairo_region_intersect_rectangle(copy, &all);
    state_.clip = Share(copy);
    ++clipVersion_;
}

namespace {
cairo_region_t* RegionOf(const std::vector<PixelRect>& rects, int32_t w, int32_t h) {
    std::vector<cairo_rectangle_int_t> rs;
    rs.reserve(rects.size());
    for (const PixelRect& r : rects) {
        const int32_t l = std::max(-1, std::min(w + 1, r.left)), t = std::max(-1, std::min(h + 1, r.top));
        const int32_t rr = std::max(-1, std::min(w + 1, r.right)), b = std::max(-1, std::min(h + 1, r.bottom));
        if (rr > l && b > t) rs.push_back({l, t, rr - l, b - t});
    }
    return draw::cairo_region_create_rectangles(rs.data(), int(rs.size()));
}
}  // namespace

void GdiContext::SelectClipRegion(const std::vector<PixelRect>& rects, uint32_t mode, bool reset) {
    if (reset) {
        if (mode == kRgnCopy) {
            state_.hasClip = false;
            state_.clip.reset();
            ++clipVersion_;
        }
        return;
    }
    cairo_region_t* rgn = RegionOf(rects, width_, height_);
    CombineClip(rgn, mode);
    draw::cairo_region_destroy(rgn);
}

void GdiContext::FillRegion(const std::vector<PixelRect>& rects, const Brush& brush) {
    std::vector<PathOp> ops;
    for (const PixelRect& r : rects) {
        const double l = Clamp(r.left), t = Clamp(r.top), rr = Clamp(r.right), b = Clamp(r.bottom);
        ops.push_back({PathOp::Move, {{l, t}, {}, {}}});
        ops.push_back({PathOp::Line, {{rr, t}, {}, {}}});
        ops.push_back({PathOp::Line, {{rr, b}, {}, {}}});
        ops.push_back({PathOp::Line, {{l, b}, {}, {}}});
        ops.push_back({PathOp::Close, {}});
    }
    FillOps(ops, brush, false);
}

void GdiContext::FillPolygonWith(const std::vector<Point>& pts, const Brush& brush) {
    if (pts.size() < 3 || inPath_) return;
    std::vector<PathOp> ops;
    AddMove(ops, pts[0]);
    for (size_t i = 1; i < pts.size(); ++i) AddLine(ops, pts[i]);
    AddClose(ops);
    FillOps(ops, brush, false);
}

void GdiContext::InvertRegion(const std::vector<PixelRect>& rects) {
    const uint32_t keep = state_.rop2;
    state_.rop2 = 6;  // R2_NOT
    Brush b;
    FillRegion(rects, b);
    state_.rop2 = keep;
}

}  // namespace detail
}  // namespace px
