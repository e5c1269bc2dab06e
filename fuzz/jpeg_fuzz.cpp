// Fuzz target: the JPEG decoder, made upright by the file's EXIF orientation
// as LoadPhoto decodes (which reads the same rows as a plain decode when the
// file has none), and the encoder on what it decodes.
// Every input must end in a picture or a Failure, with no crash, leak or
// undefined behaviour. Pictures are capped at 16 megapixels so that a large
// claim costs no more than the fuzzer's memory.
#include <cstddef>
#include <cstdint>

#include "fuzz_limits.h"
#include "formats/jpeg.h"
#include "rtl/failure.h"

constexpr uint64_t kEncodeLimit = uint64_t(1) << 16;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const px::ByteSpan input(data, size);
    const px::SizeGate gate = pxfuzz::Gate();
    try {
        px::Bitmap image = px::DecodeJpeg(input, gate, true);
        if (uint64_t(image.Width()) * uint64_t(image.Height()) <= kEncodeLimit) (void)px::EncodeJpeg(image);
    } catch (const px::Failure&) {
    }
    return 0;
}
