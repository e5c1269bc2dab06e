// Metafile surface: the header and natural size, then playback of every
// record onto a target no larger than 256 x 256 (the whole frame still maps
// onto it, so far-away and huge coordinates are exercised).
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "metafile/metafile.h"
#include "rtl/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const px::ByteSpan file(data, size);
    try {
        const px::MetafileSize s = px::ReadMetafileSize(file);
        px::Bitmap target(std::min(s.width, 256), std::min(s.height, 256), px::ScreenPixelFormat());
        px::PlayMetafile(file, target);
    } catch (const px::Failure&) {
    }
    return 0;
}
