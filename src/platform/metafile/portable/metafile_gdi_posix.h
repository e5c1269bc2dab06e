// The portable backend's drawing context for metafile playback: the state of
// a GDI device context (mapping, transforms, objects, path, clip, colours and
// modes) over a cairo image surface on the target bitmap's rows. The two
// record walkers (enhanced and Windows metafiles) turn records into calls
// here; this class knows nothing of records.
//
// Coordinates: logical -> world transform -> page (window to viewport) ->
// playback transform -> device pixels. A device point (x, y) is the top-left
// corner of pixel (x, y): a fill covers the pixels whose centres are inside,
// a cosmetic line covers the pixels a Bresenham walk from its first point to
// its last meets, the last one left out.
#pragma once

#include "metafile/portable/drawing_libraries_posix.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "formats/decoder_limits.h"
#include "metafile/metafile_mapping.h"

namespace px {
namespace detail {

// A device-independent bitmap decoded to 32-bit B, G, R, A rows, top-down.
struct Dib {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB
    bool hasAlpha = false;          // a 32-bit DIB with some alpha other than 0
    bool mono = false;              // 1-bit: colours come from the context
    bool bottomUp = true;           // rows were stored bottom-up
    std::vector<uint8_t> monoBits;  // 1-bit: index per pixel
};
// Decodes a BITMAPINFO and its bits, each range checked; false when the
// header is unsound or the bits are fewer than the header needs.
bool DecodeDib(const uint8_t* info, size_t infoSize, const uint8_t* bits, size_t bitsSize, Dib& out);
// The same for a packed bitmap: the header, its colour table, then the bits.
bool DecodePackedDib(const uint8_t* p, size_t size, Dib& out);

enum : uint32_t {
    kPsSolid = 0, kPsDash = 1, kPsDot = 2, kPsDashDot = 3, kPsDashDotDot = 4, kPsNull = 5,
    kPsInsideFrame = 6, kPsUserStyle = 7, kPsAlternate = 8, kPsStyleMask = 0xF,
    kPsEndcapRound = 0, kPsEndcapSquare = 0x100, kPsEndcapFlat = 0x200, kPsEndcapMask = 0xF00,
    kPsJoinRound = 0, kPsJoinBevel = 0x1000, kPsJoinMiter = 0x2000, kPsJoinMask = 0xF000,
    kPsGeometric = 0x10000,
};
enum : uint32_t { kBsSolid = 0, kBsNull = 1, kBsHatched = 2, kBsPattern = 3, kBsDibPattern = 5, kBsDibPatternPt = 6 };

struct Pen {
    uint32_t style = kPsSolid;
    double width = 0;  // logical units; 0 or 1 for a cosmetic pen
    uint32_t color = 0;
    std::vector<double> userStyle;
    bool geometricForm = false;  // created by ExtCreatePen with PS_GEOMETRIC
    bool cosmetic = false;       // created by ExtCreatePen with PS_COSMETIC: one pixel
};
struct Brush {
    uint32_t style = kBsSolid;
    uint32_t color = 0xFFFFFF;
    uint32_t hatch = 0;
    std::shared_ptr<Dib> pattern;
};
struct Font {
    int32_t height = 0, width = 0, escapement = 0, orientation = 0, weight = 400;
    bool italic = false, underline = false, strikeOut = false;
    uint8_t charSet = 0;
    std::string face;  // UTF-8
};

enum class ObjectKind : uint8_t { Pen, Brush, Font, Palette, Region, Other };
struct GdiObject {
    ObjectKind kind = ObjectKind::Other;
    Pen pen;
    Brush brush;
    Font font;
};
using ObjectRef = std::shared_ptr<const GdiObject>;

// Text output options, text alignment and background modes.
enum : uint32_t { kEtoOpaque = 2, kEtoClipped = 4, kEtoGlyphIndex = 0x10, kEtoPdy = 0x2000 };
enum : uint32_t {
    kTaUpdateCp = 1,
    kTaLeft = 0, kTaRight = 2, kTaCenter = 6, kTaHorizontalMask = 6,
    kTaTop = 0, kTaBottom = 8, kTaBaseline = 24, kTaVerticalMask = 24,
};
enum : uint32_t { kBkTransparent = 1, kBkOpaque = 2 };

enum : uint32_t { kRgnAnd = 1, kRgnOr = 2, kRgnXor = 3, kRgnDiff = 4, kRgnCopy = 5 };

// An integer rectangle in device pixels, right and bottom exclusive.
struct PixelRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
};

struct TextRun {
    Point reference;                 // logical
    std::u16string text;
    std::vector<int32_t> dx;         // logical advances, may be empty
    bool dxPairs = false;            // kEtoPdy: dx then dy per character
    uint32_t options = 0;
    bool hasRect = false;
    int32_t rect[4] = {0, 0, 0, 0};  // logical
    bool glyphIndices = false;
};

class GdiContext {
public:
    // Draws onto a 32-bit bitmap. The playback transform maps the
    // reference device's pixels onto the target; device is the reference
    // device's size in pixels and millimetres, for the fixed map modes.
    GdiContext(Bitmap& target, const XForm& playback, double devicePixelsX, double devicePixelsY,
               double deviceMillimetersX, double deviceMillimetersY);
    ~GdiContext();
    GdiContext(const GdiContext&) = delete;
    GdiContext& operator=(const GdiContext&) = delete;

