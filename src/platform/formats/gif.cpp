// GIF through giflib: the first frame only, at that frame's own size (its
// top-left pixel is the frame's top-left pixel, whatever its place on the
// logical screen), in the screen's colour format.
//
// Colours: the frame's local colour table, else the global one; a file with
// neither gets the grey ramp (index i is grey i), as other decoders do; an
// index beyond the table is black; the transparent index of the graphic
// control extension before the frame is white.
//
// Damaged data: a frame whose compressed data end cleanly (an end code)
// before all its pixels are given keeps the pixels it has and is white
// elsewhere; a file cut short, or data giflib finds defective, fails with
// giflib's message. A frame of width or height 0, a file without a frame and a
// frame that claims more pixels than the rest of the file could encode fail
// too. giflib reports errors by codes, so no C error mechanism is involved.
//
// Minimum code sizes of 9 to 11: giflib refuses them, its pixels being 8 bits
// wide, while the LZW data are sound and other decoders read them. Such a
// frame is decoded by our own LZW decoder (gif_lzw.cpp), which follows
// giflib's step for step; its literal codes of 256 and above are indices
// beyond every colour table, and so black.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "formats/gif.h"
#include "formats/codec_support.h"
#include "formats/decoder_limits.h"
#include "formats/decoder_messages.h"
#include "formats/gif_lzw.h"
#include "rtl/failure.h"

namespace px {

namespace {


struct MemoryInput {
    const uint8_t* data;
    size_t size, pos;
};

int ReadInput(GifFileType* gif, GifByteType* out, int count) {
    auto* in = static_cast<MemoryInput*>(gif->UserData);
    const size_t n = std::min(size_t(count < 0 ? 0 : count), in->size - in->pos);
    if (n) std::memcpy(out, in->data + in->pos, n);
    in->pos += n;
    return int(n);
}

// What a decoding error of giflib says is wrong, in Russian; null for the
// errors a decoder over memory does not meet.
const char* GifFault(int code) {
    switch (code) {
    case D_GIF_ERR_NO_SCRN_DSCR: return "нет описания экрана";
    case D_GIF_ERR_NO_IMAG_DSCR: return "нет описания кадра";
    case D_GIF_ERR_NO_COLOR_MAP: return "нет ни общей, ни своей палитры кадра";
    case D_GIF_ERR_WRONG_RECORD: return "запись неизвестного вида";
    case D_GIF_ERR_DATA_TOO_BIG: return "пикселей больше, чем ширина на высоту";
    case D_GIF_ERR_IMAGE_DEFECT: return "сжатые данные кадра повреждены";
    default: return nullptr;
    }
}

[[noreturn]] void Fail(int code) {
    if (code == D_GIF_ERR_NOT_ENOUGH_MEM) throw OutOfMemory(kOutOfMemoryMessage);
    if (code == D_GIF_ERR_READ_FAILED || code == D_GIF_ERR_EOF_TOO_SOON) throw Failure(detail::CutShortMessage("GIF"));
    if (code == D_GIF_ERR_NOT_GIF_FILE) throw Failure(detail::NotOfFormatMessage("GIF"));
    if (const char* fault = GifFault(code)) throw Failure(detail::DamagedMessage("GIF", Cp1251(fault)));
    const char* text = GifErrorString(code);
    throw Failure(detail::DamagedMessage("GIF", text ? text : "?"));
}

// An open giflib decoder over bytes in memory, closed by its destructor.
class GifDecoder {
public:
    explicit GifDecoder(ByteSpan file) : input_{file.data, file.size, 0} {
        int error = 0;
        gif_ = DGifOpen(&input_, ReadInput, &error);
        if (!gif_) Fail(error);
    }
    GifDecoder(const GifDecoder&) = delete;
    GifDecoder& operator=(const GifDecoder&) = delete;
    ~GifDecoder() {
        int error = 0;
        DGifCloseFile(gif_, &error);
    }
    GifFileType* operator->() const { return gif_; }
    GifFileType* Get() const { return gif_; }
    size_t Remaining() const { return input_.size - input_.pos; }
    // The frame's data after its minimum code size: the rest of the input.
    ByteSpan Rest() const { return ByteSpan(input_.data + input_.pos, Remaining()); }
    // The byte read last: after the image descriptor, the minimum code size.
    int LastByte() const { return input_.pos ? input_.data[input_.pos - 1] : 0; }

