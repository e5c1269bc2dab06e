// The portable backend's metafile playback: our own walk over the records of
// an enhanced metafile, drawn through the GDI-like context over cairo. The
// metafile's frame is mapped onto the whole target, as the system's
// PlayEnhMetaFile maps it onto the rectangle (0, 0, width, height). Records
// we do not draw are skipped; a record that does not fit in the file ends
// the walk with what was drawn so far.
#include <algorithm>
#include <cmath>
#include <memory>

#include "formats/decoder_limits.h"
#include "metafile/emf_records.h"
#include "metafile/metafile.h"
#include "metafile/metafile_format.h"
#include "metafile/portable/metafile_gdi_posix.h"
#include "metafile/portable/metafile_play_posix.h"
#include "metafile/metafile_work.h"
#include "rtl/codepages.h"

namespace px {
namespace detail {

namespace {

// One record with checked access to its fields.
struct Rec : RecordFields {
    // A coordinate, origin or extent, held within what a picture can use
    // (the rule the Windows build's rebuilt metafile follows too).
    int32_t C(uint64_t off) const { return BoundedCoordinate(I(off)); }
};

// Points of the poly records: count at countAt, then the points, 32 or 16
// bits a coordinate; the count is bounded by the record's size.
std::vector<Point> ReadPoints(const Rec& r, size_t countAt, size_t at, uint64_t count, bool small) {
    const size_t each = small ? 4 : 8;
    std::vector<Point> pts;
    (void)countAt;
    if (at > r.size) return pts;
    count = std::min<uint64_t>(count, (r.size - at) / each);
    pts.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* q = r.p + at + i * each;
        pts.push_back(small ? Point{double(S16(q)), double(S16(q + 2))}
                            : Point{double(BoundedCoordinate(S32(q))), double(BoundedCoordinate(S32(q + 4)))});
    }
    return pts;
}

class EmfPlayer {
public:
    EmfPlayer(ByteSpan file, const EmfHeader& h, Bitmap& target, const XForm& playback)
        : file_(file),
          header_(h),
          gdi_(target, playback, h.device.cx, h.device.cy, h.millimeters.cx, h.millimeters.cy),
          objects_(std::max<size_t>(h.handles, 1)) {}

    void Play() {
        EmfRecords records(file_, header_.bytes);
        EmfRecord rec;
        while (records.Next(rec)) Record(Rec{{rec.data, rec.size}}, rec.type);
    }

private:
    ObjectRef* Slot(uint32_t index) { return index < objects_.size() && index > 0 ? &objects_[index] : nullptr; }

    // Each record goes to its row's handler (emf_records.h).
    void Record(const Rec& r, uint32_t type);