    // Mapping.
    void SetMapMode(int mode);
    void SetWindowOrg(double x, double y);
    void SetWindowExt(double x, double y);
    void SetViewportOrg(double x, double y);
    void SetViewportExt(double x, double y);
    void OffsetWindowOrg(double x, double y);
    void OffsetViewportOrg(double x, double y);
    void ScaleWindowExt(double xn, double xd, double yn, double yd);
    void ScaleViewportExt(double xn, double xd, double yn, double yd);
    void SetWorldTransform(const XForm& x);
    void ModifyWorldTransform(const XForm& x, uint32_t mode);
    // The region data of clip records is in the reference device's pixels.
    const XForm& Playback() const { return mapping_.Playback(); }

    void SaveDC();
    void RestoreDC(int32_t relative);

    // Objects and modes.
    void SelectObject(const ObjectRef& object);
    void SelectStockObject(uint32_t index);
    void SetBkMode(uint32_t m) { state_.bkMode = m; }
    void SetBkColor(uint32_t c) { state_.bkColor = c & 0xFFFFFF; }
    void SetTextColor(uint32_t c) { state_.textColor = c & 0xFFFFFF; }
    void SetTextAlign(uint32_t a) { state_.textAlign = a; }
    void SetPolyFillMode(uint32_t m) { state_.fillMode = m; }
    void SetRop2(uint32_t r) { state_.rop2 = r; }
    void SetArcDirection(uint32_t d) { state_.arcClockwise = d == 2; }
    void SetMiterLimit(double m) { state_.miterLimit = m; }
    void SetBrushOrg(int32_t x, int32_t y) { state_.brushOrgX = x, state_.brushOrgY = y; }
    void SetTextCharExtra(int32_t e) { state_.charExtra = e; }

    // Drawing, in logical coordinates.
    void MoveTo(Point p);
    void LineTo(Point p);
    void Polyline(const std::vector<Point>& pts);
    void PolylineTo(const std::vector<Point>& pts);
    void PolyBezier(const std::vector<Point>& pts);
    void PolyBezierTo(const std::vector<Point>& pts);
    void PolyPolygon(const std::vector<Point>& pts, const std::vector<uint32_t>& counts);
    void PolyPolyline(const std::vector<Point>& pts, const std::vector<uint32_t>& counts);
    void PolyDraw(const std::vector<Point>& pts, const std::vector<uint8_t>& types);
    void Rectangle(double l, double t, double r, double b);
    void RoundRect(double l, double t, double r, double b, double w, double h);
    void Ellipse(double l, double t, double r, double b);
    enum class ArcKind { Arc, Chord, Pie, ArcTo };
    void Arc(ArcKind kind, double l, double t, double r, double b, Point start, Point end);
    void AngleArc(Point center, double radius, double startDeg, double sweepDeg);
    void SetPixel(Point p, uint32_t color);
    void Text(const TextRun& run);

    // Paths.
    void BeginPath();
    void EndPath() { inPath_ = false; }
    void AbortPath() { inPath_ = false; path_.clear(); }
    void CloseFigure();
    void FillPath();
    void StrokePath();
    void StrokeAndFillPath();
    void SelectClipPath(uint32_t mode);
    void FlattenPath() {}
    void WidenPath() {}

    // Clipping: rectangles in logical coordinates; regions in device pixels
    // (already mapped by the caller).
    void IntersectClipRect(double l, double t, double r, double b);
    void ExcludeClipRect(double l, double t, double r, double b);
    void OffsetClip(double dx, double dy);
    void SelectClipRegion(const std::vector<PixelRect>& rects, uint32_t mode, bool reset);
    // Regions drawn with a brush, in device pixels.
    void FillRegion(const std::vector<PixelRect>& rects, const Brush& brush);
    void InvertRegion(const std::vector<PixelRect>& rects);
    const Brush& CurrentBrush() const;
    uint8_t CurrentCharSet() const { return state_.font ? state_.font->font.charSet : 0; }
    // A polygon in logical coordinates filled with a brush, without the pen.
    void FillPolygonWith(const std::vector<Point>& pts, const Brush& brush);

