// The GIF reader's own LZW decoder. It follows giflib's decoder step for
// step, so that a frame it decodes gives what giflib would give if it took
// wider literal codes: the same table entries (also for codes that are not
// yet defined), the same code widths (12 bits at most; a full table is kept
// until a clear code), and the same failures (data that end, a sub-block of
// size 0 inside the data, a code chain that is broken or too long). Pixel
// values are 16 bits wide; at minimum code sizes up to 8 they are cut to
// giflib's 8 bits, which only broken chains ever need.
#include "formats/gif_lzw.h"

#include <algorithm>

namespace px {
namespace detail {

GifLzwDecoder::GifLzwDecoder(ByteSpan data, int minCodeSize)
    : data_(data),
      minCodeSize_(minCodeSize),
      clearCode_(1 << minCodeSize),
      endCode_(clearCode_ + 1),
      runningCode_(endCode_ + 1),
      runningBits_(minCodeSize + 1),
      maxCode1_(1 << runningBits_),
      lastCode_(kNoSuchCode),
      valueMask_(minCodeSize <= kGiflibMaxCodeSize ? 0xFFu : 0xFFFFu) {
    std::fill(prefix_, prefix_ + kMaxCode + 1, kNoSuchCode);
    std::fill(suffix_, suffix_ + kMaxCode + 1, uint16_t(0));
}

GifLzwDecoder::Result GifLzwDecoder::NextByte(uint8_t& byte) {
    if (blockLeft_ == 0) {
        if (pos_ >= data_.size) return Result::ReadFailed;
        const size_t size = data_.data[pos_++];
        // The end code comes before the block of size 0 that ends the data.
        if (size == 0) return Result::ImageDefect;
        if (data_.size - pos_ < size) return Result::ReadFailed;
        blockLeft_ = size;
    }
    byte = data_.data[pos_++];
    --blockLeft_;
    return Result::Ok;
}

GifLzwDecoder::Result GifLzwDecoder::NextCode(int& code) {
    if (runningBits_ > kMaxBits) return Result::ImageDefect;
    while (shiftState_ < runningBits_) {
        uint8_t byte = 0;
        const Result r = NextByte(byte);
        if (r != Result::Ok) return r;
        shiftWord_ |= uint32_t(byte) << shiftState_;
        shiftState_ += 8;
    }
    code = int(shiftWord_ & ((1u << runningBits_) - 1));
    shiftWord_ >>= runningBits_;
    shiftState_ -= runningBits_;
    // Codes grow a bit when the next code no longer fits; at 12 bits a full
    // table stays as it is.
    if (runningCode_ < kMaxCode + 2 && ++runningCode_ > maxCode1_ && runningBits_ < kMaxBits) {
        maxCode1_ <<= 1;
        ++runningBits_;
    }
    return Result::Ok;
}

int GifLzwDecoder::FirstPixelOf(int code) const {
    int steps = 0;
    while (code > clearCode_ && steps++ <= kMaxCode) {
        if (code > kMaxCode) return kNoSuchCode;
        code = prefix_[code];
    }
    return code;
}

GifLzwDecoder::Result GifLzwDecoder::Decode(uint16_t* out, int32_t count, int32_t& given) {
    int32_t i = 0;
    while (stackPtr_ != 0 && i < count) out[i++] = stack_[--stackPtr_];
    while (i < count) {
        int code = 0;
        const Result r = NextCode(code);
        if (r != Result::Ok) {
            given = i;
            return r;
        }
        if (code == endCode_) {
            given = i;
            return Result::EndCode;
        }
        if (code == clearCode_) {
            // Entries are made only from the end code up, and only up to
            // the running code: those are the ones to forget.
            std::fill(prefix_ + endCode_, prefix_ + std::min(runningCode_, kMaxCode + 1), kNoSuchCode);
            runningCode_ = endCode_ + 1;
            runningBits_ = minCodeSize_ + 1;
            maxCode1_ = 1 << runningBits_;
            lastCode_ = kNoSuchCode;
            continue;
        }
        const int entry = runningCode_ - 2;  // the table entry this code completes
        if (code < clearCode_) {
            out[i++] = uint16_t(code);
        } else {
            // The code's string, last pixel first, onto the stack.
            int chain = code;
            if (prefix_[code] == kNoSuchCode) {
                // Only the entry being made may be used before it exists (its
                // string is the last code's and that string's first pixel).
                chain = lastCode_;
                const int first = FirstPixelOf(code == entry ? lastCode_ : code);
                suffix_[entry] = stack_[stackPtr_++] = uint16_t(uint32_t(first) & valueMask_);
            }
            while (stackPtr_ < kMaxCode && chain > clearCode_ && chain <= kMaxCode) {
                stack_[stackPtr_++] = suffix_[chain];
                chain = prefix_[chain];
            }
            if (stackPtr_ >= kMaxCode || chain > kMaxCode) {
                given = i;
                return Result::ImageDefect;
            }
            stack_[stackPtr_++] = uint16_t(uint32_t(chain) & valueMask_);
            while (stackPtr_ != 0 && i < count) out[i++] = stack_[--stackPtr_];
        }
        if (lastCode_ != kNoSuchCode && entry <= kMaxCode && prefix_[entry] == kNoSuchCode) {
            prefix_[entry] = uint16_t(lastCode_);
            suffix_[entry] = uint16_t(uint32_t(FirstPixelOf(code == entry ? lastCode_ : code)) & valueMask_);
        }
        lastCode_ = code;
    }
    given = i;
    return Result::Ok;
}

GifLzwDecoder::Result GifLzwDecoder::SkipRest() {
    pos_ += blockLeft_;
    blockLeft_ = 0;
    for (;;) {
        if (pos_ >= data_.size) return Result::ReadFailed;
        const size_t size = data_.data[pos_++];
        if (size == 0) return Result::Ok;
        if (data_.size - pos_ < size) return Result::ReadFailed;
        pos_ += size;
    }
}

}  // namespace detail
}  // namespace px
