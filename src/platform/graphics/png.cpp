// PNG: read through libpng (and zlib), written with libdeflate. libpng
// reports errors through our error callback, which longjmps back into the one
// guarded function that made the call; guarded functions hold no object with
// a destructor, and the error becomes a Failure with libpng's own text only
// after they have returned. Warnings are ignored. libdeflate reports failure
// by its return values only.
//
// What a decoded PNG becomes (DecodePng):
//   palette and grey files of up to 8 bits without transparency keep a
//   palette: 1 and 4 bits as they are, 2 and 8 bits as 8-bit indices; the
//   colour table is the file's palette (or the grey ramp), filled up with
//   black to the depth's full size, so an index beyond the palette is black;
//   every other file becomes 24-bit, drawn over white where it has an alpha
//   channel or a tRNS colour: out = (a * c + (255 - a) * 255) / 255, rounded.
// 16-bit samples are reduced to 8 bits with libpng's rounding
// (png_set_scale_16). No gamma, colour profile or sBIT shift is applied.
//
// Once every row is complete, libpng may read at most kMaxPngBytesAfterRows
// more of the file (the end of the zlib stream and the chunk's CRC); past
// that the decode ends there with its rows, whatever the image data go on
// to inflate, and nothing after the image data is read.
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <libdeflate.h>
#include <png.h>

#include "graphics/codecs.h"
#include "graphics/codec_support.h"
#include "graphics/decoder_limits.h"
#include "graphics/decoder_messages.h"
#include "rtl/failure.h"

namespace px {

namespace {

// The reader's own signals, through libpng: the data ended early; every row
// is complete and the rest is not read.
constexpr const char kTruncated[] = "PNG file is truncated";
constexpr const char kRowsComplete[] = "PNG rows complete";

constexpr size_t kIdatChunkLimit = 65535;

// The ancillary chunks that play no part in the decoded picture (no gamma,
// colour profile, sBIT shift or background is applied): libpng skips them
// unread into memory, as it does every unknown chunk, whatever length they
// claim. Five bytes a name, the fifth a 0.
constexpr png_byte kUnusedChunks[] =
    "bKGD\0cHRM\0cICP\0eXIf\0gAMA\0hIST\0iCCP\0iTXt\0mDCv\0cLLi\0oFFs\0pCAL\0pHYs\0sBIT\0sCAL\0sPLT\0sRGB\0"
    "sTER\0tEXt\0tIME\0zTXt";

struct PngError {
    std::jmp_buf jump;
    char message[200] = "PNG error";
};

void ErrorFn(png_structp png, png_const_charp message) {
    auto* err = static_cast<PngError*>(png_get_error_ptr(png));
    std::strncpy(err->message, message ? message : "PNG error", sizeof err->message - 1);
    err->message[sizeof err->message - 1] = '\0';
    std::longjmp(err->jump, 1);
}

void WarningFn(png_structp, png_const_charp) {}

// What libpng's message says is wrong, in Russian, for the faults damaged
// files show: a chunk's checksum ("IDAT: CRC error"), the compressed data
// (zlib's texts), the header, a row's filter. Other texts are libpng's own.
std::string PngFault(const char* message) {
    static const char kCrc[] = ": CRC error";
    const size_t length = std::strlen(message), crc = sizeof kCrc - 1;
    auto has = [&](const char* part) { return std::strstr(message, part) != nullptr; };
    if (length > crc && std::strcmp(message + length - crc, kCrc) == 0)
        return Cp1251("неверная контрольная сумма блока ") + std::string(message, length - crc);
    if (has("IHDR")) return Cp1251("неверный заголовок (IHDR): ") + message;
    if (has("incorrect data check") || has("invalid distance") || has("invalid code") || has("invalid block type") ||
        has("invalid stored block") || has("invalid literal") || has("invalid window size") ||
        has("Decompression error") || has("incorrect header check"))
        return Cp1251("сжатые данные изображения повреждены: ") + message;
    if (has("bad adaptive filter value")) return Cp1251("неверный фильтр строки изображения");
    return message;
}

// A decoder's failure; libpng's own text for a refused allocation is ours too.
[[noreturn]] void FailDecode(const PngError& err) {
    if (std::strcmp(err.message, kOutOfMemoryMessage) == 0) throw OutOfMemory(err.message);
    if (std::strcmp(err.message, kTruncated) == 0) throw Failure(detail::CutShortMessage("PNG"));
    throw Failure(detail::DamagedMessage("PNG", PngFault(err.message)));
}

// ---- Decoding ----

struct Source {
    const uint8_t* data = nullptr;
    size_t size = 0, pos = 0;
    png_uint_32 height = 0;   // set once the rows are to be read
    size_t readAfterRows = 0;
};

// Whether libpng has given every row: the last row of a file read row by
// row, or of the last pass of an interlaced one, with libpng's deinterlacing
// (which passes every row in every pass), is past.
bool RowsComplete(png_structp png, png_uint_32 height) {
    return height && (png_get_current_pass_number(png) >= 7 || png_get_current_row_number(png) >= height);
}

void ReadFn(png_structp png, png_bytep out, size_t count) {
    auto* src = static_cast<Source*>(png_get_io_ptr(png));
    if (RowsComplete(png, src->height) && (src->readAfterRows += count) > kMaxPngBytesAfterRows)
        png_error(png, kRowsComplete);
    if (count > src->size - src->pos) png_error(png, kTruncated);
    std::memcpy(out, src->data + src->pos, count);
    src->pos += count;
}

enum class Mode {
    Palette,   // palette or grey indices into an 8-bit-or-less bitmap
    Opaque,    // B, G, R straight into a 24-bit bitmap
    OverWhite, // B, G, R, A rows drawn over white into a 24-bit bitmap
    Straight,  // B, G, R, A straight into a 32-bit bitmap (DecodePngRgba)
};

struct Reader {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngError err;
    Source src;
    png_uint_32 width = 0, height = 0;
    int depth = 0, colorType = 0, interlace = 0;
    bool hasTrns = false;
    png_color palette[256];
    int paletteSize = 0;

