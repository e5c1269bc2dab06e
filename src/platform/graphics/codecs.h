// The picture services: one decoder and encoder per format, each taking or
// giving bytes, so that files, exports and tests share them. Every decoder
// checks the header against the data's real size first, reports the
// picture's size before any pixel is decoded (so callers can refuse huge
// pictures without allocating them), and fails with the format's own message
// (a Failure). No C library's error crosses these functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "graphics/bitmap.h"
#include "system/files.h"

namespace px {

struct ByteView {
    const uint8_t* data = nullptr;
    size_t size = 0;
    ByteView() = default;
    ByteView(const uint8_t* d, size_t s) : data(d), size(s) {}
    ByteView(const std::vector<uint8_t>& v) : data(v.data()), size(v.size()) {}  // NOLINT
    ByteView(const PixelBuffer& b) : data(b.data()), size(b.size()) {}  // NOLINT
};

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
    Encoding(std::vector<uint8_t> head, std::vector<FilePiece> pieces);
    // The same, with the other blocks the pieces point into, which go with
    // the encoding.
    Encoding(std::vector<uint8_t> head, std::vector<FilePiece> pieces, std::vector<std::vector<uint8_t>> blocks);
    Encoding(Encoding&&) noexcept = default;
    Encoding& operator=(Encoding&&) noexcept = default;
    Encoding(const Encoding&) = delete;
    Encoding& operator=(const Encoding&) = delete;

    const FilePiece* Pieces() const { return pieces_.data(); }
    size_t PieceCount() const { return pieces_.size(); }
    size_t Size() const;
    bool Empty() const { return Size() == 0; }
    // The whole file in one block of its own (a copy).
    std::vector<uint8_t> Bytes() const;

private:
    EncodedBytes block_;
    std::vector<uint8_t> owned_;
    std::vector<std::vector<uint8_t>> blocks_;
    std::vector<FilePiece> pieces_;
};

// BMP, our own reader and writer. The decoded bitmap keeps the file's pixel
// format, palette, masks, header form, and (run-length files) the file bytes.
Bitmap DecodeBmp(ByteView file, SizeGate gate = {});
// The same straight from an open file, for a large uncompressed picture whose
// headers and colour table lie in the file's first 64 KB: its rows are read
// into the bitmap's rows, with no copy of the whole file in memory. Gives
// what DecodeBmp gives for the file's contents, or nothing (and asks the gate
// nothing, or only what DecodeBmp would) when the file is another or would be
// refused: small, compressed, not a valid BMP, or shorter meanwhile than it
// was. Read failures are the reader's.
std::optional<Bitmap> DecodeBmpFile(FileReader& file, SizeGate gate = {});
// The file's headers, then each row of the bitmap itself (bottom-up) with
// its padding; an unchanged run-length picture's file as it was read. A
// bitmap without pixels gives no bytes.
Encoding EncodeBmp(const Bitmap& image);

// JPEG through libjpeg: 24-bit, or 8-bit grey with a grey palette for a
// greyscale file; CMYK and YCCK become RGB. Failures say what is wrong with
// the data (decoder_messages.h). With `upright` the file's EXIF orientation
// is applied as the rows are decoded (graphics/orientation.h): the gate sees
// the upright size, and the memory is that of the one upright picture.
Bitmap DecodeJpeg(ByteView file, SizeGate gate = {}, bool upright = false);
struct JpegSettings {
    int quality = 90;  // 1 to 100, with baseline quantisation tables
};
// Baseline, standard Huffman tables, 4:2:0, floating-point DCT, JFIF 1.01
// with density unit 0 and density 1 x 1; the image converted to 24-bit RGB.
// An image with no pixels gives no bytes.
// The bytes are handed over in the encoder's own block.
Encoding EncodeJpeg(const Bitmap& image, const JpegSettings& settings = {});
// What the encoding of a picture of that size at quality 90 seldom exceeds:
// three bits a pixel (a photograph takes less), at least 64 KB.
size_t JpegSizeGuess(int32_t width, int32_t height);

// PNG through libpng. DecodePng draws the picture over white (its transparent
// parts come out white). DecodePngRgba gives the straight pixels with their
// alpha, as 32-bit B, G, R, A rows, and tells whether the file has an alpha
// channel (colour type 4 or 6).
Bitmap DecodePng(ByteView file, SizeGate gate = {});
Bitmap DecodePngRgba(ByteView file, bool& hasAlphaChannel, SizeGate gate = {});
struct PngSettings {
    int level = 7;  // deflate level 0 to 9
    // The threads that deflate (the caller's among them); 0: one for each
    // processor, at most kMaxPngThreads. The bytes are the same for any.
    unsigned threads = 0;
};
constexpr unsigned kMaxPngThreads = 16;
// Palette PNG for 1, 4 and 8 bits, RGB otherwise; Sub filter on every row;
// IDAT chunks of at most 65535 bytes. The bytes depend on the picture and
// the level alone.
Encoding EncodePng(const Bitmap& image, const PngSettings& settings = {});

// GIF through giflib: the first frame at that frame's size, in the screen's
// colour format, transparent pixels white.
Bitmap DecodeGif(ByteView file, SizeGate gate = {});

}  // namespace px
