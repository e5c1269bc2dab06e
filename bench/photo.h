// The benchmarks' 4000 x 3000 photograph-like picture: smooth gradients with
// a little noise, so that the compressed sizes are those of real pictures
// (JPEG about 1.5 bits a pixel at quality 90).
#pragma once

#include "graphics/bitmap.h"

namespace bench {

constexpr int32_t kPhotoWidth = 4000, kPhotoHeight = 3000;

inline px::Bitmap MakePhoto() {
    px::Bitmap b(kPhotoWidth, kPhotoHeight, px::PixelFormat::Bits24);
    uint32_t seed = 1;
    for (int32_t y = 0; y < kPhotoHeight; ++y) {
        uint8_t* p = b.WritableRow(y);
        for (int32_t x = 0; x < kPhotoWidth; ++x, p += 3) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int(seed >> 28) - 8;
            auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            p[0] = clamp((x * 255) / kPhotoWidth + noise);
            p[1] = clamp((y * 255) / kPhotoHeight + noise);
            p[2] = clamp(128 + ((x + y) % 512 < 256 ? (x + y) % 256 : 255 - (x + y) % 256) / 2 + noise - 64);
        }
    }
    return b;
}

}  // namespace bench