    Reader() = default;
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    ~Reader() {
        if (png) png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    }
};

bool ReadInfo(Reader& r, ByteView file) {
    if (setjmp(r.err.jump)) return false;
    r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &r.err, ErrorFn, WarningFn);
    if (!r.png) {
        std::strcpy(r.err.message, kOutOfMemoryMessage);
        return false;
    }
    r.info = png_create_info_struct(r.png);
    if (!r.info) png_error(r.png, kOutOfMemoryMessage);
    png_set_user_limits(r.png, kMaxBitmapSide, kMaxBitmapSide);
    png_set_chunk_malloc_max(r.png, png_alloc_size_t(kMaxPngChunkBytes));
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(r.png, PNG_HANDLE_CHUNK_NEVER, kUnusedChunks, int(sizeof kUnusedChunks / 5));
    r.src = {file.data, file.size, 0};
    png_set_read_fn(r.png, &r.src, ReadFn);
    png_read_info(r.png, r.info);
    int compression = 0, filter = 0;
    png_get_IHDR(r.png, r.info, &r.width, &r.height, &r.depth, &r.colorType, &r.interlace, &compression, &filter);
    r.hasTrns = png_get_valid(r.png, r.info, PNG_INFO_tRNS) != 0;
    png_colorp palette = nullptr;
    int count = 0;
    if (png_get_PLTE(r.png, r.info, &palette, &count) && palette) {
        r.paletteSize = count < 0 ? 0 : count > 256 ? 256 : count;
        std::memcpy(r.palette, palette, size_t(r.paletteSize) * sizeof(png_color));
    }
    return true;
}

// The bytes of IDAT data the file holds, read from the chunk list: a chunk
// counts with what the file has of it, not with what it claims.
uint64_t ImageDataBytes(ByteView file) {
    uint64_t total = 0;
    size_t pos = 8;
    while (pos + 8 <= file.size) {
        const uint8_t* p = file.data + pos;
        const uint64_t length = uint64_t(p[0]) << 24 | uint64_t(p[1]) << 16 | uint64_t(p[2]) << 8 | p[3];
        if (std::memcmp(p + 4, "IDAT", 4) == 0) total += std::min<uint64_t>(length, file.size - pos - 8);
        if (std::memcmp(p + 4, "IEND", 4) == 0) break;
        if (length > file.size - pos) break;
        pos += size_t(length) + 12;
    }
    return total;
}

// A header must not claim more pixels than its compressed data can hold.
void CheckDataSuffices(const Reader& r, ByteView file) {
    const int channels = r.colorType == PNG_COLOR_TYPE_RGB ? 3 : r.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : r.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    const uint64_t rowBytes = (uint64_t(r.width) * uint64_t(channels) * uint64_t(r.depth) + 7) / 8;
    if (rowBytes * r.height > ImageDataBytes(file) * kMaxDeflateRatio + 1024)
        throw Failure(detail::CutShortMessage("PNG"));
}

Mode ChooseMode(const Reader& r) {
    const bool indexed = r.colorType == PNG_COLOR_TYPE_PALETTE || r.colorType == PNG_COLOR_TYPE_GRAY;
    if (indexed && r.depth <= 8 && !r.hasTrns) return Mode::Palette;
    if ((r.colorType & PNG_COLOR_MASK_ALPHA) || r.hasTrns) return Mode::OverWhite;
    return Mode::Opaque;
}

PixelFormat FormatFor(Mode mode, int depth) {
    switch (mode) {
    case Mode::Palette:
        return depth == 1 ? PixelFormat::Bits1 : depth == 4 ? PixelFormat::Bits4 : PixelFormat::Bits8;
    case Mode::Straight:
        return PixelFormat::Bits32;
    default:
        return PixelFormat::Bits24;
    }
}

void SetPalette(const Reader& r, Bitmap& image) {
    const size_t full = size_t(1) << r.depth;
    std::vector<PaletteEntry>& palette = image.WritablePalette();
    palette.assign(full, PaletteEntry{0, 0, 0, 0});
    if (r.colorType == PNG_COLOR_TYPE_GRAY) {
        for (size_t i = 0; i < full; ++i) {
            const uint8_t v = uint8_t(i * 255 / (full - 1));
            palette[i] = {v, v, v, 0};
        }
    } else {
        for (size_t i = 0; i < size_t(r.paletteSize) && i < full; ++i)
            palette[i] = {r.palette[i].blue, r.palette[i].green, r.palette[i].red, 0};
    }
}

// Sets libpng's transformations for the mode; returns the byte count of one
// transformed row, which the caller's rows must match.
size_t SetTransforms(Reader& r, Mode mode) {
    switch (mode) {
    case Mode::Palette:
        if (r.depth == 2) png_set_packing(r.png);
        break;
    case Mode::Opaque:
        png_set_scale_16(r.png);
        png_set_gray_to_rgb(r.png);
        png_set_bgr(r.png);
        break;
    case Mode::OverWhite:
    case Mode::Straight:
        png_set_expand(r.png);  // palette to colour, small greys to 8 bits, tRNS to alpha
        png_set_scale_16(r.png);
        png_set_gray_to_rgb(r.png);
        png_set_bgr(r.png);
        if (!(r.colorType & PNG_COLOR_MASK_ALPHA) && !r.hasTrns) png_set_filler(r.png, 0xFF, PNG_FILLER_AFTER);
        break;
    }
    png_set_interlace_handling(r.png);
    png_read_update_info(r.png, r.info);
    return png_get_rowbytes(r.png, r.info);
}

// True when a guarded read stopped only because every row was complete.
bool StoppedAfterRows(const Reader& r) { return std::strcmp(r.err.message, kRowsComplete) == 0; }

// Reads every row into rows[] (each of rowBytes bytes).
bool ReadRows(Reader& r, Mode mode, size_t rowBytes, png_bytep* rows) {
    r.src.height = r.height;
    if (setjmp(r.err.jump)) return StoppedAfterRows(r);
    if (SetTransforms(r, mode) != rowBytes) png_error(r.png, "Unexpected PNG row size");
    png_read_image(r.png, rows);
    return true;
}

// One B, G, R, A row drawn over white into a 24-bit one.
void DrawOverWhite(const uint8_t* in, png_uint_32 width, uint8_t* out) {
    for (png_uint_32 x = 0; x < width; ++x, in += 4, out += 3) {
        const uint32_t a = in[3];
        out[0] = detail::OverWhite(in[0], a), out[1] = detail::OverWhite(in[1], a), out[2] = detail::OverWhite(in[2], a);
    }
}

bool StartRowByRow(Reader& r) {
    r.src.height = r.height;
    if (setjmp(r.err.jump)) return false;
    if (SetTransforms(r, Mode::OverWhite) != size_t(r.width) * 4) png_error(r.png, "Unexpected PNG row size");
    return true;
}

// The next row into `work`; libpng has put the row there before it stops
// after the last one.
bool ReadNextRow(Reader& r, uint8_t* work) {
    if (setjmp(r.err.jump)) return StoppedAfterRows(r);
    png_read_row(r.png, work, nullptr);
    return true;
}

Bitmap Decode(ByteView file, SizeGate gate, bool straight, bool* hasAlphaChannel) {
    if (file.size < 8 || png_sig_cmp(file.data, 0, 8) != 0) throw Failure(detail::NotOfFormatMessage("PNG"));
    Reader r;
    if (!ReadInfo(r, file)) FailDecode(r.err);
    gate(int32_t(r.width), int32_t(r.height));
    if (hasAlphaChannel) *hasAlphaChannel = (r.colorType & PNG_COLOR_MASK_ALPHA) != 0;
    CheckDataSuffices(r, file);

    const Mode mode = straight ? Mode::Straight : ChooseMode(r);
    Bitmap image(int32_t(r.width), int32_t(r.height), FormatFor(mode, r.depth));
    if (mode == Mode::Palette) SetPalette(r, image);

    // A file drawn over white and read row by row: each row through `work`.
    if (mode == Mode::OverWhite && r.interlace == PNG_INTERLACE_NONE) {
        std::vector<uint8_t> work(size_t(r.width) * 4);
        if (!StartRowByRow(r)) FailDecode(r.err);
        for (png_uint_32 y = 0; y < r.height; ++y) {
            if (!ReadNextRow(r, work.data())) FailDecode(r.err);
            DrawOverWhite(work.data(), r.width, image.WritableRow(int32_t(y)));
        }
        return image;
    }

    // Every pass of an interlaced file touches every row, so a file drawn
    // over white decodes into one working copy first.
    std::vector<uint8_t> work;
    std::vector<png_bytep> rows(r.height);
    size_t rowBytes = 0;
    if (mode == Mode::OverWhite) {
        rowBytes = size_t(r.width) * 4;
        work.resize(rowBytes * r.height);
        for (png_uint_32 y = 0; y < r.height; ++y) rows[y] = work.data() + rowBytes * y;
    } else {
        rowBytes = mode == Mode::Palette && r.depth == 2 ? size_t(r.width)
                   : (size_t(r.width) * size_t(BitsPerPixel(image.Format())) + 7) / 8;
        for (png_uint_32 y = 0; y < r.height; ++y) rows[y] = image.WritableRow(int32_t(y));
    }
    if (!ReadRows(r, mode, rowBytes, rows.data())) FailDecode(r.err);

    if (mode == Mode::OverWhite)
        for (png_uint_32 y = 0; y < r.height; ++y) DrawOverWhite(rows[y], r.width, image.WritableRow(int32_t(y)));
    return image;
}

// ---- Encoding ----
//
// The rows are Sub-filtered into one buffer, deflated in one call of
// libdeflate into one zlib stream, and the stream is cut into IDAT chunks of
// 65535 bytes (the last one shorter):
//
//   signature  IHDR  [PLTE]  IDAT 65535  IDAT 65535 ...  IDAT rest  IEND
//
// The zlib header is written as zlib and libpng write it: FLEVEL from the
// level as zlib sets it, and a window no larger than the data needs.

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kFilterSub = 1;
constexpr uint8_t kColorTypeRgb = 2, kColorTypePalette = 3;

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

void AppendChunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, size_t size) {
    uint8_t head[8];
    PutBe32(head, uint32_t(size));
    std::memcpy(head + 4, type, 4);
    out.insert(out.end(), head, head + 8);
    if (size) out.insert(out.end(), data, data + size);
    // libdeflate_crc32 gives 0 for a null buffer, whatever CRC it is handed:
    // an empty chunk's CRC is its type's alone.
    uint32_t sum = libdeflate_crc32(0, head + 4, 4);
    if (size) sum = libdeflate_crc32(sum, data, size);
    uint8_t crc[4];
    PutBe32(crc, sum);
    out.insert(out.end(), crc, crc + 4);
}

