// Bitmaps of metafile playback: device-independent bitmaps decoded with every
// range checked, stretched by nearest pixel (the system's colour-on-colour
// mode) and combined with the destination and the brush by the ternary
// raster operation.
#include <algorithm>
#include <cmath>
#include <memory>

#include "formats/bmp_format.h"
#include "formats/decoder_limits.h"
#include "formats/dib.h"
#include "metafile/metafile_format.h"
#include "metafile/portable/metafile_gdi_posix.h"
#include "memory/checked_size.h"

namespace px {
namespace detail {

namespace {

// The full colour table of a DIB of up to 8 bits: the entries the header
// gives (at most what the record holds), or black and white when it gives
// none; an index beyond them takes the last one.
void ColourTable(const uint8_t* info, size_t infoSize, const dib::Header& header, uint32_t bpp,
                 uint32_t (&table)[256]) {
    const size_t entry = header.core ? 3 : 4;
    size_t count = header.colorsUsed ? header.colorsUsed : size_t(1) << bpp;
    count = std::min<size_t>(count, 256);
    count = std::min(count, (infoSize - header.size) / entry);
    uint32_t given[256];
    for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = info + header.size + i * entry;
        given[i] = uint32_t(e[2]) << 16 | uint32_t(e[1]) << 8 | e[0];
    }
    if (count == 0) given[0] = 0, given[1] = 0xFFFFFF, count = 2;
    for (size_t i = 0; i < (size_t(1) << bpp); ++i) table[i] = given[std::min(i, count - 1)];
}

}  // namespace

bool DecodeDib(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize, Dib& out) {
    dib::Header header;
    if (!info || infoSize < 12 || !dib::ReadHeader(info, infoSize, header) || header.size == bmp::kOs2ShortHeaderSize)
        return false;
    const uint32_t hs = header.size, bpp = header.bitCount, compression = header.compression;
    // A core header's height is taken as signed, as the system's player takes it.
    int32_t w = int32_t(header.width), h = header.core ? int16_t(uint16_t(header.height)) : int32_t(header.height);
    const bool topDown = h < 0;
    out.bottomUp = !topDown;
    if (h < 0) h = h == INT32_MIN ? 0 : -h;
    if (w <= 0 || h <= 0 || SizeMul(uint64_t(w), uint64_t(h)) > uint64_t(kMaxDibPixels)) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
    uint32_t table[256] = {};
    if (bpp <= 8) ColourTable(info, infoSize, header, bpp, table);
    ColorMasks masks;
    if (compression == bmp::kBitfields || compression == bmp::kAlphaBitfields) {
        if (bpp != 16 && bpp != 32) return false;
        if (hs >= bmp::kV2HeaderSize) {
            masks = header.masks;
        } else {
            // The masks follow the header.
            const uint8_t* m = info + hs;
            if (size_t(hs) + 12 > infoSize) return false;
            masks.red = U32(m), masks.green = U32(m + 4), masks.blue = U32(m + 8);
            if (size_t(hs) + 16 <= infoSize && compression == bmp::kAlphaBitfields) masks.alpha = U32(m + 12);
        }
    } else if (bpp == 16) {
        masks = ColorMasks::Rgb555();
    } else if (bpp == 32) {
        masks = ColorMasks::Rgb888();
    }
    const bool rle = compression == bmp::kRle8 || compression == bmp::kRle4;
    if (rle && SizeMul(uint64_t(w), uint64_t(h)) > SizeAdd(SizeMul(bitsSize, kMaxRlePixelsPerByte), 65536)) return false;
    out.width = w;
    out.height = h;
    out.pixels.assign(size_t(w) * h, 0xFF000000u);
    out.mono = false;
    out.hasAlpha = false;
    if (rle) {
        if (bpp != (compression == bmp::kRle8 ? 8 : 4) || topDown) return false;
        Bitmap indices(w, h, bpp == 8 ? PixelFormat::Bits8 : PixelFormat::Bits4);  // index 0 everywhere
        if (bpp == 8)
            dib::DecodeRle<8>(bits, bits + bitsSize, indices);
        else
            dib::DecodeRle<4>(bits, bits + bitsSize, indices);
        const dib::RowFormat format{bpp, table, {}};
        for (int32_t y = 0; y < h; ++y) {
            uint32_t* o = out.pixels.data() + size_t(y) * w;
            dib::RowTo32(indices.Row(y), format, w, o);
            for (int32_t x = 0; x < w; ++x) o[x] |= 0xFF000000u;
        }
        return true;
    }
    if (compression != bmp::kRgb && compression != bmp::kBitfields && compression != bmp::kAlphaBitfields) return false;
    if (!bits || SizeMul(dib::Stride(w, bpp), uint64_t(h)) > bitsSize) return false;
    const size_t stride = size_t(dib::Stride(w, bpp));  // within the bits' size
    if (bpp == 1) {
        out.mono = true;
        out.monoBits.assign(size_t(w) * h, 0);
    }
    const dib::RowFormat format{bpp, table, masks};
    bool anyAlpha = false;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = bits + stride * size_t(topDown ? y : h - 1 - y);
        uint32_t* o = out.pixels.data() + size_t(y) * w;
        dib::RowTo32(row, format, w, o);
        if (bpp == 1) {
            // A monochrome bitmap takes the text and background colours by its indices.
            uint8_t* mono = out.monoBits.data() + size_t(y) * w;
            for (int32_t x = 0; x < w; ++x) mono[x] = row[x >> 3] >> (7 - (x & 7)) & 1;
        }
        if (bpp == 32) {
            for (int32_t x = 0; x < w && !anyAlpha; ++x) anyAlpha = (o[x] >> 24) != 0;
        } else {
            for (int32_t x = 0; x < w; ++x) o[x] |= 0xFF000000u;
        }
    }
    out.hasAlpha = bpp == 32 && anyAlpha;
    if (bpp == 32 && !out.hasAlpha)
        for (uint32_t& p : out.pixels) p |= 0xFF000000u;
    return true;
}

