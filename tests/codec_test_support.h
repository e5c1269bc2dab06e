// What the per-format codec tests share: a smooth picture, palette pictures
// of noise, a failure's message, the sizes a decoder's gate was shown.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/codecs.h"
#include "graphics/bitmap.h"
#include "rtl/failure.h"
#include "test_support.h"

namespace pxtest::codec {

using pxtest::MaxDifference;
using pxtest::SamePixels;

using px::Bitmap;
using px::PixelFormat;

// The message of the failure that f raises; "" (and a test failure) when it
// raises none.
inline std::string FailureOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const px::Failure& e) {
        return e.Message();
    }
    ADD_FAILURE() << "no failure";
    return "";
}

inline bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A smooth picture that a lossy codec keeps close.
inline Bitmap Gradient(int32_t w, int32_t h, PixelFormat format = PixelFormat::Bits24) {
    Bitmap b(w, h, format);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            b.SetPixel(x, y, px::ColorValue(uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t(128 + (x - y) / 4)));
    return b;
}

// The same colours in a 24-bit bitmap.
inline Bitmap As24(const Bitmap& source) {
    Bitmap out(source.Width(), source.Height(), PixelFormat::Bits24);
    for (int32_t y = 0; y < source.Height(); ++y)
        for (int32_t x = 0; x < source.Width(); ++x) out.SetPixel(x, y, source.Pixel(x, y));
    return out;
}

inline std::vector<uint8_t> Noise(size_t n, uint32_t seed) {
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    return v;
}

inline Bitmap PaletteImage(PixelFormat format, int32_t w, int32_t h, size_t entries) {
    Bitmap b(w, h, format);
    b.WritablePalette().clear();
    for (size_t i = 0; i < entries; ++i) b.WritablePalette().push_back({uint8_t(i * 7), uint8_t(255 - i), uint8_t(i * 13), 0});
    const int bpp = px::BitsPerPixel(format);
    for (int32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> noise = Noise(b.Stride(), uint32_t(y + 1));
        for (int32_t x = 0; x < w; ++x) {
            const int index = noise[size_t(x) % noise.size()] % int(entries);
            const int shift = 8 - bpp - (x * bpp) % 8;
            uint8_t& byte = b.WritableRow(y)[size_t(x) * size_t(bpp) / 8];
            byte = uint8_t((byte & ~(((1 << bpp) - 1) << shift)) | index << shift);
        }
    }
    return b;
}

struct SeenSize {
    int32_t width = -1, height = -1;
    bool refuse = false;
};
inline px::SizeGate RecordSize(SeenSize* seen) {
    return [seen](int32_t w, int32_t h) {
        seen->width = w, seen->height = h;
        if (seen->refuse) throw px::Failure("refused by the gate");
    };
}

inline uint32_t Rgb(uint8_t r, uint8_t g, uint8_t b) { return px::ColorValue(r, g, b); }

// Four colours of a GIF's colour table, as red, green and blue bytes.
inline const std::vector<uint8_t> kFourColours = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};

}  // namespace pxtest::codec
