// JPEG files through libjpeg (jpeg.cpp), made upright by their EXIF
// orientation where asked (orientation.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "formats/codecs.h"
#include "graphics/bitmap.h"

namespace px {

// JPEG through libjpeg: 24-bit, or 8-bit grey with a grey palette for a
// greyscale file; CMYK and YCCK become RGB. Failures say what is wrong with
// the data (decoder_messages.h). With `upright` the file's EXIF orientation
// is applied as the rows are decoded (formats/orientation.h): the gate sees
// the upright size, and the memory is that of the one upright picture.
Bitmap DecodeJpeg(ByteSpan file, SizeGate gate = {}, bool upright = false);
struct JpegSettings {
    int quality = 90;  // 1 to 100, with baseline quantisation tables
};
// Baseline, standard Huffman tables, 4:2:0, floating-point DCT, JFIF 1.01
// with density unit 0 and density 1 x 1; the image converted to 24-bit RGB.
// An image with no pixels gives no bytes.
// The bytes are handed over in the encoder's own block.
Encoding EncodeJpeg(const Bitmap& image, const JpegSettings& settings = {});
// What the encoding of a picture of that size at quality 90 seldom exceeds:
// three bits a pixel (a photograph takes less), at least 64 KB.
size_t JpegSizeGuess(int32_t width, int32_t height);

}  // namespace px
