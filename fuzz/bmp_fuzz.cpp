// libFuzzer target for the BMP reader: any input either decodes or fails
// with a Failure; whatever decodes survives a write and a second read
// unchanged. The gate caps the picture as the image loader does, so that
// the fuzzer explores the decoder rather than the allocator.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "graphics/codecs.h"
#include "rtl/failure.h"

namespace {

void Cap(void*, int32_t width, int32_t height) {
    if (width > 4000 || height > 4000) throw px::Failure("too large");
}

bool SameImage(const px::Bitmap& a, const px::Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.Format() != b.Format()) return false;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x)
            if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    px::Bitmap image;
    try {
        image = px::DecodeBmp(px::ByteView(data, size), px::SizeGate{Cap, nullptr});
    } catch (const px::Failure&) {
        return 0;
    }
    const std::vector<uint8_t> file = px::EncodeBmp(image);
    px::Bitmap again;
    try {
        again = px::DecodeBmp(file);
    } catch (const px::Failure&) {
        std::abort();  // our own output must read back
    }
    if (!SameImage(image, again)) std::abort();
    return 0;
}
