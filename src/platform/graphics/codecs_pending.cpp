// TEMPORARY: stands in for the GIF and icon decoders until the codecs are
// merged; delete this file then. Every picture fails as a damaged one would.
#include "graphics/codecs.h"
#include "graphics/icon.h"
#include "rtl/failure.h"

namespace px {

Bitmap DecodeGif(ByteView, SizeGate) { throw Failure("GIF decoding is not available"); }

Bitmap DecodeIcon(ByteView, SizeGate) { throw Failure("Icon decoding is not available"); }

}  // namespace px
