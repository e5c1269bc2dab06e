// Metafiles: the enhanced metafile and the placeable Windows metafile, their
// natural size in pixels, and their playback onto a white bitmap.
#pragma once

#include <cstdint>

#include "graphics/bitmap.h"
#include "formats/codecs.h"

namespace px {

struct MetafileSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The natural size: an enhanced metafile's frame at its reference device's
// resolution, a placeable Windows metafile's bounding box at the screen's.
// Fails for any other content, and for a size beyond the bitmap's limits.
// A gate hears of the size before those limits are applied, so that a load
// refuses a picture too large for it with its own size message.
MetafileSize ReadMetafileSize(ByteSpan file, const SizeGate& gate = SizeGate());

// Plays the metafile onto the whole of target (white, already sized).
void PlayMetafile(ByteSpan file, Bitmap& target);

}  // namespace px
