// TEMPORARY: stands in for the metafile player until it is merged; delete
// this file then. Every metafile fails as a damaged one would.
#include "graphics/metafile.h"
#include "rtl/failure.h"

namespace px {

MetafileSize ReadMetafileSize(ByteView) { throw Failure("Metafile playback is not available"); }

void PlayMetafile(ByteView, Bitmap&) { throw Failure("Metafile playback is not available"); }

}  // namespace px
