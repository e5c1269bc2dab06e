// Every enhanced metafile record this component knows, a row each. The one
// list the record check (metafile_check.cpp) and the portable player
// (portable/metafile_player_posix.cpp) are both built from; the rest of the
// code names the records by the constants made from it (kEmrPolygon, ...).
//
//   X(type, Name, least, fits, draws)
//
//   type   the record's number in the file
//   Name   its name; the constant is kEmr<Name>
//   least  its smallest sound size in bytes, the type and size included:
//          the fixed fields it must hold
//   fits   what else must lie inside it (a rule of metafile_check.cpp):
//          Fixed when the fixed fields are all; Never for a record the
//          Windows build never hands to the system's player
//   draws  the portable player's handler for it; Skip for a record it
//          passes over (of no effect on the picture, or not drawn by it)
//
// Adding a record is adding its row, its rule if it needs a new one, and its
// handler if it is drawn. A type that has no row is unknown: the Windows
// build leaves it out of what it hands on, the portable player skips it.
#pragma once

#include <cstdint>

#define PX_EMF_RECORDS(X)                                                    \
    X(1, Header, 8, Never, Skip) /* a second header */                       \
    X(2, PolyBezier, 28, Points32, Poly)                                     \
    X(3, Polygon, 28, Points32, Poly)                                        \
    X(4, Polyline, 28, Points32, Poly)                                       \
    X(5, PolyBezierTo, 28, Points32, Poly)                                   \
    X(6, PolylineTo, 28, Points32, Poly)                                     \
    X(7, PolyPolyline, 32, PolyPoints32, PolyPoly)                           \
    X(8, PolyPolygon, 32, PolyPoints32, PolyPoly)                            \
    X(9, SetWindowExtEx, 16, Fixed, SetWindowExt)                            \
    X(10, SetWindowOrgEx, 16, Fixed, SetWindowOrg)                           \
    X(11, SetViewportExtEx, 16, Fixed, SetViewportExt)                       \
    X(12, SetViewportOrgEx, 16, Fixed, SetViewportOrg)                       \
    X(13, SetBrushOrgEx, 16, Fixed, SetBrushOrg)                             \
    X(14, Eof, 8, Fixed, Skip)                                               \
    X(15, SetPixelV, 20, Fixed, SetPixel)                                    \
    X(16, SetMapperFlags, 12, Fixed, Skip)                                   \
    X(17, SetMapMode, 12, Fixed, SetMapMode)                                 \
    X(18, SetBkMode, 12, Fixed, SetBkMode)                                   \
    X(19, SetPolyFillMode, 12, Fixed, SetPolyFillMode)                       \
    X(20, SetRop2, 12, Fixed, SetRop2)                                       \
    X(21, SetStretchBltMode, 12, Fixed, Skip)                                \
    X(22, SetTextAlign, 12, Fixed, SetTextAlign)                             \
    X(23, SetColorAdjustment, 8, Fixed, Skip)                                \
    X(24, SetTextColor, 12, Fixed, SetTextColor)                             \
    X(25, SetBkColor, 12, Fixed, SetBkColor)                                 \
    X(26, OffsetClipRgn, 16, Fixed, OffsetClipRgn)                           \
    X(27, MoveToEx, 16, Fixed, MoveTo)                                       \
    X(28, SetMetaRgn, 8, Fixed, Skip)                                        \
    X(29, ExcludeClipRect, 24, Fixed, ExcludeClipRect)                       \
    X(30, IntersectClipRect, 24, Fixed, IntersectClipRect)                   \
    X(31, ScaleViewportExtEx, 24, Fixed, ScaleViewportExt)                   \
    X(32, ScaleWindowExtEx, 24, Fixed, ScaleWindowExt)                       \
    X(33, SaveDc, 8, Fixed, SaveDc)                                          \
    X(34, RestoreDc, 12, RestoreLevel, RestoreDc)                            \
    X(35, SetWorldTransform, 32, Fixed, SetWorldTransform)                   \
    X(36, ModifyWorldTransform, 36, Fixed, ModifyWorldTransform)             \
    X(37, SelectObject, 12, ObjectOrStock, SelectObject)                     \
    X(38, CreatePen, 28, ObjectSlot, CreatePen)                              \
    X(39, CreateBrushIndirect, 24, ObjectSlot, CreateBrushIndirect)          \
    X(40, DeleteObject, 12, ObjectSlot, DeleteObject)                        \
    X(41, AngleArc, 28, Fixed, AngleArc)                                     \
    X(42, Ellipse, 24, Fixed, Ellipse)                                       \
    X(43, Rectangle, 24, Fixed, Rectangle)                                   \
    X(44, RoundRect, 32, Fixed, RoundRect)                                   \
    X(45, Arc, 40, Fixed, Arc)                                               \
    X(46, Chord, 40, Fixed, Arc)                                             \
    X(47, Pie, 40, Fixed, Arc)                                               \
    X(48, SelectPalette, 12, ObjectOrStock, Skip)                            \
    X(49, CreatePalette, 16, NewPalette, CreatePalette)                      \
    X(50, SetPaletteEntries, 20, PaletteEntries, Skip)                       \
    X(51, ResizePalette, 8, Fixed, Skip)                                     \
    X(52, RealizePalette, 8, Fixed, Skip)                                    \
    X(53, ExtFloodFill, 8, Fixed, Skip)                                      \
    X(54, LineTo, 16, Fixed, LineTo)                                         \
    X(55, ArcTo, 40, Fixed, Arc)                                             \
    X(56, PolyDraw, 28, PolyDraw32, PolyDraw)                                \
    X(57, SetArcDirection, 12, Fixed, SetArcDirection)                       \
    X(58, SetMiterLimit, 12, Fixed, SetMiterLimit)                           \
    X(59, BeginPath, 8, Fixed, BeginPath)                                    \
    X(60, EndPath, 8, Fixed, EndPath)                                        \
    X(61, CloseFigure, 8, Fixed, CloseFigure)                                \
    X(62, FillPath, 8, Fixed, FillPath)                                      \
    X(63, StrokeAndFillPath, 8, Fixed, StrokeAndFillPath)                    \
    X(64, StrokePath, 8, Fixed, StrokePath)                                  \
    X(65, FlattenPath, 8, Fixed, FlattenPath)                                \
    X(66, WidenPath, 8, Fixed, WidenPath)                                    \
    X(67, SelectClipPath, 12, Fixed, SelectClipPath)                         \
    X(68, AbortPath, 8, Fixed, AbortPath)                                    \
    X(70, GdiComment, 8, Never, Skip) /* EMF+ and other comments */          \
    X(71, FillRgn, 32, RegionWithBrush, FillRgn)                             \
    X(72, FrameRgn, 40, RegionWithBrush, Skip)                               \
    X(73, InvertRgn, 28, Region, InvertRgn)                                  \
    X(74, PaintRgn, 28, Region, PaintRgn)                                    \
    X(75, ExtSelectClipRgn, 16, ClipRegion, ExtSelectClipRgn)                \
    X(76, BitBlt, 100, SourceOrPattern, Bitmaps)                             \
    X(77, StretchBlt, 108, SourceOrPattern, Bitmaps)                         \
    X(78, MaskBlt, 8, Never, Skip)                                           \
    X(79, PlgBlt, 8, Never, Skip)                                            \
    X(80, SetDiBitsToDevice, 76, Scans, Bitmaps)                             \
    X(81, StretchDiBits, 80, DibOrPattern, Bitmaps)                          \
    X(82, ExtCreateFontIndirectW, 104, ObjectSlot, CreateFont)               \
    X(83, ExtTextOutA, 76, Text8, ExtTextOut)                                \
    X(84, ExtTextOutW, 76, Text16, ExtTextOut)                               \
    X(85, PolyBezier16, 28, Points16, Poly)                                  \
    X(86, Polygon16, 28, Points16, Poly)                                     \
    X(87, Polyline16, 28, Points16, Poly)                                    \
    X(88, PolyBezierTo16, 28, Points16, Poly)                                \
    X(89, PolylineTo16, 28, Points16, Poly)                                  \
    X(90, PolyPolyline16, 32, PolyPoints16, PolyPoly)                        \
    X(91, PolyPolygon16, 32, PolyPoints16, PolyPoly)                         \
    X(92, PolyDraw16, 28, PolyDraw16, PolyDraw)                              \
    X(93, CreateMonoBrush, 32, DibBrush, CreateDibBrush)                     \
    X(94, CreateDibPatternBrushPt, 32, DibBrush, CreateDibBrush)             \
    X(95, ExtCreatePen, 52, ExtPen, ExtCreatePen)                            \
    X(96, PolyTextOutA, 40, PolyText8, PolyTextOut)                          \
    X(97, PolyTextOutW, 40, PolyText16, PolyTextOut)                         \
    X(98, SetIcmMode, 12, Fixed, Skip)                                       \
    X(99, CreateColorSpace, 12, ObjectSlot, Skip)                            \
    X(100, SetColorSpace, 8, Fixed, Skip)                                    \
    X(101, DeleteColorSpace, 12, ObjectSlot, Skip)                           \
    X(114, AlphaBlend, 108, Source, Bitmaps)                                 \
    X(115, SetLayout, 8, Fixed, Skip)                                        \
    X(116, TransparentBlt, 108, Source, Bitmaps)                             \
    X(118, GradientFill, 36, Gradient, GradientFill)                         \
    X(120, SetTextJustification, 8, Fixed, Skip)                             \
    X(122, CreateColorSpaceW, 12, ObjectSlot, Skip)

namespace px {
namespace detail {

#define PX_EMF_RECORD_CONSTANT(type, Name, least, fits, draws) kEmr##Name = type,
enum EmfRecordType : uint32_t { PX_EMF_RECORDS(PX_EMF_RECORD_CONSTANT) };
#undef PX_EMF_RECORD_CONSTANT

}  // namespace detail
}  // namespace px
