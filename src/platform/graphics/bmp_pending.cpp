// TEMPORARY: stands in for the BMP reader and writer until they are merged;
// delete this file then. Every BMP fails as a damaged one would.
#include "graphics/codecs.h"
#include "rtl/failure.h"

namespace px {

Bitmap DecodeBmp(ByteView, SizeGate) { throw Failure("BMP codec is not available"); }

std::vector<uint8_t> EncodeBmp(const Bitmap&) { throw Failure("BMP codec is not available"); }

}  // namespace px