    // The handlers, each (record, type).
    void Skip(const Rec&, uint32_t) {}
    // Figures.
    void Poly(const Rec& r, uint32_t type);
    void PolyPoly(const Rec& r, uint32_t type);
    void PolyDraw(const Rec& r, uint32_t type);
    void MoveTo(const Rec& r, uint32_t) { gdi_.MoveTo({double(r.C(8)), double(r.C(12))}); }
    void LineTo(const Rec& r, uint32_t) { gdi_.LineTo({double(r.C(8)), double(r.C(12))}); }
    void SetPixel(const Rec& r, uint32_t) { gdi_.SetPixel({double(r.C(8)), double(r.C(12))}, r.U(16)); }
    void AngleArc(const Rec& r, uint32_t) {
        gdi_.AngleArc({double(r.C(8)), double(r.C(12))}, r.U(16), r.F(20), r.F(24));
    }
    void Ellipse(const Rec& r, uint32_t) { gdi_.Ellipse(r.C(8), r.C(12), r.C(16), r.C(20)); }
    void Rectangle(const Rec& r, uint32_t) { gdi_.Rectangle(r.C(8), r.C(12), r.C(16), r.C(20)); }
    void RoundRect(const Rec& r, uint32_t) { gdi_.RoundRect(r.C(8), r.C(12), r.C(16), r.C(20), r.C(24), r.C(28)); }
    void Arc(const Rec& r, uint32_t type);
    // The page: window, viewport, world transform, saved states.
    void SetWindowExt(const Rec& r, uint32_t) { gdi_.SetWindowExt(r.C(8), r.C(12)); }
    void SetWindowOrg(const Rec& r, uint32_t) { gdi_.SetWindowOrg(r.C(8), r.C(12)); }
    void SetViewportExt(const Rec& r, uint32_t) { gdi_.SetViewportExt(r.C(8), r.C(12)); }
    void SetViewportOrg(const Rec& r, uint32_t) { gdi_.SetViewportOrg(r.C(8), r.C(12)); }
    void ScaleViewportExt(const Rec& r, uint32_t) { gdi_.ScaleViewportExt(r.C(8), r.C(12), r.C(16), r.C(20)); }
    void ScaleWindowExt(const Rec& r, uint32_t) { gdi_.ScaleWindowExt(r.C(8), r.C(12), r.C(16), r.C(20)); }
    void SetMapMode(const Rec& r, uint32_t) { gdi_.SetMapMode(int(r.U(8))); }
    void SetWorldTransform(const Rec& r, uint32_t) { gdi_.SetWorldTransform(ReadXForm(r, 8)); }
    void ModifyWorldTransform(const Rec& r, uint32_t) { gdi_.ModifyWorldTransform(ReadXForm(r, 8), r.U(32)); }
    void SaveDc(const Rec&, uint32_t) { gdi_.SaveDC(); }
    void RestoreDc(const Rec& r, uint32_t) { gdi_.RestoreDC(r.I(8)); }
    // The drawing state.
    void SetBrushOrg(const Rec& r, uint32_t) { gdi_.SetBrushOrg(r.C(8), r.C(12)); }
    void SetBkMode(const Rec& r, uint32_t) { gdi_.SetBkMode(r.U(8)); }
    void SetPolyFillMode(const Rec& r, uint32_t) { gdi_.SetPolyFillMode(r.U(8)); }
    void SetRop2(const Rec& r, uint32_t) { gdi_.SetRop2(r.U(8)); }
    void SetTextAlign(const Rec& r, uint32_t) { gdi_.SetTextAlign(r.U(8)); }
    void SetTextColor(const Rec& r, uint32_t) { gdi_.SetTextColor(r.U(8)); }
    void SetBkColor(const Rec& r, uint32_t) { gdi_.SetBkColor(r.U(8)); }
    void SetArcDirection(const Rec& r, uint32_t) { gdi_.SetArcDirection(r.U(8)); }
    void SetMiterLimit(const Rec& r, uint32_t);
    // Objects.
    void SelectObject(const Rec& r, uint32_t);
    void DeleteObject(const Rec& r, uint32_t) {
        if (ObjectRef* s = Slot(r.U(8))) s->reset();
    }
    void CreatePen(const Rec& r, uint32_t);
    void ExtCreatePen(const Rec& r, uint32_t);
    void CreateBrushIndirect(const Rec& r, uint32_t);
    void CreateDibBrush(const Rec& r, uint32_t);
    void CreatePalette(const Rec& r, uint32_t);
    void CreateFont(const Rec& r, uint32_t);
    // Paths.
    void BeginPath(const Rec&, uint32_t) { gdi_.BeginPath(); }
    void EndPath(const Rec&, uint32_t) { gdi_.EndPath(); }
    void CloseFigure(const Rec&, uint32_t) { gdi_.CloseFigure(); }
    void FillPath(const Rec&, uint32_t) { gdi_.FillPath(); }
    void StrokeAndFillPath(const Rec&, uint32_t) { gdi_.StrokeAndFillPath(); }
    void StrokePath(const Rec&, uint32_t) { gdi_.StrokePath(); }
    void FlattenPath(const Rec&, uint32_t) { gdi_.FlattenPath(); }
    void WidenPath(const Rec&, uint32_t) { gdi_.WidenPath(); }
    void AbortPath(const Rec&, uint32_t) { gdi_.AbortPath(); }
    // Clipping and regions.
    void SelectClipPath(const Rec& r, uint32_t) { gdi_.SelectClipPath(r.U(8)); }
    void OffsetClipRgn(const Rec& r, uint32_t) { gdi_.OffsetClip(r.C(8), r.C(12)); }
    void ExcludeClipRect(const Rec& r, uint32_t) { gdi_.ExcludeClipRect(r.C(8), r.C(12), r.C(16), r.C(20)); }
    void IntersectClipRect(const Rec& r, uint32_t) { gdi_.IntersectClipRect(r.C(8), r.C(12), r.C(16), r.C(20)); }
    void ExtSelectClipRgn(const Rec& r, uint32_t);
    void FillRgn(const Rec& r, uint32_t);
    void PaintRgn(const Rec& r, uint32_t) { gdi_.FillRegion(Region(r, 28, r.U(24)), gdi_.CurrentBrush()); }
    void InvertRgn(const Rec& r, uint32_t) { gdi_.InvertRegion(Region(r, 28, r.U(24))); }
    // Bitmaps, text, gradients.
    void Bitmaps(const Rec& r, uint32_t type);
    void ExtTextOut(const Rec& r, uint32_t type) { Text(r, 36, type == kEmrExtTextOutW); }
    void PolyTextOut(const Rec& r, uint32_t type);
    void GradientFill(const Rec& r, uint32_t);

