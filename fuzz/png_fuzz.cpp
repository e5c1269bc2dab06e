// Fuzz target: the PNG decoder in both forms, and the encoder on what it decodes.
// Every input must end in a picture or a Failure, with no crash, leak or
// undefined behaviour. Pictures are capped at 16 megapixels so that a large
// claim costs no more than the fuzzer's memory.
#include <cstddef>
#include <cstdint>

#include "fuzz_limits.h"
#include "formats/png.h"
#include "rtl/failure.h"

constexpr uint64_t kEncodeLimit = uint64_t(1) << 16;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const px::ByteSpan input(data, size);
    const px::SizeGate gate = pxfuzz::Gate();
    try {
        bool alpha = false;
        (void)px::DecodePngRgba(input, alpha, gate);
        px::Bitmap image = px::DecodePng(input, gate);
        if (uint64_t(image.Width()) * uint64_t(image.Height()) <= kEncodeLimit) (void)px::EncodePng(image, {1});
    } catch (const px::Failure&) {
    }
    return 0;
}