    // Bitmaps: dest in logical coordinates; src in the DIB's pixels (top-down
    // rows, y from the top). Without a DIB the operation uses the pattern
    // and the destination only.
    void Blit(double xd, double yd, double wd, double hd, const Dib* dib, double xs, double ys, double ws, double hs,
              uint32_t rop);
    void TurnedBlit(double xd, double yd, double wd, double hd, const Dib& dib, double xs, double ys, double ws,
                    double hs, bool blend);
    void AlphaBlend(double xd, double yd, double wd, double hd, const Dib& dib, double xs, double ys, double ws,
                    double hs, uint32_t blend);

private:
    struct State {
        PageState page;
        ObjectRef pen, brush, font;
        uint32_t bkMode = kBkOpaque, bkColor = 0xFFFFFF, textColor = 0, textAlign = 0, fillMode = 1, rop2 = 13;
        bool arcClockwise = false;
        double miterLimit = 10;
        int32_t brushOrgX = 0, brushOrgY = 0, charExtra = 0;
        Point position;  // logical
        bool hasClip = false;
        std::shared_ptr<cairo_region_t> clip;  // device pixels
    };
    struct PathOp {
        enum Kind : uint8_t { Move, Line, Curve, Close } kind;
        Point p[3];
    };

    // Transforms.
    void UpdateTransform();
    Point ToDevice(Point p) const { return full_.Apply(p); }

    // Path building in device coordinates (into path_ or a scratch path).
    void AddMove(std::vector<PathOp>& to, Point logical);
    void AddLine(std::vector<PathOp>& to, Point logical);
    void AddCurve(std::vector<PathOp>& to, Point c1, Point c2, Point e);
    void AddClose(std::vector<PathOp>& to);
    void AddEllipseArc(std::vector<PathOp>& to, double cx, double cy, double rx, double ry, double a0, double a1,
                       bool connect);
    void AddRectangle(std::vector<PathOp>& to, double l, double t, double r, double b);
    // The figures of a poly-polygon or poly-polyline: `counts` points each,
    // in order, closed or open; a count past the points given ends the list,
    // and a figure of fewer than 2 points is skipped.
    std::vector<PathOp> Figures(const std::vector<Point>& pts, const std::vector<uint32_t>& counts, bool closed);

    // Drawing of a built device path with the current objects.
    enum : unsigned { kFill = 1, kStroke = 2 };
    void Draw(const std::vector<PathOp>& ops, unsigned what, bool closedShape);
    void FillOps(const std::vector<PathOp>& ops, const Brush& brush, bool evenOdd);
    void StrokeOps(const std::vector<PathOp>& ops, const Pen& pen);
    void CosmeticStroke(const std::vector<PathOp>& ops, const Pen& pen);
    void SetCairoPath(const std::vector<PathOp>& ops);
    bool SetSourceForBrush(const Brush& brush);
    // Paints the colour with the current raster operation under the clip:
    // inside the current path, or where coverage (an A8 mask of the
    // picture's size) is set, or everywhere.
    void PaintWithRop(uint32_t color, bool useCurrentPath, cairo_surface_t* coverage = nullptr);
    void ApplyClip();
    bool PenIsCosmetic(const Pen& pen) const;
    int PenDeviceWidth(const Pen& pen) const;
    const Pen& CurrentPen() const;
    const Font& CurrentFont() const;
    void CombineClip(cairo_region_t* rgn, uint32_t mode);
    void ClipRect(double l, double t, double r, double b, uint32_t mode);
    cairo_region_t* PathToRegion(const std::vector<PathOp>& ops, bool evenOdd);

    // Text, in its steps. A laid-out line in device space: its start on the
    // baseline, the unit vectors along the baseline (b) and down across it
    // (d), its length, the font's ascent and descent, and the em size.
    struct TextLine {
        double ox = 0, oy = 0, bx = 1, by = 0, dx = 0, dy = 1;
        double total = 0, ascent = 0, descent = 0, em = 0;
    };
    void SetSourceColor(uint32_t color);
    // The run's box filled with the background colour (kEtoOpaque).
    void FillTextRect(const TextRun& run);
    // The run's box intersected with cairo's clip (kEtoClipped).
    void ClipTextRect(const TextRun& run);
    // Sets the face at the logical font's size, stretch and angle (cos, sin);
    // gives the em size and the scaled font, or null when nothing can draw.
    cairo_scaled_font_t* SelectTextFont(cairo_font_face_t* face, const Font& font, double sx, double sy, double ca,
                                        double sa, double& em);
    // The character cell behind the line in the background colour.
    void FillTextCell(const TextLine& line);
    // Underline and strike-out bars along the line, in the current source.
    void DrawTextDecorations(const Font& font, const TextLine& line);

    Bitmap& target_;
    Bitmap scratch_;
    Bitmap* surfaceBitmap_;
    cairo_surface_t* surface_ = nullptr;
    cairo_t* cr_ = nullptr;
    int32_t width_, height_;
    PageMapping mapping_;
    State state_;
    std::vector<State> saved_;
    uint64_t overflow_ = 0;
    XForm full_;
    bool inPath_ = false;
    std::vector<PathOp> path_;
    uint64_t clipVersion_ = 1, appliedClipVersion_ = 0;
    double dashOffset_ = 0;
};


}  // namespace detail
}  // namespace px
