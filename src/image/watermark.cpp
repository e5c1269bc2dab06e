#include "image/watermark.h"

#include <algorithm>
#include <vector>

#include "formats/png.h"
#include "formats/picture.h"
#include "image/vk_object.h"
#include "rtl/arith.h"
#include "rtl/failure.h"
#include "system/files.h"

namespace px {

namespace {

int32_t Half(int32_t n) { return int32_t(RoundEven(Extended(n) / 2)); }

// An opacity is a percentage: above 100 it would scale alphas past 255 and
// wrap them round (opacity 200 turns alpha 128 into 0 and punches a hole
// where the mark is half opaque), so it acts as 100.
uint32_t Percent(uint8_t opacity) { return opacity > 100 ? 100 : opacity; }

// The part of a w x h mark at (x, y) that lies on a W x H image: image
// columns x0..x1-1 and rows y0..y1-1; the mark's pixel for image pixel
// (i, j) is (i - x, j - y).
struct Overlap {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int32_t x = 0, y = 0;
    bool Empty() const { return x0 >= x1 || y0 >= y1; }
    int32_t Count() const { return x1 - x0; }
};

Overlap Clip(const Bitmap& image, const Bitmap& mark, int32_t x, int32_t y) {
    Overlap o;
    o.x = x, o.y = y;
    o.x0 = int32_t(std::max<int64_t>(0, x));
    o.y0 = int32_t(std::max<int64_t>(0, y));
    o.x1 = int32_t(std::min<int64_t>(image.Width(), int64_t(x) + mark.Width()));
    o.y1 = int32_t(std::min<int64_t>(image.Height(), int64_t(y) + mark.Height()));
    return o;
}

inline uint8_t Over(uint32_t m, uint32_t c, uint32_t a) { return uint8_t((m * a + c * (255 - a) + 255) >> 8); }

// 24- and 32-bit images, blended in place (a' = 0 gives c back exactly).
template <size_t Step>
void BlendAlphaDirect(Bitmap& image, const Bitmap& mark, const Overlap& o, const uint8_t* alpha) {
    const int32_t count = o.Count();
    for (int32_t j = o.y0; j < o.y1; ++j) {
        uint8_t* d = image.WritableRow(j) + size_t(o.x0) * Step;
        const uint8_t* m = mark.Row(j - o.y) + size_t(o.x0 - o.x) * 4;
        for (int32_t i = 0; i < count; ++i, d += Step, m += 4) {
            const uint32_t a = alpha[m[3]];
            d[0] = Over(m[0], d[0], a);
            d[1] = Over(m[1], d[1], a);
            d[2] = Over(m[2], d[2], a);
        }
    }
}

// Palette and 16-bit images: the span under the mark is read as 32 bits,
// blended, and written back in the image's format, run by run, so that
// pixels under a' = 0 keep their stored value (palette index included).
void BlendAlphaSpans(Bitmap& image, const Bitmap& mark, const Overlap& o, const uint8_t* alpha) {
    const int32_t count = o.Count();
    std::vector<uint32_t> span(static_cast<size_t>(count));
    std::vector<uint8_t> touched(static_cast<size_t>(count));
    for (int32_t j = o.y0; j < o.y1; ++j) {
        image.SpanTo32(j, o.x0, count, span.data());
        const uint8_t* m = mark.Row(j - o.y) + size_t(o.x0 - o.x) * 4;
        std::fill(touched.begin(), touched.end(), uint8_t(0));
        for (int32_t i = 0; i < count; ++i) {
            const uint32_t a = alpha[m[size_t(i) * 4 + 3]];
            if (!a) continue;
            const uint8_t* mp = m + size_t(i) * 4;
            const uint32_t c = span[size_t(i)];
            span[size_t(i)] = uint32_t(Over(mp[0], c & 0xFF, a)) | uint32_t(Over(mp[1], c >> 8 & 0xFF, a)) << 8 |
                              uint32_t(Over(mp[2], c >> 16 & 0xFF, a)) << 16;
            touched[size_t(i)] = 1;
        }
        for (int32_t i = 0; i < count;) {
            if (!touched[size_t(i)]) { ++i; continue; }
            int32_t end = i;
            while (end < count && touched[size_t(end)]) ++end;
            image.SpanFrom32(j, o.x0 + i, end - i, span.data() + i);
            i = end;
        }
    }
}

// The file as a PNG with an alpha channel, as straight B, G, R, A pixels;
// false when it is no PNG, a damaged one, or one without alpha. Why it is
// not is of no interest: the constant-alpha path follows.
bool ReadAlphaMark(const std::string& fileName, Bitmap& mark) {
    try {
        const FileBytes file = ReadWholeFile(fileName);
        bool hasAlpha = false;
        Bitmap decoded = DecodePngRgba(file, hasAlpha);
        if (!hasAlpha) return false;
        mark.Swap(decoded);
        return true;
    } catch (const OutOfMemory&) {
        throw;  // the other path would need as much
    } catch (const Failure&) {
        return false;
    }
}

}  // namespace

WatermarkOrigin WatermarkPosition(uint8_t code, int32_t W, int32_t H, int32_t w, int32_t h) {
    const int32_t centreX = Half(W) - Half(w), centreY = Half(H) - Half(h);
    switch (code) {
    case 0: return {0, 0};
    case 1: return {centreX, 0};
    case 2: return {W - w, 0};
    case 4: return {0, H - h};
    case 5: return {centreX, H - h};
    case 6: return {W - w, H - h};
    default: return {centreX, centreY};  // 3, and 7 to 255
    }
}

void BlendAlphaMark(Bitmap& image, const Bitmap& mark, int32_t x, int32_t y, uint8_t opacity) {
    if (mark.Format() != PixelFormat::Bits32) throw Failure("Watermark pixels must be 32-bit B, G, R, A");
    const Overlap o = Clip(image, mark, x, y);
    if (o.Empty()) return;
    uint8_t alpha[256];
    const uint32_t percent = Percent(opacity);
    for (uint32_t a = 0; a < 256; ++a) alpha[a] = uint8_t(a * percent / 100);
    switch (image.Format()) {
    case PixelFormat::Bits24: BlendAlphaDirect<3>(image, mark, o, alpha); break;
    case PixelFormat::Bits32: BlendAlphaDirect<4>(image, mark, o, alpha); break;
    default: BlendAlphaSpans(image, mark, o, alpha); break;
    }
}

void BlendConstantMark(Bitmap& image, const Bitmap& picture, int32_t x, int32_t y, uint8_t opacity) {
    const uint32_t s = uint32_t(RoundEven(Extended(Percent(opacity)) * 255 / 100));
    Bitmap result = image.To32();
    const Overlap o = Clip(result, picture, x, y);
    if (!o.Empty()) {
        const int32_t count = o.Count();
        std::vector<uint32_t> source(static_cast<size_t>(count));
        for (int32_t j = o.y0; j < o.y1; ++j) {
            picture.SpanTo32(j - o.y, o.x0 - o.x, count, source.data());
            const uint8_t* m = reinterpret_cast<const uint8_t*>(source.data());
            uint8_t* d = result.WritableRow(j) + size_t(o.x0) * 4;
            for (size_t k = 0; k < size_t(count) * 4; ++k) d[k] = uint8_t((m[k] * s + d[k] * (255 - s) + 127) / 255);
        }
    }
    image.Swap(result);
}

void AddWatermark(Bitmap& image, const std::string& fileName, uint8_t position, uint8_t opacity) {
    // The mark is loaded whatever the image, so that a missing or damaged
    // mark file is reported also when there is nothing to stamp it on.
    const Picture picture = LoadPicture(fileName);
    if (image.Empty()) return;
    const WatermarkOrigin at =
        WatermarkPosition(position, image.Width(), image.Height(), picture.Width(), picture.Height());
    Bitmap mark;
    if (ReadAlphaMark(fileName, mark)) {
        BlendAlphaMark(image, mark, at.x, at.y, opacity);
        return;
    }
    // The picture as decoded is already drawn over white at its own size.
    BlendConstantMark(image, picture.Image(), at.x, at.y, opacity);
}

void T_vk_object::AddWatermark() {
    const std::string fileName = FileNameParam(0);
    const uint8_t position = ByteParam(1);
    const uint8_t opacity = ByteParam(2);
    px::AddWatermark(FCurrentImage, fileName, position, opacity);
}

}  // namespace px
