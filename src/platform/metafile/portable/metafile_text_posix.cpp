// Text of metafile playback: the logical font matched to an installed one
// through fontconfig (Arial to Liberation Sans and the like, by the
// system's aliases), drawn without anti-aliasing at the record's reference
// point with its character advances.
#include <algorithm>
#include <cmath>

#include "metafile/portable/metafile_gdi_posix.h"

namespace px {
namespace detail {

namespace {

constexpr double kPi = 3.14159265358979323846;

void AppendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6), out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12), out += char(0x80 | (c >> 6 & 0x3F)), out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18), out += char(0x80 | (c >> 12 & 0x3F)), out += char(0x80 | (c >> 6 & 0x3F)),
            out += char(0x80 | (c & 0x3F));
    }
}

// The Symbol font's letters are Greek; its private-use forms too.
uint32_t SymbolToUnicode(uint32_t c) {
    static const char16_t upper[] = u"ΑΒΧΔΕΦΓΗΙϑΚΛΜΝΟΠΘΡΣΤΥςΩΞΨΖ";
    static const char16_t lower[] = u"αβχδεφγηιϕκλμνοπθρστυϖωξψζ";
    if (c >= 0xF020 && c <= 0xF0FF) c -= 0xF000;
    if (c >= 'A' && c <= 'Z') return upper[c - 'A'];
    if (c >= 'a' && c <= 'z') return lower[c - 'a'];
    switch (c) {
        case 0xB4: return 0x00D7;  // multiply
        case 0xB8: return 0x00F7;  // divide
        case 0xB1: return 0x00B1;
        case 0xA3: return 0x2264;
        case 0xB3: return 0x2265;
        case 0xB9: return 0x2260;
        case 0xBB: return 0x2248;
        case 0xA5: return 0x221E;
        case 0xB6: return 0x2202;
        case 0xE5: return 0x2211;
        case 0xF2: return 0x222B;
        case 0xD6: return 0x221A;
        case 0x2D: return 0x2212;
        default: return c;
    }
}

// Fontconfig's configuration and cairo's font caches are process-wide;
// released at exit so that a leak checker sees nothing of them.
struct FontLibraries {
    ~FontLibraries() {
        draw::cairo_debug_reset_static_data();
        draw::FcFini();
    }
};

struct FontFaceCache {
    std::string face;
    int weight = -1;
    bool italic = false;
    bool sameFamily = false;  // the installed font is the one asked for
    cairo_font_face_t* cairoFace = nullptr;
    ~FontFaceCache() {
        if (cairoFace) draw::cairo_font_face_destroy(cairoFace);
    }
};

// A cairo face for the logical font, matched by fontconfig (which maps
// the usual Windows families to metric-compatible ones).
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
        const char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}

