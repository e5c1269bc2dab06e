// The work count of a metafile: a walk over its records that keeps only what
// the cost of drawing depends on (the page mapping, saved and restored, the
// pens' widths, the path's extent) and charges each record what it draws.
//
//   a fill      the box of its points on the picture, clipped to it
//   a stroke    each segment's length on the picture (at most the picture's
//               perimeter) times the pen's width there
//   a bitmap    its box on the picture, and its own pixels
//   a region    its box on the picture; a clip region also its rectangles
#include "metafile/metafile_work.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "formats/decoder_limits.h"
#include "metafile/emf_records.h"
#include "metafile/metafile.h"
#include "rtl/failure.h"
#include "rtl/text.h"

namespace px {
namespace detail {

namespace {

[[noreturn]] void TooMuch(const char* what) {
    throw WorkRefused(Cp1251("Метафайл требует слишком много работы: ") + Cp1251(what));
}

class Counter {
public:
    Counter(const XForm& playback, const ReferenceDevice& device, int32_t width, int32_t height)
        : mapping_(playback, device), width_(width), height_(height),
          area_(std::max(1.0, double(width) * double(height))) {
        Update();
    }
    PageState& Page() { return page_; }
    const PageMapping& Mapping() const { return mapping_; }
    void Update() { full_ = mapping_.Full(page_); }
    void Save() {
        if (saved_.size() < kMaxSavedStates) saved_.push_back(page_);
    }
    void Restore(int64_t relative) {
        const int64_t levels = int64_t(saved_.size());
        const int64_t target = relative < 0 ? levels + relative : relative - 1;
        if (target < 0 || target >= levels) return;
        page_ = saved_[size_t(target)];
        saved_.resize(size_t(target));
        Update();
    }
    void SetPen(double width) { pen_ = width; }

    void Record() {
        if (++work_.records > kMetafileBudget.records) TooMuch("записей больше 250 000");
    }
    void Points(uint64_t n) {
        work_.points += n;
        if (work_.points > kMetafileBudget.points) TooMuch("точек и знаков больше 1 000 000");
    }
    // Refuses before n more points are read, so that the count's memory
    // stays bounded by the budget, not by a record.
    void WillRead(uint64_t n) {
        if (work_.points + n > kMetafileBudget.points) Points(n);
    }
    void Clips(uint64_t n) {
        work_.clipRects += n;
        if (work_.clipRects > kMetafileBudget.clipRects) TooMuch("операций и прямоугольников отсечения больше 10 000");
    }
    void Pixels(double n) {
        work_.coverings += n / area_;
        if (work_.coverings > kMetafileBudget.coverings) TooMuch("закрашиваемая площадь больше 400 площадей рисунка");
    }