    void Text(const Rec& r, size_t emrtext, bool wide);
    bool Dib(const Rec& r, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits, uint32_t cbBits, struct Dib& out);
    std::vector<PixelRect> Region(const Rec& r, size_t at, uint32_t size);

    ByteSpan file_;
    EmfHeader header_;
    GdiContext gdi_;
    std::vector<ObjectRef> objects_;
};

void EmfPlayer::Poly(const Rec& r, uint32_t type) {
    const bool small = type >= kEmrPolyBezier16 && type <= kEmrPolyDraw16;
    const std::vector<Point> pts = ReadPoints(r, 24, 28, r.U(24), small);
    switch (small ? type - kEmrPolyBezier16 + kEmrPolyBezier : type) {
        case kEmrPolyBezier: gdi_.PolyBezier(pts); break;
        case kEmrPolygon: gdi_.PolyPolygon(pts, {uint32_t(pts.size())}); break;
        case kEmrPolyline: gdi_.Polyline(pts); break;
        case kEmrPolyBezierTo: gdi_.PolyBezierTo(pts); break;
        case kEmrPolylineTo: gdi_.PolylineTo(pts); break;
        default: break;
    }
}

void EmfPlayer::PolyPoly(const Rec& r, uint32_t type) {
    const bool small = type == kEmrPolyPolyline16 || type == kEmrPolyPolygon16;
    const uint64_t n = r.U(24), total = r.U(28);
    if (!r.Has(32, 0) || n > (r.size - 32) / 4) return;
    std::vector<uint32_t> counts(static_cast<size_t>(n), 0u);
    uint64_t sum = 0;
    for (uint64_t i = 0; i < n; ++i) counts[size_t(i)] = r.U(32 + 4 * i), sum += counts[size_t(i)];
    if (sum > total) return;
    const std::vector<Point> pts = ReadPoints(r, 28, size_t(32 + 4 * n), total, small);
    if (type == kEmrPolyPolygon || type == kEmrPolyPolygon16)
        gdi_.PolyPolygon(pts, counts);
    else
        gdi_.PolyPolyline(pts, counts);
}

std::vector<PixelRect> EmfPlayer::Region(const Rec& r, size_t at, uint32_t size) {
    std::vector<PixelRect> out;
    const uint8_t* d = r.Range(at, size);
    if (!d || size < 32) return out;
    const uint32_t count = U32(d + 8);
    const uint64_t avail = (size - 32) / 16;
    const XForm& m = gdi_.Playback();
    for (uint64_t i = 0; i < std::min<uint64_t>(count, avail); ++i) {
        const uint8_t* q = d + 32 + 16 * i;
        const Point a = m.Apply({double(S32(q)), double(S32(q + 4))});
        const Point b = m.Apply({double(S32(q + 8)), double(S32(q + 12))});
        auto rd = [](double v) { return int32_t(std::max(-1e8, std::min(1e8, std::floor(v + 0.5)))); };
        PixelRect pr{rd(std::min(a.x, b.x)), rd(std::min(a.y, b.y)), rd(std::max(a.x, b.x)), rd(std::max(a.y, b.y))};
        out.push_back(pr);
    }
    return out;
}

bool EmfPlayer::Dib(const Rec& r, uint32_t offBmi, uint32_t cbBmi, uint32_t offBits, uint32_t cbBits,
                    struct Dib& out) {
    const uint8_t* info = r.Range(offBmi, cbBmi);
    const uint8_t* bits = r.Range(offBits, cbBits);
    if (!info || !bits || cbBmi == 0) return false;
    return DecodeDib(info, cbBmi, bits, cbBits, out);
}

void EmfPlayer::CreateDibBrush(const Rec& r, uint32_t) {
    ObjectRef* slot = Slot(r.U(8));
    if (!slot) return;
    auto o = std::make_shared<GdiObject>();
    o->kind = ObjectKind::Brush;
    o->brush.style = kBsDibPatternPt;
    auto dib = std::make_shared<struct Dib>();
    if (Dib(r, r.U(16), r.U(20), r.U(24), r.U(28), *dib)) {
        o->brush.pattern = dib;
    } else {
        o->brush.color = 0;
    }
    *slot = o;
}

void EmfPlayer::Text(const Rec& r, size_t at, bool wide) {
    TextRun run;
    run.reference = {double(r.C(at)), double(r.C(at + 4))};
    const uint32_t chars = r.U(at + 8), offString = r.U(at + 12);
    run.options = r.U(at + 16);
    run.hasRect = (run.options & (kEtoOpaque | kEtoClipped)) != 0;
    for (int i = 0; i < 4; ++i) run.rect[i] = r.C(at + 20 + 4 * i);
    const uint32_t offDx = r.U(at + 36);
    run.glyphIndices = (run.options & kEtoGlyphIndex) != 0;
    run.dxPairs = (run.options & kEtoPdy) != 0;
    const uint8_t* s = r.Range(offString, uint64_t(chars) * (wide ? 2 : 1));
    if (!s && chars > 0) {
        // The string does not fit: draw only the opaque box, if any.
        if (run.options & kEtoOpaque) gdi_.Text(run);
        return;
    }
    if (wide) {
        run.text.resize(chars);
        for (uint32_t i = 0; i < chars; ++i) run.text[i] = char16_t(U16(s + 2 * i));
    } else {
        // 8-bit text is in the code page of the font's character set.
        run.text = DecodeAnsi(s, chars, gdi_.CurrentCharSet());
    }
    const uint64_t dxCount = uint64_t(chars) * (run.dxPairs ? 2 : 1);
    if (offDx && chars) {
        if (const uint8_t* d = r.Range(offDx, dxCount * 4)) {
            run.dx.resize(size_t(dxCount));
            for (uint64_t i = 0; i < dxCount; ++i) run.dx[size_t(i)] = S32(d + 4 * i);
        }
    }
    gdi_.Text(run);
}

void EmfPlayer::Bitmaps(const Rec& r, uint32_t type) {
    struct Dib dib;
    switch (type) {
        case kEmrStretchDiBits: {
            const int32_t xd = r.I(24), yd = r.I(28), xs = r.I(32), ys = r.I(36), ws = r.I(40), hs = r.I(44);
            const uint32_t rop = r.U(68);
            const int32_t wd = r.I(72), hd = r.I(76);
            const bool haveDib = Dib(r, r.U(48), r.U(52), r.U(56), r.U(60), dib);
            if (!haveDib && ((rop >> 18 ^ rop >> 16) & 0x33)) return;
            // The source rectangle of a bottom-up bitmap counts from its lower-left corner.
            const double top = haveDib && dib.bottomUp ? double(dib.height) - ys - hs : ys;
            gdi_.Blit(xd, yd, wd, hd, haveDib ? &dib : nullptr, xs, top, ws, hs, rop);
            break;
        }
        case kEmrSetDiBitsToDevice: {
            const int32_t xd = r.I(24), yd = r.I(28), xs = r.I(32), ys = r.I(36), ws = r.I(40), hs = r.I(44);
            const uint32_t startScan = r.U(68), scans = r.U(72);
            const uint32_t offBmi = r.U(48), cbBmi = r.U(52);
            const uint8_t* info = r.Range(offBmi, cbBmi);
            if (!info || cbBmi < 16) return;
            // The bits hold the scans from startScan on: a bitmap that many rows high.
            std::vector<uint8_t> copy(info, info + cbBmi);
            const int32_t h = U32(copy.data()) == 12 ? S16(copy.data() + 6) : S32(copy.data() + 8);
            if (scans > 0 && scans < uint32_t(std::abs(int64_t(h))) && U32(copy.data()) >= 40) {
                const int32_t nh = h < 0 ? -int32_t(scans) : int32_t(scans);
                for (int i = 0; i < 4; ++i) copy[8 + i] = uint8_t(uint32_t(nh) >> (8 * i));
            }
            const uint8_t* bits = r.Range(r.U(56), r.U(60));
            if (!bits || !DecodeDib(copy.data(), copy.size(), bits, r.U(60), dib)) return;
            const double top = dib.bottomUp ? double(dib.height) - (double(ys) - startScan) - hs : ys;
            gdi_.Blit(xd, yd, ws, hs, &dib, xs, top, ws, hs, 0xCC0020);
            break;
        }
        case kEmrBitBlt: case kEmrStretchBlt: case kEmrAlphaBlend: case kEmrTransparentBlt: {
            const int32_t xd = r.I(24), yd = r.I(28), wd = r.I(32), hd = r.I(36);
            const uint32_t rop = r.U(40);
            const XForm src = ReadXForm(r, 52);
            const bool haveDib = Dib(r, r.U(84), r.U(88), r.U(92), r.U(96), dib);
            const Point s0 = src.Apply({double(r.I(44)), double(r.I(48))});
            double ws = wd, hs = hd;
            if (type != kEmrBitBlt) {
                const Point e = src.ApplyVector({double(r.I(100)), double(r.I(104))});
                ws = e.x, hs = e.y;
            } else {
                const Point e = src.ApplyVector({double(wd), double(hd)});
                ws = e.x, hs = e.y;
            }
            if (type == kEmrAlphaBlend) {
                if (haveDib) gdi_.AlphaBlend(xd, yd, wd, hd, dib, s0.x, s0.y, ws, hs, rop);
                break;
            }
            if (type == kEmrTransparentBlt) {
                if (!haveDib) break;
                // The transparent colour becomes the destination: mark those
                // pixels with alpha 0 and blend.
                const uint32_t key = rop & 0xFFFFFF;
                const uint32_t keyPixel = (key & 0xFF) << 16 | (key & 0xFF00) | (key >> 16 & 0xFF);
                for (uint32_t& p : dib.pixels) p = (p & 0xFFFFFF) == keyPixel ? 0 : (p | 0xFF000000u);
                dib.hasAlpha = true;
                gdi_.AlphaBlend(xd, yd, wd, hd, dib, s0.x, s0.y, ws, hs, 0x01FF0000u);
                break;
            }
            gdi_.Blit(xd, yd, wd, hd, haveDib ? &dib : nullptr, s0.x, s0.y, ws, hs, rop);
            break;
        }
        default: break;
    }
}

void EmfPlayer::GradientFill(const Rec& r, uint32_t) {
    const uint32_t nVer = r.U(24), nTri = r.U(28), mode = r.U(32);
    const size_t vAt = 36;
    if (nVer > (r.size - std::min<size_t>(r.size, vAt)) / 16) return;
    struct V {
        double x, y;
        double c[3];
    };
    std::vector<V> v(nVer);
    for (uint32_t i = 0; i < nVer; ++i) {
        const size_t o = vAt + 16 * i;
        v[i] = {double(r.I(o)), double(r.I(o + 4)),
                {(r.U(o + 8) & 0xFFFF) / 65280.0, (r.U(o + 8) >> 16) / 65280.0, (r.U(o + 12) & 0xFFFF) / 65280.0}};
    }
    size_t at = vAt + 16 * size_t(nVer);
    const size_t each = mode == 2 ? 12 : 8;
    for (uint32_t k = 0; k < nTri && r.Has(at, each); ++k, at += each) {
        const uint32_t a = r.U(at), b = r.U(at + 4);
        if (a >= nVer || b >= nVer) continue;
        if (mode == 2) {
            const uint32_t c = r.U(at + 8);
            if (c >= nVer) continue;
            // A triangle: its mean colour (a faithful Gouraud fill is left out).
            Brush br;
            auto ch = [&](int i) { return uint32_t(std::lround(std::min(1.0, (v[a].c[i] + v[b].c[i] + v[c].c[i]) / 3) * 255)); };
            br.color = ch(0) | ch(1) << 8 | ch(2) << 16;
            gdi_.FillPolygonWith({{v[a].x, v[a].y}, {v[b].x, v[b].y}, {v[c].x, v[c].y}}, br);
            continue;
        }
        // Rectangles: horizontal (mode 0) or vertical (1) ramps, in bands.
        const double x0 = std::min(v[a].x, v[b].x), x1 = std::max(v[a].x, v[b].x);
        const double y0 = std::min(v[a].y, v[b].y), y1 = std::max(v[a].y, v[b].y);
        const int bands = 64;
        for (int i = 0; i < bands; ++i) {
            const double t0 = double(i) / bands, t1 = double(i + 1) / bands, tm = (t0 + t1) / 2;
            const V& s = v[a].x <= v[b].x || mode == 1 ? v[a] : v[b];
            const V& e = &s == &v[a] ? v[b] : v[a];
            const V& vs = mode == 1 ? (v[a].y <= v[b].y ? v[a] : v[b]) : s;
            const V& ve = mode == 1 ? (&vs == &v[a] ? v[b] : v[a]) : e;
            uint32_t col = 0;
            for (int c = 0; c < 3; ++c)
                col |= uint32_t(std::lround(std::min(1.0, vs.c[c] + (ve.c[c] - vs.c[c]) * tm) * 255)) << (8 * c);
            auto o = std::make_shared<GdiObject>();
            o->kind = ObjectKind::Brush;
            o->brush.color = col;
            std::vector<Point> band;
            if (mode == 0)
                band = {{x0 + (x1 - x0) * t0, y0}, {x0 + (x1 - x0) * t1, y0}, {x0 + (x1 - x0) * t1, y1}, {x0 + (x1 - x0) * t0, y1}};
            else
                band = {{x0, y0 + (y1 - y0) * t0}, {x1, y0 + (y1 - y0) * t0}, {x1, y0 + (y1 - y0) * t1}, {x0, y0 + (y1 - y0) * t1}};
            gdi_.FillPolygonWith(band, o->brush);
        }
    }
}

void EmfPlayer::PolyDraw(const Rec& r, uint32_t type) {
    const bool small = type == kEmrPolyDraw16;
    const uint64_t n = r.U(24);
    const std::vector<Point> pts = ReadPoints(r, 24, 28, n, small);
    const uint8_t* t = r.Range(28 + uint64_t(pts.size()) * (small ? 4 : 8), pts.size());
    if (t) gdi_.PolyDraw(pts, std::vector<uint8_t>(t, t + pts.size()));
}

void EmfPlayer::Arc(const Rec& r, uint32_t type) {
    const GdiContext::ArcKind k = type == kEmrArc     ? GdiContext::ArcKind::Arc
                                  : type == kEmrChord ? GdiContext::ArcKind::Chord
                                  : type == kEmrPie   ? GdiContext::ArcKind::Pie
                                                      : GdiContext::ArcKind::ArcTo;
    gdi_.Arc(k, r.C(8), r.C(12), r.C(16), r.C(20), {double(r.C(24)), double(r.C(28))},
             {double(r.C(32)), double(r.C(36))});
}

void EmfPlayer::SetMiterLimit(const Rec& r, uint32_t) {
    // Written as a float or as an integer, depending on the writer.
    const uint32_t raw = r.U(8);
    const float f = r.F(8);
    gdi_.SetMiterLimit(raw < 0x10000 ? double(raw) : (std::isfinite(f) ? double(f) : 10.0));
}

void EmfPlayer::SelectObject(const Rec& r, uint32_t) {
    const uint32_t i = r.U(8);
    if (i & 0x80000000u)
        gdi_.SelectStockObject(i & 0x7FFFFFFF);
    else if (ObjectRef* s = Slot(i))
        gdi_.SelectObject(*s);
}

void EmfPlayer::CreatePen(const Rec& r, uint32_t) {
    ObjectRef* s = Slot(r.U(8));
    if (!s || !r.Has(12, 16)) return;
    auto o = std::make_shared<GdiObject>();
    o->kind = ObjectKind::Pen;
    o->pen.style = r.U(12) & (kPsStyleMask);
    o->pen.width = std::min(std::abs(double(r.I(16))), double(kMaxMetafilePenWidth));
    o->pen.color = r.U(24) & 0xFFFFFF;
    *s = o;
}

void EmfPlayer::ExtCreatePen(const Rec& r, uint32_t) {
    ObjectRef* s = Slot(r.U(8));
    if (!s || !r.Has(28, 24)) return;
    auto o = std::make_shared<GdiObject>();
    o->kind = ObjectKind::Pen;
    const uint32_t style = r.U(28);
    o->pen.style = style & (kPsStyleMask | kPsEndcapMask | kPsJoinMask);
    o->pen.geometricForm = (style & kPsGeometric) != 0;
    o->pen.width = o->pen.geometricForm ? std::min(std::fabs(double(r.I(32))), double(kMaxMetafilePenWidth)) : 1;
    o->pen.cosmetic = !o->pen.geometricForm;
    if (r.U(36) == kBsNull) o->pen.style = (o->pen.style & ~kPsStyleMask) | kPsNull;
    o->pen.color = r.U(40) & 0xFFFFFF;
    if ((style & kPsStyleMask) == kPsUserStyle) {
        const uint32_t n = std::min<uint32_t>(r.U(48), 16);
        for (uint32_t i = 0; i < n && r.Has(52 + 4 * i, 4); ++i)
            o->pen.userStyle.push_back(std::max(0.0, double(r.U(52 + 4 * i))));
        if (o->pen.userStyle.size() % 2) o->pen.userStyle.push_back(o->pen.userStyle.back());
    }
    *s = o;
}

void EmfPlayer::CreateBrushIndirect(const Rec& r, uint32_t) {
    ObjectRef* s = Slot(r.U(8));
    if (!s || !r.Has(12, 12)) return;
    auto o = std::make_shared<GdiObject>();
    o->kind = ObjectKind::Brush;
    o->brush.style = r.U(12);
    o->brush.color = r.U(16) & 0xFFFFFF;
    o->brush.hatch = r.U(20);
    if (o->brush.style != kBsSolid && o->brush.style != kBsNull && o->brush.style != kBsHatched)
        o->brush.style = kBsSolid;
    *s = o;
}

void EmfPlayer::CreatePalette(const Rec& r, uint32_t) {
    if (ObjectRef* s = Slot(r.U(8))) {
        auto o = std::make_shared<GdiObject>();
        o->kind = ObjectKind::Palette;
        *s = o;
    }
}

void EmfPlayer::CreateFont(const Rec& r, uint32_t) {
    ObjectRef* s = Slot(r.U(8));
    if (!s || !r.Has(12, 28)) return;
    auto o = std::make_shared<GdiObject>();
    o->kind = ObjectKind::Font;
    Font& f = o->font;
    f.height = r.I(12), f.width = r.I(16), f.escapement = r.I(20), f.orientation = r.I(24);
    f.weight = r.I(28);
    f.italic = r.p[32] != 0, f.underline = r.p[33] != 0, f.strikeOut = r.p[34] != 0, f.charSet = r.p[35];
    std::u16string face;
    for (size_t i = 0; i < 32 && r.Has(40 + 2 * i, 2); ++i) {
        const char16_t c = char16_t(U16(r.p + 40 + 2 * i));
        if (!c) break;
        face += c;
    }
    f.face = WideToUtf8(face);
    *s = o;
}

void EmfPlayer::ExtSelectClipRgn(const Rec& r, uint32_t) {
    const uint32_t cb = r.U(8), mode = r.U(12);
    if (cb == 0 || !r.Has(16, cb)) {
        gdi_.SelectClipRegion({}, mode, true);
        return;
    }
    gdi_.SelectClipRegion(Region(r, 16, cb), mode, false);
}

void EmfPlayer::FillRgn(const Rec& r, uint32_t) {
    // With a brush of the table only.
    const ObjectRef* s = Slot(r.U(28));
    if (!s || !*s || (*s)->kind != ObjectKind::Brush) return;
    gdi_.FillRegion(Region(r, 32, r.U(24)), (*s)->brush);
}

void EmfPlayer::PolyTextOut(const Rec& r, uint32_t type) {
    const uint32_t n = r.U(36);
    for (uint64_t i = 0; i < n && r.Has(40 + 40 * i, 40); ++i) Text(r, size_t(40 + 40 * i), type == kEmrPolyTextOutW);
}

void EmfPlayer::Record(const Rec& r, uint32_t type) {
    switch (type) {
#define PX_EMF_DRAW(type, Name, least, fits, draws) \
    case type: draws(r, type); break;
        PX_EMF_RECORDS(PX_EMF_DRAW)
#undef PX_EMF_DRAW
        default: break;  // unknown records are skipped
    }
}

}  // namespace

void PlayEmf(ByteSpan file, const EmfHeader& h, Bitmap& target) {
    // The frame in the reference device's pixels, mapped onto the target.
    XForm playback;
    if (!EmfPlayback(h, target.Width(), target.Height(), playback)) return;
    EmfPlayer player(file, h, target, playback);
    player.Play();
}

}  // namespace detail

void PlayMetafile(ByteSpan file, Bitmap& target) {
    // What has no natural size to load is not played either.
    ReadMetafileSize(file);
    if (target.Empty()) return;
    CheckMetafileWork(file, target.Width(), target.Height());
    if (target.Format() != PixelFormat::Bits32) {
        Bitmap work(target.Width(), target.Height(), PixelFormat::Bits32);
        PlayMetafile(file, work);
        const Bitmap& played = work;
        for (int32_t y = 0; y < target.Height(); ++y)
            target.SpanFrom32(y, 0, target.Width(), reinterpret_cast<const uint32_t*>(played.Row(y)));
        return;
    }
    if (detail::LooksLikeEmf(file)) {
        const detail::EmfHeader h = detail::ParseEmfHeader(file);
        detail::PlayEmf(file, h, target);
    } else {
        const detail::PlaceableHeader h = detail::ParsePlaceableHeader(file);
        detail::PlayWmf(file, h, target);
    }
}

}  // namespace px