    // Reads the records before the first image descriptor and that
    // descriptor with its minimum code size; returns the transparent index in
    // force for the frame (or -1). Sets ownLzw when giflib refused the
    // minimum code size only and our decoder takes the frame: giflib read the
    // whole descriptor and the size byte, and the size is one ours decodes.
    int SeekFirstFrame(bool& ownLzw) {
        ownLzw = false;
        int transparent = NO_TRANSPARENT_COLOR;
        for (;;) {
            GifRecordType type;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR) Fail(gif_->Error);
            switch (type) {
            case IMAGE_DESC_RECORD_TYPE: {
                const size_t descriptor = input_.pos;
                if (DGifGetImageHeader(gif_) == GIF_ERROR) {
                    if (gif_->Error != D_GIF_ERR_READ_FAILED || !RefusedCodeSizeOnly(descriptor)) Fail(gif_->Error);
                    ownLzw = true;
                }
                return transparent;
            }
            case EXTENSION_RECORD_TYPE: {
                int code = 0;
                GifByteType* block = nullptr;
                if (DGifGetExtension(gif_, &code, &block) == GIF_ERROR) Fail(gif_->Error);
                if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
                    GraphicsControlBlock gcb;
                    if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
                }
                while (block)
                    if (DGifGetExtensionNext(gif_, &block) == GIF_ERROR) Fail(gif_->Error);
                break;
            }
            case TERMINATE_RECORD_TYPE:
                Fail(D_GIF_ERR_NO_IMAG_DSCR);
            default:
                Fail(D_GIF_ERR_WRONG_RECORD);
            }
        }
    }

private:
    // True when the input stands just past the minimum code size of the
    // descriptor at `descriptor` (4 words, a flags byte, the local colour
    // table) and that size is above giflib's and within ours.
    bool RefusedCodeSizeOnly(size_t descriptor) const {
        if (input_.size - descriptor < 9) return false;
        const uint8_t flags = input_.data[descriptor + 8];
        const size_t table = flags & 0x80 ? size_t(3) << ((flags & 7) + 1) : 0;
        const size_t codeSize = descriptor + 9 + table;
        return codeSize < input_.size && input_.pos == codeSize + 1 &&
               input_.data[codeSize] > detail::kGiflibMaxCodeSize &&
               input_.data[codeSize] <= detail::kOwnLzwMaxCodeSize;
    }

    MemoryInput input_;
    GifFileType* gif_ = nullptr;
};

// The row of the picture that the n-th line of the data stream fills.
class LineOrder {
public:
    LineOrder(int32_t height, bool interlaced) : height_(height), interlaced_(interlaced) {}
    int32_t RowOf(int32_t line) const {
        if (!interlaced_) return line;
        static const int32_t start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            const int32_t rows = start[pass] < height_ ? (height_ - start[pass] + step[pass] - 1) / step[pass] : 0;
            if (line < rows) return start[pass] + line * step[pass];
            line -= rows;
        }
        return height_ - 1;
    }

private:
    int32_t height_;
    bool interlaced_;
};

// Colours by index; entry 256 is black, for the indices beyond every table
// that wider literal codes give.
constexpr int kBeyondTables = 256;

void BuildColours(const GifDecoder& gif, int transparent, uint32_t lut[kBeyondTables + 1]) {
    const ColorMapObject* map = gif->Image.ColorMap ? gif->Image.ColorMap : gif->SColorMap;
    lut[kBeyondTables] = 0;
    for (int i = 0; i < 256; ++i) {
        if (!map) {
            lut[i] = uint32_t(i) * 0x010101u;
        } else if (i < map->ColorCount) {
            const GifColorType& c = map->Colors[i];
            lut[i] = uint32_t(c.Blue) | uint32_t(c.Green) << 8 | uint32_t(c.Red) << 16;
        } else {
            lut[i] = 0;
        }
    }
    if (transparent >= 0 && transparent < 256) lut[transparent] = 0x00FFFFFFu;
}

struct Frame {
    int32_t width, height;
    LineOrder order;
    uint32_t lut[kBeyondTables + 1];
};

inline uint32_t ColourOf(const Frame& frame, GifPixelType index) { return frame.lut[index]; }
inline uint32_t ColourOf(const Frame& frame, uint16_t index) {
    return frame.lut[index < kBeyondTables ? index : kBeyondTables];
}

// Colours line `line` of the stream (giflib's 8-bit indices or our decoder's
// 16-bit ones) into its row: directly into a B, G, R, X row, else through
// `work` and the bitmap's span writer.
template <typename Index>
void StoreLine(Bitmap& image, const Frame& frame, bool direct, int32_t line, const Index* indices, int32_t count,
               uint32_t* work) {
    const int32_t y = frame.order.RowOf(line);
    uint32_t* out = direct ? reinterpret_cast<uint32_t*>(image.WritableRow(y)) : work;
    for (int32_t x = 0; x < count; ++x) out[x] = ColourOf(frame, indices[x]);
    if (!direct) image.SpanFrom32(y, 0, count, work);
}