// One row of B, G, R (kStep 3) or B, G, R, X (kStep 4) pixels as
// Sub-filtered R, G, B bytes.
template <int kStep>
void SubFilterRgb(const uint8_t* in, int32_t width, uint8_t* out) {
    uint8_t r = 0, g = 0, b = 0;
    for (int32_t x = 0; x < width; ++x, in += kStep, out += 3) {
        out[0] = uint8_t(in[2] - r), out[1] = uint8_t(in[1] - g), out[2] = uint8_t(in[0] - b);
        r = in[2], g = in[1], b = in[0];
    }
}

// One row of palette indices (whole bytes, as stored), Sub-filtered: each
// byte less the byte before it.
void SubFilterBytes(const uint8_t* in, size_t count, uint8_t* out) {
    uint8_t before = 0;
    for (size_t i = 0; i < count; ++i) out[i] = uint8_t(in[i] - before), before = in[i];
}

// The filtered image data: per row the filter type and the filtered bytes.
// Palette bitmaps keep their indices and depth; every other format is
// written as 8-bit RGB, straight from 24-bit and B, G, R, X rows, through one
// converted row otherwise.
PixelBuffer FilteredRows(const Bitmap& image, size_t rowBytes) {
    const int32_t width = image.Width(), height = image.Height();
    PixelBuffer rows(size_t(height) * (rowBytes + 1));
    const int bpp = BitsPerPixel(image.Format());
    std::vector<uint32_t> converted(bpp <= 8 || bpp == 24 || image.IsBgrx() ? 0 : size_t(width));
    for (int32_t y = 0; y < height; ++y) {
        uint8_t* out = rows.data() + size_t(y) * (rowBytes + 1);
        *out++ = kFilterSub;
        if (bpp <= 8) {
            SubFilterBytes(image.Row(y), rowBytes, out);
        } else if (bpp == 24) {
            SubFilterRgb<3>(image.Row(y), width, out);
        } else if (converted.empty()) {
            SubFilterRgb<4>(image.Row(y), width, out);
        } else {
            image.RowTo32(y, converted.data());
            SubFilterRgb<4>(reinterpret_cast<const uint8_t*>(converted.data()), width, out);
        }
    }
    return rows;
}