    // An embedded bitmap's own pixels.
    void Bitmap(double pixels) { Pixels(pixels * area_ / std::max(area_, double(kMaxDibPixels))); }
    // The box of logical points on the picture, filled.
    void Fill(double l, double t, double r, double b) { FillDevice(full_, l, t, r, b); }
    void FillDevice(const XForm& m, double l, double t, double r, double b) {
        const Point c[4] = {m.Apply({l, t}), m.Apply({r, t}), m.Apply({l, b}), m.Apply({r, b})};
        double x0 = c[0].x, x1 = c[0].x, y0 = c[0].y, y1 = c[0].y;
        for (const Point& p : c) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
        if (!(x0 == x0 && y0 == y0 && x1 == x1 && y1 == y1)) return;
        x0 = std::max(x0, 0.0), y0 = std::max(y0, 0.0);
        x1 = std::min(x1, double(width_)), y1 = std::min(y1, double(height_));
        if (x1 < x0 || y1 < y0) return;
        Pixels((x1 - x0 + 1) * (y1 - y0 + 1));
    }
    // A logical segment stroked with the current pen.
    void Segment(Point a, Point b) {
        const Point p = full_.Apply(a), q = full_.Apply(b);
        double len = std::hypot(q.x - p.x, q.y - p.y);
        const double most = 2.0 * (double(width_) + height_);
        if (!(len <= most)) len = most;
        const Point w = full_.ApplyVector({pen_, 0});
        double wide = std::hypot(w.x, w.y);
        if (!(wide >= 1)) wide = 1;
        wide = std::min(wide, most);
        Pixels((len + 1) * wide);
    }
    // Points of a figure: counted, stroked (closed or not) and, for a
    // filled figure, their box filled.
    void Figure(const std::vector<Point>& pts, bool closed, bool filled) {
        Points(pts.size());
        if (pts.empty()) return;
        double x0 = pts[0].x, x1 = x0, y0 = pts[0].y, y1 = y0;
        for (size_t i = 0; i < pts.size(); ++i) {
            const Point& p = pts[i];
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
            if (i > 0) Segment(pts[i - 1], p);
        }
        if (closed && pts.size() > 1) Segment(pts.back(), pts.front());
        if (filled) {
            Fill(x0, y0, x1, y1);
            EdgeRows(pts);
        }
        if (inPath_) {
            pathBox_[0] = std::min(pathBox_[0], x0), pathBox_[1] = std::min(pathBox_[1], y0);
            pathBox_[2] = std::max(pathBox_[2], x1), pathBox_[3] = std::max(pathBox_[3], y1);
            pathPoints_ += pts.size();
        }
    }
    void MoveTo(Point p) { Points(1), at_ = p; }
    void LineTo(Point p) {
        Figure({at_, p}, false, false);
        at_ = p;
    }
    // The rows a filled figure's edges cross on the picture: a fill's cost
    // grows with them, whatever its area (many edges crossing one another
    // make a row of many runs). Bounded for each figure.
    void EdgeRows(const std::vector<Point>& pts) {
        double rows = 0;
        for (size_t i = 0; i < pts.size(); ++i) {
            double a = full_.Apply(pts[i]).y, b = full_.Apply(pts[(i + 1) % pts.size()]).y;
            if (!(a == a && b == b)) continue;
            if (a > b) std::swap(a, b);
            rows += std::max(0.0, std::min(b, double(height_)) - std::max(a, 0.0));
        }
        work_.edgeRows = std::max(work_.edgeRows, rows);
        if (rows > kMetafileBudget.edgeRows) TooMuch("рёбра закрашиваемой фигуры пересекают больше 300 000 строк рисунка");
    }
    // A shape in a box: its outline stroked and, when filled, its box filled.
    void Shape(double l, double t, double r, double b, bool filled) {
        Figure({{l, t}, {r, t}, {r, b}, {l, b}}, true, filled);
    }
    void BeginPath() {
        inPath_ = true;
        pathPoints_ = 0;
        pathBox_[0] = pathBox_[1] = HUGE_VAL, pathBox_[2] = pathBox_[3] = -HUGE_VAL;
    }
    void EndPath() { inPath_ = false; }
    // The path drawn: filled over its box, and its points walked again.
    void DrawPath() {
        Points(pathPoints_);
        if (pathBox_[0] <= pathBox_[2]) Fill(pathBox_[0], pathBox_[1], pathBox_[2], pathBox_[3]);
    }
    void ClipPath() { Clips(1 + pathPoints_); }
    const MetafileWork& Work() const { return work_; }

private:
    PageMapping mapping_;
    PageState page_;
    std::vector<PageState> saved_;
    XForm full_;
    int32_t width_, height_;
    double area_;
    double pen_ = 0;
    Point at_;
    bool inPath_ = false;
    uint64_t pathPoints_ = 0;
    double pathBox_[4] = {0, 0, 0, 0};
    MetafileWork work_;
};


// The points of a poly record, as many as the record holds.
std::vector<Point> EmfPoints(Counter& c, const RecordFields& r, uint64_t at, uint64_t count, bool small) {
    const uint64_t each = small ? 4 : 8;
    std::vector<Point> pts;
    if (at > r.size) return pts;
    count = std::min(count, (r.size - at) / each);
    c.WillRead(count);
    pts.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* q = r.p + at + i * each;
        pts.push_back(small ? Point{double(S16(q)), double(S16(q + 2))} : Point{double(S32(q)), double(S32(q + 4))});
    }
    return pts;
}

// The pixels of a DIB whose header is at off (0 when there is none).
double DibPixels(const RecordFields& r, uint64_t off, uint64_t cb) {
    if (cb < 12 || off > r.size || r.size - off < 12) return 0;
    const uint8_t* h = r.p + off;
    if (U32(h) == 12) return double(U16(h + 4)) * U16(h + 6);
    if (r.size - off < 16) return 0;
    return std::fabs(double(S32(h + 4))) * std::fabs(double(S32(h + 8)));
}


void EmfRegion(Counter& c, const RecordFields& r, uint64_t at, uint64_t cb, bool clip) {
    if (cb < 32 || at > r.size || r.size - at < cb) return;
    const uint64_t count = std::min<uint64_t>(U32(r.p + at + 8), (cb - 32) / 16);
    const uint8_t* b = r.p + at + 16;  // the region's bounds, in the reference device's pixels
    c.FillDevice(c.Mapping().Playback(), S32(b), S32(b + 4), S32(b + 8), S32(b + 12));
    if (clip) c.Clips(1 + count); else c.Points(count);
}

}  // namespace

bool EmfPlayback(const EmfHeader& h, int32_t width, int32_t height, XForm& out) {
    const double mmx = h.millimeters.cx, mmy = h.millimeters.cy;
    if (mmx <= 0 || mmy <= 0 || h.device.cx <= 0 || h.device.cy <= 0) return false;
    const double fx0 = h.frame.left * double(h.device.cx) / (mmx * 100);
    const double fy0 = h.frame.top * double(h.device.cy) / (mmy * 100);
    const double fw = (double(h.frame.right) - h.frame.left) * h.device.cx / (mmx * 100);
    const double fh = (double(h.frame.bottom) - h.frame.top) * h.device.cy / (mmy * 100);
    if (!(fw > 0 && fh > 0)) return false;
    out = XForm{};
    out.m11 = width / fw;
    out.m22 = height / fh;
    out.dx = -fx0 * out.m11;
    out.dy = -fy0 * out.m22;
    return true;
}

MetafileWork CountEmfWork(ByteSpan file, const EmfHeader& h, int32_t width, int32_t height) {
    XForm playback;
    if (!EmfPlayback(h, width, height, playback)) return {};
    Counter c(playback, {double(h.device.cx), double(h.device.cy), double(h.millimeters.cx), double(h.millimeters.cy)},
              width, height);
    std::vector<double> pens(std::max<size_t>(h.handles, 1), 0.0);
    EmfRecords records(file, h.bytes);
    EmfRecord rec;
    while (records.Next(rec)) {
        c.Record();
        const RecordFields r{rec.data, rec.size};
        PageState& s = c.Page();
        const PageMapping& m = c.Mapping();
        const uint32_t t = rec.type;
        switch (t) {
            case kEmrSetWindowExtEx: m.SetWindowExt(s, r.I(8), r.I(12)), c.Update(); break;
            case kEmrSetWindowOrgEx: s.wox = r.I(8), s.woy = r.I(12), c.Update(); break;
            case kEmrSetViewportExtEx: m.SetViewportExt(s, r.I(8), r.I(12)), c.Update(); break;
            case kEmrSetViewportOrgEx: s.vox = r.I(8), s.voy = r.I(12), c.Update(); break;
            case kEmrSetMapMode: m.SetMapMode(s, int(r.U(8))), c.Update(); break;
            case kEmrScaleViewportExtEx: m.ScaleViewportExt(s, r.I(8), r.I(12), r.I(16), r.I(20)), c.Update(); break;
            case kEmrScaleWindowExtEx: m.ScaleWindowExt(s, r.I(8), r.I(12), r.I(16), r.I(20)), c.Update(); break;
            case kEmrSetWorldTransform: PageMapping::SetWorldTransform(s, ReadXForm(r, 8)), c.Update(); break;
            case kEmrModifyWorldTransform:
                PageMapping::ModifyWorldTransform(s, ReadXForm(r, 8), r.U(32)), c.Update();
                break;
            case kEmrSaveDc: c.Save(); break;
            case kEmrRestoreDc: c.Restore(r.I(8)); break;
            case kEmrCreatePen:  // the width's x
                if (r.U(8) < pens.size()) pens[r.U(8)] = std::fabs(double(r.I(16)));
                break;
            case kEmrExtCreatePen:
                if (r.U(8) < pens.size()) pens[r.U(8)] = (r.U(28) & 0x10000) ? std::fabs(double(r.I(32))) : 1;
                break;
            case kEmrSelectObject: {
                const uint32_t i = r.U(8);
                if (i == 0x80000006u || i == 0x80000007u || i == 0x80000008u) c.SetPen(0);
                else if (i < pens.size()) c.SetPen(pens[i]);
                break;
            }
            case kEmrPolyBezier: case kEmrPolygon: case kEmrPolyline: case kEmrPolyBezierTo: case kEmrPolylineTo:
            case kEmrPolyBezier16: case kEmrPolygon16: case kEmrPolyline16: case kEmrPolyBezierTo16:
            case kEmrPolylineTo16: {
                const bool small = t >= kEmrPolyBezier16;
                const uint32_t kind = small ? t - kEmrPolyBezier16 + kEmrPolyBezier : t;
                c.Figure(EmfPoints(c, r, 28, r.U(24), small), kind == kEmrPolygon, kind == kEmrPolygon);
                break;
            }
            case kEmrPolyPolyline: case kEmrPolyPolygon: case kEmrPolyPolyline16: case kEmrPolyPolygon16: {
                const bool small = t >= kEmrPolyPolyline16;
                const bool filled = t == kEmrPolyPolygon || t == kEmrPolyPolygon16;
                const uint64_t n = r.U(24), total = r.U(28);
                if (32 > r.size || n > (r.size - 32) / 4) break;
                const std::vector<Point> pts = EmfPoints(c, r, 32 + 4 * n, total, small);
                uint64_t at = 0;
                for (uint64_t i = 0; i < n && at < pts.size(); ++i) {
                    const uint64_t k = std::min<uint64_t>(r.U(32 + 4 * i), pts.size() - at);
                    c.Figure(std::vector<Point>(pts.begin() + ptrdiff_t(at), pts.begin() + ptrdiff_t(at + k)), filled, filled);
                    at += k;
                }
                c.Points(n);
                break;
            }
            case kEmrPolyDraw: case kEmrPolyDraw16:
                c.Figure(EmfPoints(c, r, 28, r.U(24), t == kEmrPolyDraw16), false, false);
                break;
            case kEmrMoveToEx: c.MoveTo({double(r.I(8)), double(r.I(12))}); break;
            case kEmrLineTo: c.LineTo({double(r.I(8)), double(r.I(12))}); break;
            case kEmrSetPixelV: c.Points(1); break;
            case kEmrAngleArc: {  // its circle's box
                const double x = r.I(8), y = r.I(12), rad = r.U(16);
                c.Shape(x - rad, y - rad, x + rad, y + rad, false);
                break;
            }
            case kEmrEllipse: case kEmrRectangle: case kEmrRoundRect: case kEmrChord: case kEmrPie:
                c.Shape(r.I(8), r.I(12), r.I(16), r.I(20), true);
                break;
            case kEmrArc: case kEmrArcTo: c.Shape(r.I(8), r.I(12), r.I(16), r.I(20), false); break;
            case kEmrBeginPath: c.BeginPath(); break;
            case kEmrEndPath: c.EndPath(); break;
            case kEmrFillPath: case kEmrStrokeAndFillPath: case kEmrStrokePath: c.DrawPath(); break;
            case kEmrSelectClipPath: c.ClipPath(); break;
            case kEmrOffsetClipRgn: case kEmrExcludeClipRect: case kEmrIntersectClipRect: c.Clips(1); break;
            case kEmrExtSelectClipRgn: EmfRegion(c, r, 16, r.U(8), true); break;
            case kEmrFillRgn: case kEmrFrameRgn:
                EmfRegion(c, r, 32 + (t == kEmrFrameRgn ? 8 : 0), r.U(24), false);
                break;
            case kEmrInvertRgn: case kEmrPaintRgn: EmfRegion(c, r, 28, r.U(24), false); break;
            case kEmrExtTextOutA: case kEmrExtTextOutW: {  // the characters, and the box
                c.Points(r.U(44));
                if (r.U(52) & 2) c.Fill(r.I(56), r.I(60), r.I(64), r.I(68));
                break;
            }
            case kEmrPolyTextOutA: case kEmrPolyTextOutW:
                for (uint64_t i = 0, n = r.U(36); i < n && 40 + 40 * i + 40 <= r.size; ++i) c.Points(1 + r.U(40 + 40 * i + 8));
                break;
            case kEmrBitBlt: case kEmrStretchBlt: case kEmrAlphaBlend: case kEmrTransparentBlt: {
                const double x = r.I(24), y = r.I(28);
                c.Fill(x, y, x + r.I(32), y + r.I(36));
                c.Bitmap(DibPixels(r, r.U(84), r.U(88)));
                break;
            }
            case kEmrSetDiBitsToDevice: {
                const double x = r.I(24), y = r.I(28);
                c.Fill(x, y, x + r.I(40), y + r.I(44));
                c.Bitmap(DibPixels(r, r.U(48), r.U(52)));
                break;
            }
            case kEmrStretchDiBits: {
                const double x = r.I(24), y = r.I(28);
                c.Fill(x, y, x + r.I(72), y + r.I(76));
                c.Bitmap(DibPixels(r, r.U(48), r.U(52)));
                break;
            }
            case kEmrGradientFill: {  // each rectangle or triangle over the box of its vertices
                const uint64_t nVer = r.U(24), nTri = r.U(28), each = r.U(32) == 2 ? 3 : 2;
                if (36 > r.size || nVer > (r.size - 36) / 16) break;
                const uint64_t at = 36 + 16 * nVer, n = std::min(nTri, (r.size - at) / (4 * each));
                c.Points(nVer + n);
                for (uint64_t i = 0; i < n; ++i) {
                    double x0 = HUGE_VAL, y0 = HUGE_VAL, x1 = -HUGE_VAL, y1 = -HUGE_VAL;
                    for (uint64_t k = 0; k < each; ++k) {
                        const uint64_t v = r.U(at + 4 * (each * i + k));
                        if (v >= nVer) continue;
                        const double x = r.I(36 + 16 * v), y = r.I(40 + 16 * v);
                        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
                    }
                    if (x0 <= x1) c.Fill(x0, y0, x1, y1);
                }
                break;
            }
            default: break;
        }
    }
    return c.Work();
}

MetafileWork CountWmfWork(ByteSpan file, const PlaceableHeader& h, int32_t width, int32_t height) {
    Counter c(XForm{}, {96, 96, 25.4, 25.4}, width, height);
    {
        PageState& s = c.Page();
        c.Mapping().SetMapMode(s, kMmAnisotropic);
        s.wox = h.left, s.woy = h.top;
        c.Mapping().SetWindowExt(s, int32_t(h.right) - h.left, int32_t(h.bottom) - h.top);
        c.Mapping().SetViewportExt(s, width, height);
        c.Update();
    }
    // The objects' slots, each new one in the lowest free slot: a pen's
    // width, -1 for another object, -2 for a free slot.
    std::vector<double> slots(std::max<size_t>(h.maxObjects, 1), -2.0);
    WmfRecords records(file, kPlaceableSize + kWmfHeaderSize);
    WmfRecord r;
    auto pts = [&](size_t at, size_t count) {
        std::vector<Point> out;
        const size_t have = r.paramBytes / 2 > at ? (r.paramBytes / 2 - at) / 2 : 0;
        count = std::min(count, have);
        c.WillRead(count);
        out.reserve(count);
        for (size_t i = 0; i < count; ++i) out.push_back({double(r.S(at + 2 * i)), double(r.S(at + 2 * i + 1))});
        return out;
    };
    while (records.Next(r)) {
        c.Record();
        PageState& s = c.Page();
        const PageMapping& m = c.Mapping();
        switch (r.function) {
            case 0x020B: s.wox = r.S(1), s.woy = r.S(0), c.Update(); break;
            case 0x020C: m.SetWindowExt(s, r.S(1), r.S(0)), c.Update(); break;
            case 0x020D: s.vox = r.S(1), s.voy = r.S(0), c.Update(); break;
            case 0x020E: m.SetViewportExt(s, r.S(1), r.S(0)), c.Update(); break;
            case 0x020F: s.wox += r.S(1), s.woy += r.S(0), c.Update(); break;
            case 0x0211: s.vox += r.S(1), s.voy += r.S(0), c.Update(); break;
            case 0x0410: m.ScaleWindowExt(s, r.S(3), r.S(2), r.S(1), r.S(0)), c.Update(); break;
            case 0x0412: m.ScaleViewportExt(s, r.S(3), r.S(2), r.S(1), r.S(0)), c.Update(); break;
            case 0x0103: m.SetMapMode(s, r.U(0)), c.Update(); break;
            case 0x001E: c.Save(); break;
            case 0x0127: c.Restore(r.S(0)); break;
            case 0x012D:
                if (r.U(0) < slots.size() && slots[r.U(0)] >= 0) c.SetPen(slots[r.U(0)]);
                break;
            case 0x01F0:
                if (r.U(0) < slots.size()) slots[r.U(0)] = -2;
                break;
            case 0x0324: c.Figure(pts(1, r.U(0)), true, true); break;
            case 0x0325: c.Figure(pts(1, r.U(0)), false, false); break;
            case 0x0538: {
                const size_t n = r.U(0);
                size_t at = 1 + n;
                for (size_t i = 0; i < n && at < r.paramBytes / 2; ++i) {
                    c.Figure(pts(at, r.U(1 + i)), true, true);
                    at += 2 * size_t(r.U(1 + i));
                }
                c.Points(n);
                break;
            }
            case 0x0213: c.LineTo({double(r.S(1)), double(r.S(0))}); break;
            case 0x0214: c.MoveTo({double(r.S(1)), double(r.S(0))}); break;
            case 0x041F: c.Points(1); break;
            case 0x041B: case 0x0418: case 0x0830: case 0x081A:
                c.Shape(r.S(r.function >> 8 == 4 ? 3 : 7), r.S(r.function >> 8 == 4 ? 2 : 6),
                        r.S(r.function >> 8 == 4 ? 1 : 5), r.S(r.function >> 8 == 4 ? 0 : 4), true);
                break;
            case 0x061C: c.Shape(r.S(5), r.S(4), r.S(3), r.S(2), true); break;
            case 0x0817: c.Shape(r.S(7), r.S(6), r.S(5), r.S(4), false); break;
            case 0x0415: case 0x0416: case 0x0220: case 0x012C: c.Clips(1); break;
            case 0x0521: c.Points(r.U(0)); break;
            case 0x0A32: {
                c.Points(r.U(2));
                if (r.U(3) & 2) c.Fill(r.S(4), r.S(5), r.S(6), r.S(7));
                break;
            }
            case 0x061D: c.Fill(r.S(5), r.S(4), r.S(5) + r.S(3), r.S(4) + r.S(2)); break;
            case 0x0940: case 0x0B41: case 0x0F43: case 0x0D33: {
                // The destination's x, y, width and height are the four
                // words before the bitmap (a blit of no source has one more
                // word before them).
                const size_t dib = WmfDibWord(r);
                const size_t at = (r.function == 0x0F43 ? 10 : r.function == 0x0D33 ? 8 : r.function == 0x0B41 ? 9 : 7) +
                                  (dib == kNoDib ? 1 : 0);
                const double x = r.S(at), y = r.S(at - 1);
                c.Fill(x, y, x + r.S(at - 2), y + r.S(at - 3));
                if (dib != kNoDib && dib * 2 + 16 <= r.paramBytes) {
                    const RecordFields f{r.params, r.paramBytes};
                    c.Bitmap(DibPixels(f, dib * 2, r.paramBytes - dib * 2));
                }
                break;
            }
            default: break;
        }
        if (WmfCreatesObject(r.function)) {
            for (double& slot : slots)
                if (slot == -2) {
                    slot = r.function == 0x02FA ? std::fabs(double(r.S(1))) : -1;
                    break;
                }
        }
    }
    return c.Work();
}

}  // namespace detail

detail::MetafileWork CheckMetafileWork(ByteSpan file, int32_t width, int32_t height) {
    if (detail::LooksLikeEmf(file)) return detail::CountEmfWork(file, detail::ParseEmfHeader(file), width, height);
    return detail::CountWmfWork(file, detail::ParsePlaceableHeader(file), width, height);
}

}  // namespace px
