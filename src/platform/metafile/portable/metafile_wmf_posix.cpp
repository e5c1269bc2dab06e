// The portable backend's playback of a placeable Windows metafile: the
// 16-bit records drawn through the same context as the enhanced ones. The
// system plays such a file as an enhanced metafile made with a picture of
// MM_ANISOTROPIC and the file's size, so its window lands on the whole
// target; until the file sets its own window, the window is the placeable
// header's bounding box.
#include <algorithm>
#include <memory>

#include "metafile/metafile_format.h"
#include "metafile/portable/metafile_gdi_posix.h"
#include "metafile/portable/metafile_play_posix.h"
#include "rtl/codepages.h"

namespace px {
namespace detail {

namespace {

enum : uint16_t {
    kSetBkColor = 0x0201, kSetBkMode = 0x0102, kSetMapMode = 0x0103, kSetRop2 = 0x0104,
    kSetPolyFillMode = 0x0106, kSetTextCharExtra = 0x0108, kSetTextColor = 0x0209, kSetWindowOrg = 0x020B,
    kSetWindowExt = 0x020C, kSetViewportOrg = 0x020D, kSetViewportExt = 0x020E, kOffsetWindowOrg = 0x020F,
    kScaleWindowExt = 0x0410, kOffsetViewportOrg = 0x0211, kScaleViewportExt = 0x0412, kLineTo = 0x0213,
    kMoveTo = 0x0214, kExcludeClipRect = 0x0415, kIntersectClipRect = 0x0416, kArc = 0x0817, kEllipse = 0x0418,
    kPie = 0x081A, kRectangle = 0x041B, kRoundRect = 0x061C, kPatBlt = 0x061D, kSaveDc = 0x001E,
    kSetPixel = 0x041F, kOffsetClipRgn = 0x0220, kTextOut = 0x0521, kPolygon = 0x0324, kPolyline = 0x0325,
    kRestoreDc = 0x0127, kSelectObject = 0x012D, kSetTextAlign = 0x012E, kChord = 0x0830, kExtTextOut = 0x0A32,
    kSetDibToDev = 0x0D33, kPolyPolygon = 0x0538, kDibBitBlt = 0x0940, kDibStretchBlt = 0x0B41,
    kDibCreatePatternBrush = 0x0142, kStretchDib = 0x0F43, kDeleteObject = 0x01F0, kCreatePalette = 0x00F7,
    kCreatePatternBrush = 0x01F9, kCreatePenIndirect = 0x02FA, kCreateFontIndirect = 0x02FB,
    kCreateBrushIndirect = 0x02FC, kCreateRegion = 0x06FF, kSelectClipRegion = 0x012C,
};

class WmfPlayer {
public:
    WmfPlayer(ByteSpan file, const PlaceableHeader& h, Bitmap& target)
        : file_(file), header_(h), gdi_(target, XForm{}, 96, 96, 25.4, 25.4), objects_(std::max<size_t>(h.maxObjects, 1)) {
        gdi_.SetMapMode(kMmAnisotropic);
        gdi_.SetWindowOrg(h.left, h.top);
        gdi_.SetWindowExt(int32_t(h.right) - h.left, int32_t(h.bottom) - h.top);
        gdi_.SetViewportOrg(0, 0);
        gdi_.SetViewportExt(target.Width(), target.Height());
    }

    void Play() {
        WmfRecords records(file_, kPlaceableSize + kWmfHeaderSize);
        WmfRecord r;
        while (records.Next(r)) Record(r);
    }

private:
    // The lowest free slot, where the system puts every new object.
    void Add(std::shared_ptr<GdiObject> o) {
        for (ObjectRef& slot : objects_)
            if (!slot) {
                slot = std::move(o);
                return;
            }
    }
    std::vector<Point> Points(const WmfRecord& r, size_t at, size_t count) const {
        std::vector<Point> pts;
        count = std::min(count, r.paramBytes / 4 > at / 2 ? (r.paramBytes - at * 2) / 4 : size_t(0));
        pts.reserve(count);
        for (size_t i = 0; i < count; ++i) pts.push_back({double(r.S(at + 2 * i)), double(r.S(at + 2 * i + 1))});
        return pts;
    }
    static uint32_t Color(const WmfRecord& r, size_t at) { return (r.U(at) | uint32_t(r.U(at + 1)) << 16) & 0xFFFFFF; }
    void Text(const WmfRecord& r, bool extended);
    void Record(const WmfRecord& r);