struct Compressor {
    libdeflate_compressor* c = nullptr;
    explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {}
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor() { libdeflate_free_compressor(c); }
};

struct FreeBytes {
    void operator()(uint8_t* p) const { std::free(p); }
};

// zlib's FLEVEL for a compression level: 0 for levels 0 and 1, 1 for 2 to 5,
// 2 for 6, 3 for 7 to 9.
unsigned ZlibLevelFlags(int level) { return level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3; }

// The two header bytes: deflate with the smallest window of 256 bytes to
// 32 KB that holds all of the data (as libpng announces it for small images),
// FLEVEL, no preset dictionary, and the check bits.
void SetZlibHeader(uint8_t* header, size_t dataSize, int level) {
    unsigned windowLog = 8;
    while (windowLog < 15 && (size_t(1) << windowLog) < dataSize) ++windowLog;
    const unsigned cmf = (windowLog - 8) << 4 | 8;
    unsigned flg = ZlibLevelFlags(level) << 6;
    flg += 31 - (cmf << 8 | flg) % 31;
    header[0] = uint8_t(cmf), header[1] = uint8_t(flg);
}

}  // namespace

Bitmap DecodePng(ByteView file, SizeGate gate) { return Decode(file, gate, false, nullptr); }

Bitmap DecodePngRgba(ByteView file, bool& hasAlphaChannel, SizeGate gate) {
    hasAlphaChannel = false;
    return Decode(file, gate, true, &hasAlphaChannel);
}

