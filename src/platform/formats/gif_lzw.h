// The GIF reader's own LZW decoder, for frames whose minimum code size
// giflib refuses (9 to 11: literal codes wider than its 8-bit pixels, which
// other decoders read), and the entry that decodes every first frame with it
// (for the tests that hold it to giflib's results).
#pragma once

#include <cstdint>

#include "formats/codecs.h"

namespace px {
namespace detail {

// Minimum code sizes that giflib decodes, and those that only our decoder
// does: a size of 12 or more leaves no room for a code in 12 bits.
constexpr int kGiflibMaxCodeSize = 8;
constexpr int kOwnLzwMaxCodeSize = 11;

// The LZW data of one frame, decoded exactly as giflib 5.2 decodes them (the
// same codes, table, code widths, handling of a full table and of broken
// code chains, and the same failures), with pixel values as wide as the
// minimum code size needs. Memory is fixed (three tables of 4096 entries);
// reads stay inside the data; every call ends after at most `count` pixels
// plus one code, or at the end of the data.
class GifLzwDecoder {
public:
    enum class Result : uint8_t { Ok, EndCode, ReadFailed, ImageDefect };

    // data: the frame's sub-blocks, from the size byte of the first one, to
    // the end of the file; minCodeSize: the byte before them (2 to 11).
    GifLzwDecoder(ByteSpan data, int minCodeSize);
    GifLzwDecoder(const GifLzwDecoder&) = delete;
    GifLzwDecoder& operator=(const GifLzwDecoder&) = delete;

    // The next `count` pixel values into out. `given` counts those written,
    // also when the call fails or meets the end code (EndCode).
    Result Decode(uint16_t* out, int32_t count, int32_t& given);
    // After the last pixel: moves past the rest of the sub-blocks and the
    // block of size 0 that ends them (ReadFailed when the data end first).
    Result SkipRest();

private:
    static constexpr int kMaxBits = 12;
    static constexpr int kMaxCode = 4095;
    static constexpr uint16_t kNoSuchCode = 4098;

    Result NextByte(uint8_t& byte);
    Result NextCode(int& code);
    // The first pixel of a code's string, following its prefixes; at most
    // kMaxCode steps.
    int FirstPixelOf(int code) const;

    ByteSpan data_;
    size_t pos_ = 0;       // the next byte of the data
    size_t blockLeft_ = 0; // bytes of the current sub-block not yet read
    int minCodeSize_, clearCode_, endCode_;
    int runningCode_, runningBits_, maxCode1_;
    int lastCode_;
    uint32_t valueMask_;   // giflib keeps pixel values in 8 bits
    uint32_t shiftWord_ = 0;
    int shiftState_ = 0;
    int stackPtr_ = 0;
    uint16_t prefix_[kMaxCode + 1];
    uint16_t suffix_[kMaxCode + 1];
    uint16_t stack_[kMaxCode + 1];
};

// DecodeGif with every first frame decoded by GifLzwDecoder instead of
// giflib; for the tests that compare the two.
Bitmap DecodeGifWithOwnLzw(ByteSpan file, SizeGate gate = {});

}  // namespace detail
}  // namespace px
