// The mapping of a metafile's logical coordinates onto the target's pixels,
// as a device context keeps it: the map mode, the window and the viewport
// (origins and extents), the world transform, and the playback transform
// that puts the reference device's pixels onto the target. The portable
// player draws through it, and the work count of both builds measures what a
// record covers with it.
#pragma once

#include <cstdint>

namespace px {
namespace detail {

struct Point {
    double x = 0, y = 0;
};

// x' = x * m11 + y * m21 + dx, y' = x * m12 + y * m22 + dy
struct XForm {
    double m11 = 1, m12 = 0, m21 = 0, m22 = 1, dx = 0, dy = 0;
    Point Apply(Point p) const { return {p.x * m11 + p.y * m21 + dx, p.x * m12 + p.y * m22 + dy}; }
    Point ApplyVector(Point p) const { return {p.x * m11 + p.y * m21, p.x * m12 + p.y * m22}; }
    // this, then b
    XForm Then(const XForm& b) const;
    double Determinant() const { return m11 * m22 - m12 * m21; }
    bool Finite() const;
};

enum : int { kMmText = 1, kMmLoMetric, kMmHiMetric, kMmLoEnglish, kMmHiEnglish, kMmTwips, kMmIsotropic, kMmAnisotropic };

// The reference device: its size in pixels and in millimetres (each 1 where
// a file gives nothing usable).
struct ReferenceDevice {
    double pixelsX = 1, pixelsY = 1, millimetersX = 1, millimetersY = 1;
};

// The page state a save keeps and a restore brings back.
struct PageState {
    int mapMode = kMmText;
    double wox = 0, woy = 0, wex = 1, wey = 1, vox = 0, voy = 0, vex = 1, vey = 1;
    XForm world;
};

// The page mapping's rules, on a state of the caller's (which saves and
// restores it with the rest of its state).
class PageMapping {
public:
    PageMapping(const XForm& playback, const ReferenceDevice& device);
    const XForm& Playback() const { return playback_; }
    // Logical to device pixels for the state s.
    XForm Full(const PageState& s) const;

    void SetMapMode(PageState& s, int mode) const;
    void SetWindowExt(PageState& s, double x, double y) const;
    void SetViewportExt(PageState& s, double x, double y) const;
    void ScaleWindowExt(PageState& s, double xn, double xd, double yn, double yd) const;
    void ScaleViewportExt(PageState& s, double xn, double xd, double yn, double yd) const;
    // A transform that is not finite or not invertible is ignored.
    static void SetWorldTransform(PageState& s, const XForm& x);
    static void ModifyWorldTransform(PageState& s, const XForm& x, uint32_t mode);

private:
    void FixIsotropic(PageState& s) const;
    XForm playback_;
    ReferenceDevice device_;
};

}  // namespace detail
}  // namespace px
