// Fuzz target: the GIF decoder.
// Every input must end in a picture or a Failure, with no crash, leak or
// undefined behaviour. Pictures are capped at 16 megapixels so that a large
// claim costs no more than the fuzzer's memory.
#include <cstddef>
#include <cstdint>

#include "fuzz_limits.h"
#include "formats/gif.h"
#include "rtl/failure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const px::ByteSpan input(data, size);
    const px::SizeGate gate = pxfuzz::Gate();
    try {
        (void)px::DecodeGif(input, gate);
    } catch (const px::Failure&) {
    }
    return 0;
}
