// The work a metafile asks for, counted over its records before it is
// played, by the same rules on both builds: records, points (of lines,
// curves, polygons and paths, characters of text), the area the drawing
// records cover on the picture against the picture's area, and the clip's
// complexity (clip operations and the rectangles of clip regions). A file
// past a bound of kMetafileBudget (formats/decoder_limits.h) is refused
// with a message that says which, before anything is drawn.
#pragma once

#include <cstdint>

#include "formats/codecs.h"
#include "metafile/metafile_format.h"
#include "metafile/metafile_mapping.h"

namespace px {
namespace detail {

struct MetafileWork {
    uint64_t records = 0;
    uint64_t points = 0;
    double coverings = 0;     // the area drawn, in pictures' areas
    uint64_t clipRects = 0;   // clip operations, and the rectangles of clip regions
    double edgeRows = 0;      // the most rows of the picture that the edges of one filled figure cross
};

// The transform that puts an enhanced metafile's frame (in its reference
// device's pixels) onto a picture of width x height, as the system's player
// maps it; false when the header gives no frame to map.
bool EmfPlayback(const EmfHeader& h, int32_t width, int32_t height, XForm& out);

// Counts the work of the records; throws past the budget. width and height
// are the picture's.
MetafileWork CountEmfWork(ByteSpan file, const EmfHeader& h, int32_t width, int32_t height);
MetafileWork CountWmfWork(ByteSpan file, const PlaceableHeader& h, int32_t width, int32_t height);

}  // namespace detail

// The work of a metafile drawn at width x height (throws past the budget).
detail::MetafileWork CheckMetafileWork(ByteSpan file, int32_t width, int32_t height);

}  // namespace px
