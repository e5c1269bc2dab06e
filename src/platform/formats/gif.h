// GIF files through giflib, with our own LZW decoder of a frame's rows
// (gif.cpp, gif_lzw.h).
#pragma once

#include "formats/codecs.h"
#include "graphics/bitmap.h"

namespace px {

// GIF through giflib: the first frame at that frame's size, in the screen's
// colour format, transparent pixels white.
Bitmap DecodeGif(ByteSpan file, SizeGate gate = {});

}  // namespace px
