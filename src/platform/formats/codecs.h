// What every codec of formats/ shares: the bytes a decoder takes, the size
// gate it reports the picture's size to, and the encoding an encoder gives.
// Each format's decoder and encoder are declared in its own header
// (formats/bmp.h, jpeg.h, png.h, gif.h, icon.h), and found by kind or
// extension in the table of formats (formats/formats.h). Every decoder
// checks the header against the data's real size first, reports the
// picture's size before any pixel is decoded (so callers can refuse huge
// pictures without allocating them), and fails with the format's own message
// (a Failure). No C library's error crosses these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "graphics/bitmap.h"
#include "system/files.h"

namespace px {

// Bytes that an encoder made, in a block of its own that goes with them.
class EncodedBytes {
public:
    EncodedBytes() = default;
    // Takes a block of `capacity` bytes from AllocateScratch whose first
    // `size` bytes are the encoding.
    EncodedBytes(uint8_t* data, size_t size, size_t capacity) : data_(data), size_(size), capacity_(capacity) {}
    EncodedBytes(EncodedBytes&& other) noexcept { swap(other); }
    EncodedBytes& operator=(EncodedBytes&& other) noexcept {
        EncodedBytes(static_cast<EncodedBytes&&>(other)).swap(*this);
        return *this;
    }
    EncodedBytes(const EncodedBytes&) = delete;
    EncodedBytes& operator=(const EncodedBytes&) = delete;
    ~EncodedBytes() { FreeScratch(data_, capacity_); }

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    void swap(EncodedBytes& other) noexcept {
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
        std::swap(capacity_, other.capacity_);
    }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0, capacity_ = 0;
};

// Called with the picture's size once the header is read, before the pixels
// are decoded; it may throw to refuse the picture. May be empty.
class SizeGate {
public:
    SizeGate() = default;
    // Any callable of (width, height).
    template <class Check, class = std::enable_if_t<!std::is_same_v<std::decay_t<Check>, SizeGate>>>
    SizeGate(Check check) : check_(std::move(check)) {}  // NOLINT(google-explicit-constructor)
    void operator()(int32_t width, int32_t height) const {
        if (check_) check_(width, height);
    }

private:
    std::function<void(int32_t, int32_t)> check_;
};

// What an encoder makes: the file as pieces one after another, with the
// storage they lie in, so that a save writes it and the export stores it
// without gathering it first. A BMP encoding's rows are pieces of the bitmap
// itself: it serves while that bitmap lives unchanged. Every other encoding
// owns its bytes.
class Encoding {
public:
    Encoding() = default;
    explicit Encoding(EncodedBytes block);
    explicit Encoding(std::vector<uint8_t> bytes);
    // `head` and the pieces that point into it and elsewhere.
    Encoding(std::vector<uint8_t> head, std::vector<ByteSpan> pieces);
    // The same, with the other blocks the pieces point into, which go with
    // the encoding.
    Encoding(std::vector<uint8_t> head, std::vector<ByteSpan> pieces, std::vector<std::vector<uint8_t>> blocks);
    Encoding(Encoding&&) noexcept = default;
    Encoding& operator=(Encoding&&) noexcept = default;
    Encoding(const Encoding&) = delete;
    Encoding& operator=(const Encoding&) = delete;

    const ByteSpan* Pieces() const { return pieces_.data(); }
    size_t PieceCount() const { return pieces_.size(); }
    size_t Size() const;
    bool Empty() const { return Size() == 0; }
    // The whole file in one block of its own (a copy).
    std::vector<uint8_t> Bytes() const;

private:
    EncodedBytes block_;
    std::vector<uint8_t> owned_;
    std::vector<std::vector<uint8_t>> blocks_;
    std::vector<ByteSpan> pieces_;
};

}  // namespace px