cairo_font_face_t* FaceFor(const Font& f, bool& sameFamily) {
    static FontLibraries libraries;  // constructed first, so destroyed after the cache
    static thread_local FontFaceCache cache[8];
    static thread_local unsigned next = 0;
    for (FontFaceCache& c : cache)
        if (c.cairoFace && c.face == f.face && c.weight == f.weight && c.italic == f.italic) {
            sameFamily = c.sameFamily;
            return c.cairoFace;
        }
    FcPattern* pat = draw::FcPatternCreate();
    const std::string family = f.face.empty() ? std::string("Arial") : f.face;
    draw::FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    draw::FcPatternAddInteger(pat, FC_WEIGHT, f.weight >= 600 ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    draw::FcPatternAddInteger(pat, FC_SLANT, f.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    draw::FcPatternAddBool(pat, FC_ANTIALIAS, FcFalse);
    draw::FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    draw::FcDefaultSubstitute(pat);
    FcResult result;
    FcPattern* match = draw::FcFontMatch(nullptr, pat, &result);
    draw::FcPatternDestroy(pat);
    if (!match) return nullptr;
    FcChar8* matched = nullptr;
    sameFamily = draw::FcPatternGetString(match, FC_FAMILY, 0, &matched) == FcResultMatch && matched &&
                 SameName(reinterpret_cast<const char*>(matched), family);
    cairo_font_face_t* face = draw::cairo_ft_font_face_create_for_pattern(match);
    draw::FcPatternDestroy(match);
    FontFaceCache& slot = cache[next++ % 8];
    if (slot.cairoFace) draw::cairo_font_face_destroy(slot.cairoFace);
    slot.cairoFace = face;
    slot.face = f.face;
    slot.weight = f.weight;
    slot.italic = f.italic;
    slot.sameFamily = sameFamily;
    return face;
}

bool IsSymbolFace(const std::string& face) {
    std::string l;
    for (char c : face) l += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return l == "symbol" || l == "wingdings" ? l == "symbol" : false;
}

// A character's glyph (if the font has one) and its advance along the
// baseline in device pixels.
struct GlyphItem {
    bool have;
    cairo_glyph_t glyph;
    double advance;
};

// The glyphs of the first n characters of the run, one per character (a
// surrogate pair is one), with the record's advances or else the font's
// plus the character extra (device pixels).
std::vector<GlyphItem> ShapeText(cairo_t* cr, cairo_scaled_font_t* sf, const TextRun& run, size_t n, bool symbol,
                                 double sx, double charExtra) {
    std::vector<GlyphItem> items;
    items.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = run.text[i];
        size_t units = 1;
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && run.text[i + 1] >= 0xDC00 && run.text[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (run.text[i + 1] - 0xDC00);
            units = 2;
        }
        if (symbol) c = SymbolToUnicode(c);
        GlyphItem it{false, {0, 0, 0}, 0};
        if (run.glyphIndices) {
            it.glyph.index = c;
            it.have = true;
        } else if (c > ' ') {
            std::string utf8;
            AppendUtf8(utf8, c);
            cairo_glyph_t* gl = nullptr;
            int ng = 0;
            if (draw::cairo_scaled_font_text_to_glyphs(sf, 0, 0, utf8.c_str(), int(utf8.size()), &gl, &ng, nullptr, nullptr,
                                                 nullptr) == CAIRO_STATUS_SUCCESS &&
                ng > 0) {
                it.glyph.index = gl[0].index;
                it.have = true;
            }
            draw::cairo_glyph_free(gl);
        }
        if (!run.dx.empty()) {
            const size_t step = run.dxPairs ? 2 : 1;
            double d = 0;
            for (size_t u = 0; u < units; ++u)
                if ((i + u) * step < run.dx.size()) d += run.dx[(i + u) * step];
            it.advance = d * sx;
        } else {
            cairo_text_extents_t te{};
            if (it.have) {
                draw::cairo_scaled_font_glyph_extents(sf, &it.glyph, 1, &te);
            } else {
                draw::cairo_text_extents(cr, " ", &te);
            }
            it.advance = std::hypot(te.x_advance, te.y_advance) + charExtra;
        }
        items.push_back(it);
        i += units - 1;
    }
    return items;
}

}  // namespace

void GdiContext::SetSourceColor(uint32_t color) {
    draw::cairo_set_source_rgb(cr_, (color & 0xFF) / 255.0, (color >> 8 & 0xFF) / 255.0, (color >> 16 & 0xFF) / 255.0);
}

void GdiContext::FillTextRect(const TextRun& run) {
    const Point a = ToDevice({double(run.rect[0]), double(run.rect[1])});
    const Point c = ToDevice({double(run.rect[2]), double(run.rect[3])});
    draw::cairo_new_path(cr_);
    draw::cairo_rectangle(cr_, std::lround(std::min(a.x, c.x)), std::lround(std::min(a.y, c.y)),
                    std::lround(std::fabs(c.x - a.x)), std::lround(std::fabs(c.y - a.y)));
    SetSourceColor(state_.bkColor);
    draw::cairo_fill(cr_);
}

void GdiContext::ClipTextRect(const TextRun& run) {
    const Point a = ToDevice({double(run.rect[0]), double(run.rect[1])});
    const Point c = ToDevice({double(run.rect[2]), double(run.rect[3])});
    draw::cairo_new_path(cr_);
    draw::cairo_rectangle(cr_, std::min(a.x, c.x), std::min(a.y, c.y), std::fabs(c.x - a.x), std::fabs(c.y - a.y));
    draw::cairo_clip(cr_);
}

