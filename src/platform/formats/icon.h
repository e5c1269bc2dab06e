// Windows icon files (.ico), for the picture class.
#pragma once

#include "graphics/bitmap.h"
#include "formats/codecs.h"

namespace px {

// The largest image of the icon (the first of equals; more colours win a
// tie of size), drawn onto white in the screen's colour format as the system
// draws an icon: the AND mask blanks to white, a 32-bit image with alpha is
// blended over white. The image may be a device-independent bitmap or a PNG.
// Fails with "Icon image is not valid" for anything else.
Bitmap DecodeIcon(ByteSpan file, SizeGate gate = {});

}  // namespace px
