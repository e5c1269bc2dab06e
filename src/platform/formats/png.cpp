// PNG: read through libpng (and zlib), written with libdeflate on every
// processor. libpng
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
#include <zlib.h>

#include "formats/png.h"
#include "formats/codec_support.h"
#include "formats/decoder_limits.h"
#include "formats/decoder_messages.h"
#include "memory/checked_size.h"
#include "rtl/failure.h"
#include "system/threads.h"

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

bool ReadInfo(Reader& r, ByteSpan file) {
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

// A PNG's 4-byte big-endian field.
uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The bytes of IDAT data the file holds, read from the chunk list: a chunk
// counts with what the file has of it, not with what it claims.
uint64_t ImageDataBytes(ByteSpan file) {
    uint64_t total = 0;
    size_t pos = 8;
    while (pos + 8 <= file.size) {
        const uint8_t* p = file.data + pos;
        const uint64_t length = Be32(p);
        if (std::memcmp(p + 4, "IDAT", 4) == 0) total += std::min<uint64_t>(length, file.size - pos - 8);
        if (std::memcmp(p + 4, "IEND", 4) == 0) break;
        if (length > file.size - pos) break;
        pos += size_t(length) + 12;
    }
    return total;
}

// A header must not claim more pixels than its compressed data can hold.
void CheckDataSuffices(const Reader& r, ByteSpan file) {
    const int channels = r.colorType == PNG_COLOR_TYPE_RGB ? 3 : r.colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4
                         : r.colorType == PNG_COLOR_TYPE_GRAY_ALPHA ? 2 : 1;
    const uint64_t rowBytes = RowBytes(r.width, SizeMul(uint64_t(channels), uint64_t(r.depth)));
    if (SizeMul(rowBytes, r.height) > SizeAdd(SizeMul(ImageDataBytes(file), kMaxDeflateRatio), 1024))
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

Bitmap Decode(ByteSpan file, SizeGate gate, bool straight, bool* hasAlphaChannel) {
    if (file.size < 8 || png_sig_cmp(file.data, 0, 8) != 0) throw Failure(detail::NotOfFormatMessage("PNG"));
    // The size the header states reaches the gate before libpng weighs it
    // against its own limits: a picture too large to load is refused for its
    // size, not taken for a damaged file.
    if (file.size >= 24 && std::memcmp(file.data + 12, "IHDR", 4) == 0) {
        const uint32_t width = Be32(file.data + 16), height = Be32(file.data + 20);
        if (width > 0 && height > 0 && width <= 0x7FFFFFFF && height <= 0x7FFFFFFF)
            gate(int32_t(width), int32_t(height));
    }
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
// The rows are Sub-filtered and the filtered data deflated in pieces of
// kPieceBytes, on as many threads as there are processors (at most
// kMaxPngThreads). Each piece is one raw deflate stream of libdeflate
// (which has no preset dictionary: a piece's matches reach back within it
// only), ended on a byte boundary as zlib's sync flush ends one: its last
// block no longer marked final, then an empty stored block. Joined, they
// are the one deflate stream of the file, the last piece's last block the
// final one; the Adler-32 of the whole data is the pieces' own combined.
// The piece size is fixed, so the bytes do not depend on the threads.
//
// The stream, with its zlib header and Adler-32, is cut into IDAT chunks of
// 65535 bytes (the last one shorter), which the encoding gives as pieces of
// a file: chunk heads and CRCs in one block, the data where it was deflated.
//
//   signature  IHDR  [PLTE]  IDAT 65535  IDAT 65535 ...  IDAT rest  IEND
//
// The zlib header is written as zlib and libpng write it: FLEVEL from the
// level as zlib sets it, and a window no larger than the data needs.

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t kFilterSub = 1;
constexpr uint8_t kColorTypeRgb = 2, kColorTypePalette = 3;

// The filtered bytes each piece deflates. Measured on the benchmarks' photo:
// 1 MB pieces are 0.4 % larger than one stream of libdeflate (512 KB 0.8 %,
// 2 MB 0.2 %), and some 35 of them keep 15 processors busy.
constexpr size_t kPieceBytes = size_t(1) << 20;

void PutBe32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24), p[1] = uint8_t(v >> 16), p[2] = uint8_t(v >> 8), p[3] = uint8_t(v);
}

uint32_t ChunkCrc(const uint8_t* type, const uint8_t* data, size_t size) {
    // libdeflate_crc32 gives 0 for a null buffer, whatever CRC it is handed:
    // an empty chunk's CRC is its type's alone.
    const uint32_t sum = libdeflate_crc32(0, type, 4);
    return size ? libdeflate_crc32(sum, data, size) : sum;
}

void AppendChunk(std::vector<uint8_t>& out, const char (&type)[5], const uint8_t* data, size_t size) {
    uint8_t head[8];
    PutBe32(head, uint32_t(size));
    std::memcpy(head + 4, type, 4);
    out.insert(out.end(), head, head + 8);
    if (size) out.insert(out.end(), data, data + size);
    uint8_t crc[4];
    PutBe32(crc, ChunkCrc(head + 4, data, size));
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

// The filtered image data, row by row: the filter type and the filtered
// bytes. Palette bitmaps keep their indices and depth; every other format is
// written as 8-bit RGB, straight from 24-bit and B, G, R, X rows, through one
// converted row otherwise.
class RowFilter {
public:
    RowFilter(const Bitmap& image, size_t rowBytes)
        : image_(image), rowBytes_(rowBytes), bpp_(BitsPerPixel(image.Format())),
          converted_(bpp_ <= 8 || bpp_ == 24 || image.IsBgrx() ? 0 : size_t(image.Width())) {}

    size_t DataSize() const { return size_t(image_.Height()) * (rowBytes_ + 1); }

    // The filtered bytes [begin, end) of the data into out.
    void Fill(size_t begin, size_t end, uint8_t* out) {
        const size_t stride = rowBytes_ + 1;
        std::vector<uint8_t> row;
        for (size_t y = begin / stride; y * stride < end; ++y) {
            const size_t rowBegin = y * stride, from = std::max(begin, rowBegin), to = std::min(end, rowBegin + stride);
            if (from == rowBegin && to == rowBegin + stride) {
                Filter(int32_t(y), out + (rowBegin - begin));
                continue;
            }
            row.resize(stride);  // a row the range cuts
            Filter(int32_t(y), row.data());
            std::memcpy(out + (from - begin), row.data() + (from - rowBegin), to - from);
        }
    }

private:
    void Filter(int32_t y, uint8_t* out) {
        *out++ = kFilterSub;
        if (bpp_ <= 8) {
            SubFilterBytes(image_.Row(y), rowBytes_, out);
        } else if (bpp_ == 24) {
            SubFilterRgb<3>(image_.Row(y), image_.Width(), out);
        } else if (converted_.empty()) {
            SubFilterRgb<4>(image_.Row(y), image_.Width(), out);
        } else {
            image_.RowTo32(y, converted_.data());
            SubFilterRgb<4>(reinterpret_cast<const uint8_t*>(converted_.data()), image_.Width(), out);
        }
    }

    const Bitmap& image_;
    const size_t rowBytes_;
    const int bpp_;
    std::vector<uint32_t> converted_;
};

struct Compressor {
    libdeflate_compressor* c = nullptr;
    explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {}
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor() { libdeflate_free_compressor(c); }
};

struct Inflater {
    z_stream z{};
    bool ready = false;
    Inflater() { ready = inflateInit2(&z, -15) == Z_OK; }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    ~Inflater() {
        if (ready) inflateEnd(&z);
    }
};

// What one thread deflates its pieces with, kept from piece to piece: its
// own copy of the filter (whose converted row is the thread's), the
// filtered bytes of a piece and their deflated form, and the libraries'
// states.
struct Workspace {
    Workspace(const RowFilter& rowFilter, int level) : filter(rowFilter), compressor(level) {
        if (!compressor.c || !inflater.ready) throw OutOfMemory(kOutOfMemoryMessage);
    }
    RowFilter filter;
    Compressor compressor;
    Inflater inflater;
    std::vector<uint8_t> data, out, sink = std::vector<uint8_t>(64 * 1024);
};

// Where the last block of a complete raw deflate stream begins, in bits
// from its start, read by inflating it block by block; checks that it
// inflates to `expected` bytes and that the block ends in its last byte.
// `endBits` gets the bits the stream uses in its last byte (1 to 8).
size_t LastBlockStart(Workspace& w, size_t size, size_t expected, unsigned& endBits) {
    z_stream& z = w.inflater.z;
    if (inflateReset(&z) != Z_OK) throw Failure("Internal error");
    z.next_in = w.out.data();
    z.avail_in = uInt(size);
    size_t lastBlock = 0, end = 0, inflated = 0;
    for (;;) {
        z.next_out = w.sink.data();
        z.avail_out = uInt(w.sink.size());
        const int status = inflate(&z, Z_BLOCK);
        inflated += w.sink.size() - z.avail_out;
        if (status == Z_STREAM_END) {
            if (z.total_in != size || inflated != expected || end <= (size - 1) * 8) break;
            endBits = unsigned(end - (size - 1) * 8);
            return lastBlock;
        }
        if (status != Z_OK) break;
        // Stopped at a block's end (128), the final block's (64 too): where
        // the next block begins, or where the stream ends.
        const size_t bits = size_t(z.total_in) * 8 - size_t(z.data_type & 7);
        if (z.data_type & 128) (z.data_type & 64 ? end : lastBlock) = bits;
    }
    throw Failure("Internal error");  // libdeflate's own output always inflates
}

// A deflated piece that is not the last: its last block no longer final,
// then an empty stored block (three zero bits, the rest of the byte, and
// LEN 0, NLEN 0xFFFF), so that the next piece begins on a byte boundary.
void EndOnByteBoundary(Workspace& w, size_t& size, size_t inflatedSize) {
    unsigned endBits = 8;
    const size_t finalBit = LastBlockStart(w, size, inflatedSize, endBits);
    std::vector<uint8_t>& deflated = w.out;
    deflated[finalBit / 8] = uint8_t(deflated[finalBit / 8] & ~(1u << (finalBit % 8)));
    deflated[size - 1] = uint8_t(deflated[size - 1] & ((1u << endBits) - 1));  // the padding zero
    if (endBits > 5) deflated[size++] = 0;  // the block's three bits do not fit in the last byte
    static const uint8_t kLengths[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(deflated.data() + size, kLengths, sizeof kLengths);
    size += sizeof kLengths;
}

// One piece's deflated bytes (in a block of its own, no larger than they
// are) and the Adler-32 of the filtered bytes it holds.
struct Piece {
    std::vector<uint8_t> deflated;
    uint32_t adler = 1;
};

Piece DeflatePiece(Workspace& w, size_t begin, size_t end, bool last) {
    w.data.resize(end - begin);
    w.filter.Fill(begin, end, w.data.data());
    Piece piece;
    piece.adler = libdeflate_adler32(1, w.data.data(), w.data.size());
    w.out.resize(libdeflate_deflate_compress_bound(w.compressor.c, w.data.size()) + 6);
    size_t size = libdeflate_deflate_compress(w.compressor.c, w.data.data(), w.data.size(), w.out.data(), w.out.size());
    if (size == 0) throw Failure("Internal error");  // the bound always suffices
    if (!last) EndOnByteBoundary(w, size, w.data.size());
    piece.deflated.assign(w.out.data(), w.out.data() + size);
    return piece;
}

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

// The IDAT chunks over the zlib stream that `parts` make one after another:
// each chunk's head and CRC written at `at` in the head block, the pieces of
// the file appended to `file`.
void AppendImageData(const std::vector<ByteSpan>& parts, uint8_t*& at, std::vector<ByteSpan>& file) {
    size_t total = 0;
    for (const ByteSpan& part : parts) total += part.size;
    size_t part = 0, used = 0;  // the next byte: parts[part].data[used]
    static const uint8_t kIdat[4] = {'I', 'D', 'A', 'T'};
    for (size_t left = total; left;) {
        const size_t chunk = std::min(kIdatChunkLimit, left);
        left -= chunk;
        uint8_t* head = at;
        PutBe32(head, uint32_t(chunk));
        std::memcpy(head + 4, kIdat, 4);
        file.push_back({head, 8});
        uint32_t crc = libdeflate_crc32(0, kIdat, 4);
        for (size_t need = chunk; need;) {
            const ByteSpan& from = parts[part];
            const size_t take = std::min(need, from.size - used);
            file.push_back({from.data + used, take});
            crc = libdeflate_crc32(crc, from.data + used, take);
            need -= take, used += take;
            if (used == from.size) ++part, used = 0;
        }
        PutBe32(head + 8, crc);
        file.push_back({head + 8, 4});
        at += 12;
    }
}

}  // namespace

Bitmap DecodePng(ByteSpan file, SizeGate gate) { return Decode(file, gate, false, nullptr); }

Bitmap DecodePngRgba(ByteSpan file, bool& hasAlphaChannel, SizeGate gate) {
    hasAlphaChannel = false;
    return Decode(file, gate, true, &hasAlphaChannel);
}

Encoding EncodePng(const Bitmap& image, const PngSettings& settings) {
    if (image.Empty()) throw Failure("Cannot write a PNG image without pixels");
    const int level = settings.level < 0 ? 0 : settings.level > 9 ? 9 : settings.level;
    const int bpp = BitsPerPixel(image.Format());
    const bool indexed = bpp <= 8;
    const size_t rowBytes = indexed ? (size_t(image.Width()) * size_t(bpp) + 7) / 8 : size_t(image.Width()) * 3;

    // The pieces, deflated on the threads; a picture of one piece on the
    // caller's alone.
    const RowFilter filter(image, rowBytes);
    const size_t dataSize = filter.DataSize();
    const size_t pieceCount = (dataSize + kPieceBytes - 1) / kPieceBytes;
    std::vector<Piece> pieces(pieceCount);
    const unsigned threads = settings.threads ? settings.threads : std::min(ProcessorCount(), kMaxPngThreads);
    std::vector<std::unique_ptr<Workspace>> workspaces(std::min<size_t>(threads, pieceCount));
    RunInParallel(pieceCount, unsigned(workspaces.size()), [&](size_t i, unsigned worker) {
        std::unique_ptr<Workspace>& w = workspaces[worker];  // this thread's alone
        if (!w) w = std::make_unique<Workspace>(filter, level);
        const size_t begin = i * kPieceBytes, end = std::min(dataSize, begin + kPieceBytes);
        pieces[i] = DeflatePiece(*w, begin, end, i + 1 == pieceCount);
    });
    workspaces.clear();

    uint8_t header[13];
    PutBe32(header, uint32_t(image.Width()));
    PutBe32(header + 4, uint32_t(image.Height()));
    header[8] = uint8_t(indexed ? bpp : 8);
    header[9] = indexed ? kColorTypePalette : kColorTypeRgb;
    header[10] = header[11] = header[12] = 0;  // deflate, adaptive filtering, not interlaced
    const size_t paletteBytes = indexed ? size_t(3) << bpp : 0;

    // The head block: signature, IHDR, PLTE; the zlib header and Adler-32;
    // each IDAT chunk's length, type and CRC; IEND.
    size_t streamSize = 2 + 4;
    for (const Piece& piece : pieces) streamSize += piece.deflated.size();
    const size_t chunks = (streamSize + kIdatChunkLimit - 1) / kIdatChunkLimit;
    const size_t headSize = sizeof kSignature + 25 + (indexed ? 12 + paletteBytes : 0) + 6 + 12 * chunks + 12;
    std::vector<uint8_t> head;
    head.reserve(headSize);
    head.insert(head.end(), kSignature, kSignature + sizeof kSignature);
    AppendChunk(head, "IHDR", header, sizeof header);
    if (indexed) {
        uint8_t palette[3 * 256] = {};
        const std::vector<PaletteEntry>& table = image.Palette();
        for (size_t i = 0; i < paletteBytes / 3 && i < table.size(); ++i)
            palette[3 * i] = table[i].red, palette[3 * i + 1] = table[i].green, palette[3 * i + 2] = table[i].blue;
        AppendChunk(head, "PLTE", palette, paletteBytes);
    }
    const size_t headers = head.size();
    head.resize(headSize - 12);  // room for the zlib stream's ends and the chunks' heads and CRCs
    AppendChunk(head, "IEND", nullptr, 0);  // within the room reserved: the block stays where it is

    uint8_t* at = head.data() + headers;
    uint8_t* zlibHeader = at;
    SetZlibHeader(zlibHeader, dataSize, level);
    uint32_t adler = pieces[0].adler;
    for (size_t i = 1; i < pieceCount; ++i)
        adler = uint32_t(adler32_combine(adler, pieces[i].adler,
                                         z_off_t(std::min(kPieceBytes, dataSize - i * kPieceBytes))));
    uint8_t* adlerBytes = at + 2;
    PutBe32(adlerBytes, adler);
    at += 6;

    std::vector<ByteSpan> stream, file;
    stream.reserve(pieceCount + 2);
    stream.push_back({zlibHeader, 2});
    for (const Piece& piece : pieces) stream.push_back({piece.deflated.data(), piece.deflated.size()});
    stream.push_back({adlerBytes, 4});
    file.reserve(3 * chunks + pieceCount + 2);
    file.push_back({head.data(), headers});
    AppendImageData(stream, at, file);
    file.push_back({head.data() + head.size() - 12, 12});

    std::vector<std::vector<uint8_t>> blocks;
    blocks.reserve(pieceCount);
    for (Piece& piece : pieces) blocks.push_back(std::move(piece.deflated));
    return Encoding(std::move(head), std::move(file), std::move(blocks));
}

}  // namespace px