bool DecodePackedDib(const uint8_t* p, size_t size, Dib& out) {
    if (!p || size < 12) return false;
    const uint32_t hs = U32(p);
    size_t infoSize;
    if (hs == 12) {
        const uint16_t bpp = U16(p + 10);
        infoSize = 12 + (bpp <= 8 ? (size_t(1) << bpp) * 3 : 0);
    } else {
        if (hs < 40 || size < 40) return false;
        const uint16_t bpp = U16(p + 14);
        const uint32_t compression = U32(p + 16), used = U32(p + 32);
        size_t colours = bpp <= 8 ? (used ? std::min<size_t>(used, 256) : size_t(1) << bpp) : 0;
        infoSize = size_t(hs) + colours * 4;
        if ((compression == bmp::kBitfields || compression == bmp::kAlphaBitfields) && hs == bmp::kInfoHeaderSize)
            infoSize += compression == bmp::kAlphaBitfields ? 16 : 12;
    }
    if (infoSize > size) return false;
    return DecodeDib(p, infoSize, p + infoSize, size - infoSize, out);
}

namespace {

// The ternary raster operation's bit function of pattern, source and
// destination.
inline uint32_t Rop3(uint8_t op, uint32_t p, uint32_t s, uint32_t d) {
    uint32_t r = 0;
    if (op & 0x01) r |= ~p & ~s & ~d;
    if (op & 0x02) r |= ~p & ~s & d;
    if (op & 0x04) r |= ~p & s & ~d;
    if (op & 0x08) r |= ~p & s & d;
    if (op & 0x10) r |= p & ~s & ~d;
    if (op & 0x20) r |= p & ~s & d;
    if (op & 0x40) r |= p & s & ~d;
    if (op & 0x80) r |= p & s & d;
    return r & 0xFFFFFF;
}

uint32_t ToPixel(uint32_t c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

struct DeviceBox {
    int32_t x0, y0, x1, y1;
    bool flipX, flipY;
};

bool BoxOf(Point a, Point c, DeviceBox& b) {
    if (!(std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(c.x) && std::isfinite(c.y))) return false;
    const double lim = 1 << 24;
    auto r = [&](double v) { return int32_t(std::max(-lim, std::min(lim, std::floor(v + 0.5)))); };
    b.flipX = c.x < a.x;
    b.flipY = c.y < a.y;
    b.x0 = r(std::min(a.x, c.x)), b.x1 = r(std::max(a.x, c.x));
    b.y0 = r(std::min(a.y, c.y)), b.y1 = r(std::max(a.y, c.y));
    return b.x1 > b.x0 && b.y1 > b.y0;
}

struct RegionFree {
    void operator()(cairo_region_t* r) const { draw::cairo_region_destroy(r); }
};
using RegionPtr = std::unique_ptr<cairo_region_t, RegionFree>;

// The device pixels that a blit into the box may change: the box, inside
// the clip (null: none) and the surface of width by height.
RegionPtr BlitArea(const DeviceBox& box, cairo_region_t* clip, int32_t width, int32_t height) {
    cairo_rectangle_int_t all{0, 0, width, height};
    RegionPtr area(clip ? draw::cairo_region_copy(clip) : draw::cairo_region_create_rectangle(&all));
    cairo_rectangle_int_t dest{box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0};
    draw::cairo_region_intersect_rectangle(area.get(), &dest);
    draw::cairo_region_intersect_rectangle(area.get(), &all);
    return area;
}

}  // namespace

// A bitmap under a transform that turns or shears it: cairo samples it
// (nearest pixel) over the transformed destination; the raster operation is
// taken as a copy.
void GdiContext::TurnedBlit(double xd, double yd, double wd, double hd, const Dib& dib, double xs, double ys,
                            double ws, double hs, bool blend) {
    if (wd == 0 || hd == 0 || ws == 0 || hs == 0) return;
    // DIB pixel (u, v) to logical: xd + (u - xs) * wd / ws, then to device.
    XForm toLogical;
    toLogical.m11 = wd / ws;
    toLogical.m22 = hd / hs;
    toLogical.dx = xd - xs * wd / ws;
    toLogical.dy = yd - ys * hd / hs;
    const XForm m = toLogical.Then(full_);
    if (!m.Finite() || std::fabs(m.Determinant()) < 1e-12) return;
    cairo_surface_t* s = draw::cairo_image_surface_create(blend ? CAIRO_FORMAT_ARGB32 : CAIRO_FORMAT_RGB24, dib.width, dib.height);
    draw::cairo_surface_flush(s);
    uint8_t* d = draw::cairo_image_surface_get_data(s);
    const int stride = draw::cairo_image_surface_get_stride(s);
    for (int32_t y = 0; y < dib.height; ++y)
        for (int32_t x = 0; x < dib.width; ++x) {
            uint32_t v = dib.pixels[size_t(y) * dib.width + x];
            if (!blend) v |= 0xFF000000u;
            *reinterpret_cast<uint32_t*>(d + size_t(y) * stride + 4 * size_t(x)) = v;
        }
    draw::cairo_surface_mark_dirty(s);
    cairo_pattern_t* p = draw::cairo_pattern_create_for_surface(s);
    draw::cairo_pattern_set_filter(p, CAIRO_FILTER_NEAREST);
    cairo_matrix_t cm;
    draw::cairo_matrix_init(&cm, m.m11, m.m12, m.m21, m.m22, m.dx, m.dy);
    draw::cairo_matrix_invert(&cm);
    draw::cairo_pattern_set_matrix(p, &cm);
    ApplyClip();
    std::vector<PathOp> ops;
    AddRectangle(ops, xd, yd, xd + wd, yd + hd);
    SetCairoPath(ops);
    draw::cairo_set_source(cr_, p);
    draw::cairo_fill(cr_);
    draw::cairo_pattern_destroy(p);
    draw::cairo_surface_destroy(s);
}

void GdiContext::Blit(double xd, double yd, double wd, double hd, const Dib* dib, double xs, double ys, double ws,
                      double hs, uint32_t rop) {
    if (inPath_) return;
    if (dib && !(full_.m12 == 0 && full_.m21 == 0)) return TurnedBlit(xd, yd, wd, hd, *dib, xs, ys, ws, hs, false);
    DeviceBox box;
    if (!BoxOf(ToDevice({xd, yd}), ToDevice({xd + wd, yd + hd}), box)) return;
    if (ws < 0) box.flipX = !box.flipX, xs += ws, ws = -ws;
    if (hs < 0) box.flipY = !box.flipY, ys += hs, hs = -hs;
    const uint8_t op = uint8_t(rop >> 16);
    const bool usesSource = ((op >> 2) ^ op) & 0x33;
    const bool usesPattern = ((op >> 4) ^ op) & 0x0F;
    if (usesSource && (!dib || ws <= 0 || hs <= 0)) return;
    // The pattern: the brush's colour (or its pattern, sampled per pixel).
    const Brush& brush = CurrentBrush();
    const Dib* pat = (brush.style == kBsPattern || brush.style == kBsDibPattern || brush.style == kBsDibPatternPt)
                         ? brush.pattern.get()
                         : nullptr;
    if (usesPattern && brush.style == kBsNull) return;
    const uint32_t patColor = ToPixel(brush.color);
    // Pixels inside the clip and the surface.
    const RegionPtr area = BlitArea(box, state_.hasClip ? state_.clip.get() : nullptr, width_, height_);
    draw::cairo_surface_flush(surface_);
    const double fw = box.x1 - box.x0, fh = box.y1 - box.y0;
    const int nr = draw::cairo_region_num_rectangles(area.get());
    std::vector<int32_t> srcX;
    for (int k = 0; k < nr; ++k) {
        cairo_rectangle_int_t r;
        draw::cairo_region_get_rectangle(area.get(), k, &r);
        if (usesSource) {
            srcX.assign(size_t(r.width), -1);
            for (int32_t x = r.x; x < r.x + r.width; ++x) {
                const double u = (x - box.x0 + 0.5) / fw;
                const double sxv = xs + (box.flipX ? 1 - u : u) * ws;
                const int32_t si = int32_t(std::floor(sxv));
                srcX[size_t(x - r.x)] = si >= 0 && si < dib->width ? si : -1;
            }
        }
        for (int32_t y = r.y; y < r.y + r.height; ++y) {
            uint32_t* row = reinterpret_cast<uint32_t*>(target_.WritableRow(y));
            const uint32_t* srow = nullptr;
            if (usesSource) {
                const double v = (y - box.y0 + 0.5) / fh;
                const int32_t sy = int32_t(std::floor(ys + (box.flipY ? 1 - v : v) * hs));
                if (sy < 0 || sy >= dib->height) continue;
                srow = dib->pixels.data() + size_t(sy) * dib->width;
            }
            for (int32_t x = r.x; x < r.x + r.width; ++x) {
                uint32_t s = 0;
                if (usesSource) {
                    const int32_t si = srcX[size_t(x - r.x)];
                    if (si < 0) continue;
                    s = srow[si] & 0xFFFFFF;
                }
                uint32_t p = patColor;
                if (usesPattern && pat && pat->width > 0 && pat->height > 0) {
                    const int32_t px = ((x - state_.brushOrgX) % pat->width + pat->width) % pat->width;
                    const int32_t py = ((y - state_.brushOrgY) % pat->height + pat->height) % pat->height;
                    const size_t i = size_t(py) * pat->width + px;
                    p = pat->mono ? ToPixel(pat->monoBits[i] ? state_.bkColor : state_.textColor)
                                  : pat->pixels[i] & 0xFFFFFF;
                }
                row[x] = Rop3(op, p, s, row[x] & 0xFFFFFF);
            }
        }
    }
    draw::cairo_surface_mark_dirty(surface_);
}

void GdiContext::AlphaBlend(double xd, double yd, double wd, double hd, const Dib& dib, double xs, double ys,
                            double ws, double hs, uint32_t blend) {
    if (inPath_) return;
    if (!(full_.m12 == 0 && full_.m21 == 0)) return TurnedBlit(xd, yd, wd, hd, dib, xs, ys, ws, hs, dib.hasAlpha);
    DeviceBox box;
    if (!BoxOf(ToDevice({xd, yd}), ToDevice({xd + wd, yd + hd}), box)) return;
    if (ws <= 0 || hs <= 0) return;
    const uint32_t constant = blend >> 16 & 0xFF;
    const bool perPixel = (blend >> 24 & 1) != 0;  // AC_SRC_ALPHA: premultiplied source alpha
    const RegionPtr area = BlitArea(box, state_.hasClip ? state_.clip.get() : nullptr, width_, height_);
    draw::cairo_surface_flush(surface_);
    const double fw = box.x1 - box.x0, fh = box.y1 - box.y0;
    const int nr = draw::cairo_region_num_rectangles(area.get());
    for (int k = 0; k < nr; ++k) {
        cairo_rectangle_int_t r;
        draw::cairo_region_get_rectangle(area.get(), k, &r);
        for (int32_t y = r.y; y < r.y + r.height; ++y) {
            const double v = (y - box.y0 + 0.5) / fh;
            const int32_t sy = int32_t(std::floor(ys + (box.flipY ? 1 - v : v) * hs));
            if (sy < 0 || sy >= dib.height) continue;
            uint32_t* row = reinterpret_cast<uint32_t*>(target_.WritableRow(y));
            const uint32_t* srow = dib.pixels.data() + size_t(sy) * dib.width;
            for (int32_t x = r.x; x < r.x + r.width; ++x) {
                const double u = (x - box.x0 + 0.5) / fw;
                const int32_t sx = int32_t(std::floor(xs + (box.flipX ? 1 - u : u) * ws));
                if (sx < 0 || sx >= dib.width) continue;
                const uint32_t s = srow[sx], d = row[x];
                const uint32_t sa = perPixel && dib.hasAlpha ? (s >> 24) : 255;
                // Premultiplied source scaled by the constant alpha, over the destination.
                const uint32_t a = sa * constant / 255;
                uint32_t out = 0;
                for (int c = 0; c < 24; c += 8) {
                    const uint32_t sc = (s >> c & 0xFF) * constant / 255, dc = d >> c & 0xFF;
                    const uint32_t pre = perPixel && dib.hasAlpha ? sc : (s >> c & 0xFF) * a / 255;
                    out |= std::min<uint32_t>(255, pre + dc * (255 - a) / 255) << c;
                }
                row[x] = out;
            }
        }
    }
    draw::cairo_surface_mark_dirty(surface_);
}

}  // namespace detail
}  // namespace px
