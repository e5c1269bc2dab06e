// PNG files: read through libpng, written through libdeflate (png.cpp).
#pragma once

#include "formats/codecs.h"
#include "graphics/bitmap.h"

namespace px {

// PNG through libpng. DecodePng draws the picture over white (its transparent
// parts come out white). DecodePngRgba gives the straight pixels with their
// alpha, as 32-bit B, G, R, A rows, and tells whether the file has an alpha
// channel (colour type 4 or 6).
Bitmap DecodePng(ByteSpan file, SizeGate gate = {});
Bitmap DecodePngRgba(ByteSpan file, bool& hasAlphaChannel, SizeGate gate = {});
struct PngSettings {
    int level = 7;  // deflate level 0 to 9
    // The threads that deflate (the caller's among them); 0: one for each
    // processor, at most kMaxPngThreads. The bytes are the same for any.
    unsigned threads = 0;
};
constexpr unsigned kMaxPngThreads = 16;
// Palette PNG for 1, 4 and 8 bits, RGB otherwise; Sub filter on every row;
// IDAT chunks of at most 65535 bytes. The bytes depend on the picture and
// the level alone.
Encoding EncodePng(const Bitmap& image, const PngSettings& settings = {});

}  // namespace px
