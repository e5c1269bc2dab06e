// The size gate shared by the decoder fuzz targets: pictures are capped at
// 16 megapixels, so that a large claim costs no more than the fuzzer's memory
// and the fuzzer explores the decoders rather than the allocator.
#pragma once

#include <cstdint>

#include "formats/codecs.h"
#include "rtl/failure.h"

namespace pxfuzz {

constexpr uint64_t kDecodeLimit = uint64_t(1) << 24;

inline void Cap(int32_t width, int32_t height) {
    if (uint64_t(width) * uint64_t(height) > kDecodeLimit) throw px::Failure("too large for fuzzing");
}

inline px::SizeGate Gate() { return px::SizeGate(Cap); }

}  // namespace pxfuzz