cairo_scaled_font_t* GdiContext::SelectTextFont(cairo_font_face_t* face, const Font& font, double sx, double sy,
                                                double ca, double sa, double& em) {
    draw::cairo_set_font_face(cr_, face);
    // Size: a negative height is the em height, a positive one the cell
    // height (ascent and descent); 0 picks a default.
    em = font.height == 0 ? 16 * sy : std::fabs(double(font.height)) * sy;
    cairo_matrix_t fm;
    draw::cairo_matrix_init_scale(&fm, 1, 1);
    draw::cairo_set_font_matrix(cr_, &fm);
    cairo_font_extents_t unit;
    draw::cairo_font_extents(cr_, &unit);
    if (font.height > 0 && unit.ascent + unit.descent > 0) em /= (unit.ascent + unit.descent);
    // Glyphs larger than the picture are pointless; cairo's font caches
    // also misbehave at absurd sizes.
    em = std::min(em, std::min(2048.0, 2.0 * std::max(width_, height_) + 16));
    if (em < 0.5) return nullptr;
    // A width other than 0 is the average character width: the glyphs are
    // stretched so that the font's average width (its OS/2 table's) meets it.
    double stretch = 1;
    if (font.width != 0) {
        draw::cairo_matrix_init_scale(&fm, em, em);
        draw::cairo_set_font_matrix(cr_, &fm);
        if (FT_Face ft = draw::cairo_ft_scaled_font_lock_face(draw::cairo_get_scaled_font(cr_))) {
            const TT_OS2* os2 = static_cast<const TT_OS2*>(draw::FT_Get_Sfnt_Table(ft, FT_SFNT_OS2));
            if (os2 && os2->xAvgCharWidth > 0 && ft->units_per_EM > 0) {
                const double average = em * os2->xAvgCharWidth / ft->units_per_EM;
                stretch = std::fabs(double(font.width)) * sx / average;
            }
            draw::cairo_ft_scaled_font_unlock_face(draw::cairo_get_scaled_font(cr_));
        }
        stretch = std::max(0.05, std::min(20.0, stretch));
        if (em * stretch > 2048) stretch = 2048 / em;
    }
    draw::cairo_matrix_init(&fm, em * stretch * ca, -em * stretch * sa, em * sa, em * ca, 0, 0);
    draw::cairo_set_font_matrix(cr_, &fm);
    cairo_scaled_font_t* sf = draw::cairo_get_scaled_font(cr_);
    return draw::cairo_scaled_font_status(sf) == CAIRO_STATUS_SUCCESS ? sf : nullptr;
}

void GdiContext::FillTextCell(const TextLine& line) {
    draw::cairo_new_path(cr_);
    const double height = line.ascent + line.descent;
    const double ax = line.ox - line.ascent * line.dx, ay = line.oy - line.ascent * line.dy;
    draw::cairo_move_to(cr_, ax, ay);
    draw::cairo_line_to(cr_, ax + line.total * line.bx, ay + line.total * line.by);
    draw::cairo_line_to(cr_, ax + line.total * line.bx + height * line.dx, ay + line.total * line.by + height * line.dy);
    draw::cairo_line_to(cr_, ax + height * line.dx, ay + height * line.dy);
    draw::cairo_close_path(cr_);
    SetSourceColor(state_.bkColor);
    draw::cairo_fill(cr_);
}

void GdiContext::DrawTextDecorations(const Font& font, const TextLine& line) {
    const double thick = std::max(1.0, std::round(line.em / 14));
    auto bar = [&](double off) {
        draw::cairo_new_path(cr_);
        const double x0 = line.ox + off * line.dx, y0 = line.oy + off * line.dy;
        draw::cairo_move_to(cr_, x0, y0);
        draw::cairo_line_to(cr_, x0 + line.total * line.bx, y0 + line.total * line.by);
        draw::cairo_line_to(cr_, x0 + line.total * line.bx + thick * line.dx, y0 + line.total * line.by + thick * line.dy);
        draw::cairo_line_to(cr_, x0 + thick * line.dx, y0 + thick * line.dy);
        draw::cairo_close_path(cr_);
        draw::cairo_fill(cr_);
    };
    if (font.underline) bar(line.descent / 2);
    if (font.strikeOut) bar(-line.ascent / 3);
}