    ByteSpan file_;
    PlaceableHeader header_;
    GdiContext gdi_;
    std::vector<ObjectRef> objects_;
    uint8_t charset_ = 0;
};

void WmfPlayer::Text(const WmfRecord& r, bool extended) {
    TextRun run;
    size_t count, at;
    if (extended) {
        run.reference = {double(r.S(1)), double(r.S(0))};
        count = r.U(2);
        run.options = r.U(3);
        at = 8;
        if (run.options & (kEtoOpaque | kEtoClipped)) {
            run.hasRect = true;
            for (int i = 0; i < 4; ++i) run.rect[i] = r.S(4 + i);
            at += 8;
        }
    } else {
        count = r.U(0);
        at = 2;
        const size_t padded = (count + 1) & ~size_t(1);
        run.reference = {double(r.S(1 + padded / 2 + 1)), double(r.S(1 + padded / 2))};
    }
    if (at > r.paramBytes || count > r.paramBytes - at) return;
    run.text = DecodeAnsi(r.params + at, count, charset_);
    if (extended) {
        const size_t dxAt = at + ((count + 1) & ~size_t(1));
        if (dxAt + 2 * count <= r.paramBytes && count) {
            for (size_t i = 0; i < count; ++i) run.dx.push_back(S16(r.params + dxAt + 2 * i));
        }
    }
    gdi_.Text(run);
}

void WmfPlayer::Record(const WmfRecord& r) {
    switch (r.function) {
        case kSetBkColor: gdi_.SetBkColor(Color(r, 0)); break;
        case kSetBkMode: gdi_.SetBkMode(r.U(0)); break;
        case kSetMapMode: gdi_.SetMapMode(r.U(0)); break;
        case kSetRop2: gdi_.SetRop2(r.U(0)); break;
        case kSetPolyFillMode: gdi_.SetPolyFillMode(r.U(0)); break;
        case kSetTextCharExtra: gdi_.SetTextCharExtra(r.S(0)); break;
        case kSetTextColor: gdi_.SetTextColor(Color(r, 0)); break;
        case kSetTextAlign: gdi_.SetTextAlign(r.U(0)); break;
        case kSetWindowOrg: gdi_.SetWindowOrg(r.S(1), r.S(0)); break;
        case kSetWindowExt: gdi_.SetWindowExt(r.S(1), r.S(0)); break;
        case kSetViewportOrg: gdi_.SetViewportOrg(r.S(1), r.S(0)); break;
        case kSetViewportExt: gdi_.SetViewportExt(r.S(1), r.S(0)); break;
        case kOffsetWindowOrg: gdi_.OffsetWindowOrg(r.S(1), r.S(0)); break;
        case kOffsetViewportOrg: gdi_.OffsetViewportOrg(r.S(1), r.S(0)); break;
        case kScaleWindowExt: gdi_.ScaleWindowExt(r.S(3), r.S(2), r.S(1), r.S(0)); break;
        case kScaleViewportExt: gdi_.ScaleViewportExt(r.S(3), r.S(2), r.S(1), r.S(0)); break;
        case kLineTo: gdi_.LineTo({double(r.S(1)), double(r.S(0))}); break;
        case kMoveTo: gdi_.MoveTo({double(r.S(1)), double(r.S(0))}); break;
        case kExcludeClipRect: gdi_.ExcludeClipRect(r.S(3), r.S(2), r.S(1), r.S(0)); break;
        case kIntersectClipRect: gdi_.IntersectClipRect(r.S(3), r.S(2), r.S(1), r.S(0)); break;
        case kOffsetClipRgn: gdi_.OffsetClip(r.S(1), r.S(0)); break;
        case kArc: case kPie: case kChord: {
            const GdiContext::ArcKind k = r.function == kArc   ? GdiContext::ArcKind::Arc
                                          : r.function == kPie ? GdiContext::ArcKind::Pie
                                                               : GdiContext::ArcKind::Chord;
            gdi_.Arc(k, r.S(7), r.S(6), r.S(5), r.S(4), {double(r.S(3)), double(r.S(2))},
                     {double(r.S(1)), double(r.S(0))});
            break;
        }
        case kEllipse: gdi_.Ellipse(r.S(3), r.S(2), r.S(1), r.S(0)); break;
        case kRectangle: gdi_.Rectangle(r.S(3), r.S(2), r.S(1), r.S(0)); break;
        case kRoundRect: gdi_.RoundRect(r.S(5), r.S(4), r.S(3), r.S(2), r.S(1), r.S(0)); break;
        case kSetPixel: gdi_.SetPixel({double(r.S(3)), double(r.S(2))}, Color(r, 0)); break;
        case kSaveDc: gdi_.SaveDC(); break;
        case kRestoreDc: gdi_.RestoreDC(r.S(0)); break;
        case kPolygon: gdi_.PolyPolygon(Points(r, 1, r.U(0)), {uint32_t(std::min<size_t>(r.U(0), (r.paramBytes - std::min<size_t>(r.paramBytes, 2)) / 4))}); break;
        case kPolyline: gdi_.Polyline(Points(r, 1, r.U(0))); break;
        case kPolyPolygon: {
            const size_t n = r.U(0);
            if (2 + 2 * n > r.paramBytes) break;
            std::vector<uint32_t> counts;
            size_t total = 0;
            for (size_t i = 0; i < n; ++i) counts.push_back(r.U(1 + i)), total += counts.back();
            gdi_.PolyPolygon(Points(r, 1 + n, total), counts);
            break;
        }
        case kTextOut: Text(r, false); break;
        case kExtTextOut: Text(r, true); break;
        case kSelectObject: {
            const size_t i = r.U(0);
            if (i < objects_.size() && objects_[i]) {
                gdi_.SelectObject(objects_[i]);
                if (objects_[i]->kind == ObjectKind::Font) charset_ = objects_[i]->font.charSet;
            }
            break;
        }
        case kDeleteObject: {
            const size_t i = r.U(0);
            if (i < objects_.size()) objects_[i].reset();
            break;
        }
        case kCreatePenIndirect: {
            auto o = std::make_shared<GdiObject>();
            o->kind = ObjectKind::Pen;
            o->pen.style = r.U(0) & (kPsStyleMask | kPsEndcapMask | kPsJoinMask);
            o->pen.width = std::abs(int(r.S(1)));
            o->pen.color = Color(r, 3);
            Add(o);
            break;
        }
        case kCreateBrushIndirect: {
            auto o = std::make_shared<GdiObject>();
            o->kind = ObjectKind::Brush;
            o->brush.style = r.U(0);
            o->brush.color = Color(r, 1);
            o->brush.hatch = r.U(3);
            if (o->brush.style != kBsSolid && o->brush.style != kBsNull && o->brush.style != kBsHatched)
                o->brush.style = kBsSolid;
            Add(o);
            break;
        }
        case kDibCreatePatternBrush: {
            auto o = std::make_shared<GdiObject>();
            o->kind = ObjectKind::Brush;
            o->brush.style = kBsDibPatternPt;
            auto dib = std::make_shared<Dib>();
            if (r.paramBytes > 4 && DecodePackedDib(r.params + 4, r.paramBytes - 4, *dib))
                o->brush.pattern = dib;
            else
                o->brush.style = kBsSolid, o->brush.color = 0;
            Add(o);
            break;
        }
        case kCreateFontIndirect: {
            auto o = std::make_shared<GdiObject>();
            o->kind = ObjectKind::Font;
            Font& f = o->font;
            f.height = r.S(0), f.width = r.S(1), f.escapement = r.S(2), f.orientation = r.S(3), f.weight = r.S(4);
            if (r.paramBytes >= 18) {
                f.italic = r.params[10] != 0, f.underline = r.params[11] != 0, f.strikeOut = r.params[12] != 0;
                f.charSet = r.params[13];
                size_t len = 0;
                while (18 + len < r.paramBytes && len < 32 && r.params[18 + len]) ++len;
                f.face = WideToUtf8(DecodeAnsi(r.params + 18, len, f.charSet));
            }
            Add(o);
            break;
        }
        case kCreatePalette: case kCreatePatternBrush: case kCreateRegion: {
            // Kept as placeholders so that later objects take the right slots.
            auto o = std::make_shared<GdiObject>();
            o->kind = r.function == kCreatePatternBrush ? ObjectKind::Brush
                      : r.function == kCreateRegion     ? ObjectKind::Region
                                                        : ObjectKind::Palette;
            if (o->kind == ObjectKind::Brush) o->brush.color = 0x808080;
            Add(o);
            break;
        }
        case kPatBlt:
            gdi_.Blit(r.S(5), r.S(4), r.S(3), r.S(2), nullptr, 0, 0, 0, 0, r.U(0) | uint32_t(r.U(1)) << 16);
            break;
        case kDibBitBlt: case kDibStretchBlt: {
            const bool stretch = r.function == kDibStretchBlt;
            const uint32_t rop = r.U(0) | uint32_t(r.U(1)) << 16;
            const size_t fields = stretch ? 10 : 8;
            if (r.words == 3 + fields + 1) {  // no bitmap: a reserved word, then the fields
                const size_t b = 3;
                const double xd = r.S(b + (stretch ? 6 : 4)), yd = r.S(b + (stretch ? 5 : 3));
                const double wd = r.S(b + (stretch ? 4 : 2)), hd = r.S(b + (stretch ? 3 : 1));
                gdi_.Blit(xd, yd, wd, hd, nullptr, 0, 0, 0, 0, rop);
                break;
            }
            Dib dib;
            if (r.paramBytes <= 2 * fields || !DecodePackedDib(r.params + 2 * fields, r.paramBytes - 2 * fields, dib))
                break;
            if (stretch)
                gdi_.Blit(r.S(9), r.S(8), r.S(7), r.S(6), &dib, r.S(5), r.S(4), r.S(3), r.S(2), rop);
            else
                gdi_.Blit(r.S(7), r.S(6), r.S(5), r.S(4), &dib, r.S(3), r.S(2), r.S(5), r.S(4), rop);
            break;
        }
        case kStretchDib: {
            const uint32_t rop = r.U(0) | uint32_t(r.U(1)) << 16;
            Dib dib;
            if (r.paramBytes <= 22 || !DecodePackedDib(r.params + 22, r.paramBytes - 22, dib)) break;
            const double hs = r.S(3), ws = r.S(4), ys = r.S(5), xs = r.S(6);
            const double top = dib.bottomUp ? dib.height - ys - hs : ys;
            gdi_.Blit(r.S(10), r.S(9), r.S(8), r.S(7), &dib, xs, top, ws, hs, rop);
            break;
        }
        case kSetDibToDev: {
            Dib dib;
            if (r.paramBytes <= 18 || !DecodePackedDib(r.params + 18, r.paramBytes - 18, dib)) break;
            const double h = r.S(5), w = r.S(6), ys = r.S(3), xs = r.S(4);
            const double top = dib.bottomUp ? dib.height - ys - h : ys;
            gdi_.Blit(r.S(8), r.S(7), w, h, &dib, xs, top, w, h, 0xCC0020);
            break;
        }
        default: break;  // unknown or undrawn records are skipped
    }
}

}  // namespace

std::u16string DecodeAnsi(const uint8_t* s, size_t n, uint8_t charset) {
    unsigned codePage = 1252;
    switch (charset) {
        case 204: codePage = 1251; break;
        case 238: codePage = 1250; break;
        case 161: codePage = 1253; break;
        case 162: codePage = 1254; break;
        case 186: codePage = 1257; break;
        default: break;
    }
    const char16_t* upper = UpperHalf(codePage);
    if (!upper) upper = UpperHalf(1252);
    const std::string_view v(reinterpret_cast<const char*>(s), n);
    if (upper) return SingleByteToWide(v, upper);
    std::u16string out;
    for (unsigned char c : v) out += char16_t(c);
    return out;
}

void PlayWmf(ByteSpan file, const PlaceableHeader& h, Bitmap& target) {
    if (h.right == h.left || h.bottom == h.top) return;
    WmfPlayer player(file, h, target);
    player.Play();
}

}  // namespace detail
}  // namespace px