Encoding EncodePng(const Bitmap& image, const PngSettings& settings) {
    if (image.Empty()) throw Failure("Cannot write a PNG image without pixels");
    const int level = settings.level < 0 ? 0 : settings.level > 9 ? 9 : settings.level;
    const int bpp = BitsPerPixel(image.Format());
    const bool indexed = bpp <= 8;
    const size_t rowBytes = indexed ? (size_t(image.Width()) * size_t(bpp) + 7) / 8 : size_t(image.Width()) * 3;

    size_t zlibSize = 0;
    std::unique_ptr<uint8_t, FreeBytes> zlib;
    {
        const PixelBuffer rows = FilteredRows(image, rowBytes);
        const Compressor compressor(level);
        if (!compressor.c) throw OutOfMemory(kOutOfMemoryMessage);
        const size_t bound = libdeflate_zlib_compress_bound(compressor.c, rows.size());
        zlib.reset(static_cast<uint8_t*>(std::malloc(bound)));
        if (!zlib) throw OutOfMemory(kOutOfMemoryMessage);
        zlibSize = libdeflate_zlib_compress(compressor.c, rows.data(), rows.size(), zlib.get(), bound);
        if (zlibSize < 2) throw Failure("Internal error");  // the bound always suffices
        SetZlibHeader(zlib.get(), rows.size(), level);
    }

    uint8_t header[13];
    PutBe32(header, uint32_t(image.Width()));
    PutBe32(header + 4, uint32_t(image.Height()));
    header[8] = uint8_t(indexed ? bpp : 8);
    header[9] = indexed ? kColorTypePalette : kColorTypeRgb;
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, not interlaced

    const size_t paletteBytes = indexed ? size_t(3) << bpp : 0;
    const size_t chunks = (zlibSize + kIdatChunkLimit - 1) / kIdatChunkLimit;
    std::vector<uint8_t> out;
    out.reserve(sizeof kSignature + 25 + (indexed ? 12 + paletteBytes : 0) + zlibSize + 12 * chunks + 12);
    AdviseLargeBlock(out.data(), out.capacity());
    out.insert(out.end(), kSignature, kSignature + sizeof kSignature);
    AppendChunk(out, "IHDR", header, sizeof header);
    if (indexed) {
        uint8_t palette[3 * 256] = {};
        const std::vector<PaletteEntry>& table = image.Palette();
        for (size_t i = 0; i < paletteBytes / 3 && i < table.size(); ++i)
            palette[3 * i] = table[i].red, palette[3 * i + 1] = table[i].green, palette[3 * i + 2] = table[i].blue;
        AppendChunk(out, "PLTE", palette, paletteBytes);
    }
    for (size_t at = 0; at < zlibSize; at += kIdatChunkLimit)
        AppendChunk(out, "IDAT", zlib.get() + at, std::min(kIdatChunkLimit, zlibSize - at));
    AppendChunk(out, "IEND", nullptr, 0);
    return Encoding(std::move(out));
}

}  // namespace px