void GdiContext::Text(const TextRun& run) {
    if (inPath_) return;  // text in paths is not outlined here
    const Font& font = CurrentFont();
    const size_t n = std::min<size_t>(run.text.size(), 8192);
    const uint32_t align = state_.textAlign;
    const bool updateCp = (align & kTaUpdateCp) != 0;
    const Point ref = updateCp ? state_.position : run.reference;

    // Scales of the logical-to-device mapping along x and y.
    const Point vx = full_.ApplyVector({1, 0}), vy = full_.ApplyVector({0, 1});
    const double sx = std::hypot(vx.x, vx.y), sy = std::hypot(vy.x, vy.y);
    if (!(sx > 0 && sy > 0) || !std::isfinite(sx) || !std::isfinite(sy)) return;

    // The device angle of the baseline: the escapement (tenths of a degree,
    // counter-clockwise on screen) and the turn of the world transform.
    // (Visual angles: counter-clockwise on a screen whose y runs down.)
    const XForm& w = state_.page.world;
    const double worldTurn = std::atan2(-w.m12, w.m11);
    const double angle = font.escapement / 10.0 * kPi / 180 + worldTurn;
    const double ca = std::cos(angle), sa = std::sin(angle);

    ApplyClip();
    const Point origin = ToDevice(ref);
    if (!(std::fabs(origin.x) < 1e7 && std::fabs(origin.y) < 1e7)) return;

    if ((run.options & kEtoOpaque) && run.hasRect) FillTextRect(run);
    if (n == 0) return;

    bool sameFamily = false;
    cairo_font_face_t* face = FaceFor(font, sameFamily);
    if (!face) return;
    // Glyph indices name glyphs of the font asked for: with another font in
    // its place they would draw the wrong letters, so they draw nothing.
    if (run.glyphIndices && !sameFamily) return;
    draw::cairo_save(cr_);
    if ((run.options & kEtoClipped) && run.hasRect) ClipTextRect(run);
    TextLine line;
    cairo_scaled_font_t* sf = SelectTextFont(face, font, sx, sy, ca, sa, line.em);
    if (!sf) {
        draw::cairo_restore(cr_);
        return;
    }
    const std::vector<GlyphItem> items =
        ShapeText(cr_, sf, run, n, IsSymbolFace(font.face), sx, state_.charExtra * sx);
    for (const GlyphItem& it : items) line.total += it.advance;
    if (!std::isfinite(line.total)) line.total = 0;

    cairo_font_extents_t fe;
    draw::cairo_scaled_font_extents(sf, &fe);
    line.ascent = fe.ascent, line.descent = fe.descent;

    // The reference point on the baseline, per alignment.
    double along = 0, across = 0;  // along the baseline, and down from it
    switch (align & kTaHorizontalMask) {
        case kTaRight: along = -line.total; break;
        case kTaCenter: along = -line.total / 2; break;
        default: break;
    }
    switch (align & kTaVerticalMask) {
        case kTaBaseline: across = 0; break;
        case kTaBottom: across = -line.descent; break;
        default: across = line.ascent; break;  // kTaTop
    }
    // Device vectors: along the baseline and downwards across it.
    line.bx = ca, line.by = -sa, line.dx = sa, line.dy = ca;
    line.ox = origin.x + along * line.bx + across * line.dx;
    line.oy = origin.y + along * line.by + across * line.dy;

    // An opaque background fills the cell, unless the record's box did.
    if (state_.bkMode == kBkOpaque && !(run.options & kEtoOpaque)) FillTextCell(line);

    std::vector<cairo_glyph_t> glyphs;
    double pos = 0;
    for (const GlyphItem& it : items) {
        // Glyphs sit on whole pixels, as the system places them.
        if (it.have)
            glyphs.push_back({it.glyph.index, std::floor(line.ox + pos * line.bx + 0.5),
                              std::floor(line.oy + pos * line.by + 0.5)});
        pos += it.advance;
    }
    SetSourceColor(state_.textColor);
    if (!glyphs.empty()) draw::cairo_show_glyphs(cr_, glyphs.data(), int(glyphs.size()));
    if (font.underline || font.strikeOut) DrawTextDecorations(font, line);
    draw::cairo_restore(cr_);
    appliedClipVersion_ = 0;  // cairo_restore put the clip back; reapply to be sure
    if (updateCp) {
        const Point endDev{origin.x + line.total * line.bx, origin.y + line.total * line.by};
        // back to logical: invert the full transform
        const double det = full_.Determinant();
        if (det != 0 && std::isfinite(det)) {
            const double px = endDev.x - full_.dx, py = endDev.y - full_.dy;
            state_.position = {(px * full_.m22 - py * full_.m21) / det, (py * full_.m11 - px * full_.m12) / det};
        }
    }
}

}  // namespace detail
}  // namespace px