// After the data ended early at stream line `failedLine`: decodes the file
// again up to that line and then that line pixel by pixel, to keep the pixels
// it does have. The rest of the picture stays white.
void RecoverShortFrame(ByteSpan file, Bitmap& image, const Frame& frame, bool direct, int32_t failedLine,
                       GifPixelType* indices, uint32_t* work) {
    GifDecoder gif(file);
    bool ownLzw = false;
    gif.SeekFirstFrame(ownLzw);
    for (int32_t line = 0; line < failedLine; ++line)
        if (DGifGetLine(gif.Get(), indices, frame.width) == GIF_ERROR) Fail(gif->Error);
    int32_t got = 0;
    while (got < frame.width && DGifGetLine(gif.Get(), indices + got, 1) == GIF_OK) ++got;
    StoreLine(image, frame, direct, failedLine, indices, got, work);
}

[[noreturn]] void Fail(detail::GifLzwDecoder::Result result) {
    Fail(result == detail::GifLzwDecoder::Result::ImageDefect ? D_GIF_ERR_IMAGE_DEFECT : D_GIF_ERR_READ_FAILED);
}

// The frame's lines from our LZW decoder, which reads on from where giflib
// stopped (just past the minimum code size), with giflib's outcomes: the
// pixels before an end code are kept, other failures fail, and after the last
// line the rest of the data must be there.
void DecodeOwnLzw(const GifDecoder& gif, int minCodeSize, Bitmap& image, const Frame& frame, bool direct,
                  uint32_t* work) {
    using Result = detail::GifLzwDecoder::Result;
    const auto lzw = std::make_unique<detail::GifLzwDecoder>(gif.Rest(), minCodeSize);
    std::vector<uint16_t> indices(static_cast<size_t>(frame.width));
    for (int32_t line = 0; line < frame.height; ++line) {
        int32_t given = 0;
        const Result r = lzw->Decode(indices.data(), frame.width, given);
        if (r == Result::EndCode) {
            StoreLine(image, frame, direct, line, indices.data(), given, work);
            return;
        }
        if (r != Result::Ok) Fail(r);
        StoreLine(image, frame, direct, line, indices.data(), frame.width, work);
    }
    const Result r = lzw->SkipRest();
    if (r != Result::Ok) Fail(r);
}

Bitmap DecodeFirstFrame(ByteSpan file, SizeGate gate, bool alwaysOwnLzw) {
    GifDecoder gif(file);
    bool ownLzw = false;
    const int transparent = gif.SeekFirstFrame(ownLzw);
    const int minCodeSize = gif.LastByte();
    const int32_t width = gif->Image.Width, height = gif->Image.Height;
    gate(width, height);
    if (width <= 0 || height <= 0) throw Failure(detail::DamagedMessage("GIF", Cp1251("в первом кадре нет пикселей")));
    if (uint64_t(width) * uint64_t(height) > gif.Remaining() * kMaxGifPixelsPerByte + 65536) Fail(D_GIF_ERR_DATA_TOO_BIG);

    Frame frame{width, height, LineOrder(height, gif->Image.Interlace), {}};
    BuildColours(gif, transparent, frame.lut);
    Bitmap image = detail::NewScreenBitmap(width, height);
    const bool direct = image.IsBgrx();
    std::vector<uint32_t> work(direct ? 0 : size_t(width));
    if (ownLzw || alwaysOwnLzw) {
        DecodeOwnLzw(gif, minCodeSize, image, frame, direct, work.data());
        return image;
    }

    std::vector<GifPixelType> indices(static_cast<size_t>(width));
    for (int32_t line = 0; line < height; ++line) {
        if (DGifGetLine(gif.Get(), indices.data(), width) == GIF_ERROR) {
            if (gif->Error != D_GIF_ERR_EOF_TOO_SOON) Fail(gif->Error);
            RecoverShortFrame(file, image, frame, direct, line, indices.data(), work.data());
            break;
        }
        StoreLine(image, frame, direct, line, indices.data(), width, work.data());
    }
    return image;
}

}  // namespace

Bitmap DecodeGif(ByteSpan file, SizeGate gate) { return DecodeFirstFrame(file, gate, false); }

namespace detail {
Bitmap DecodeGifWithOwnLzw(ByteSpan file, SizeGate gate) { return DecodeFirstFrame(file, gate, true); }
}  // namespace detail

}  // namespace px
