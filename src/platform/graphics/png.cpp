// PNG through libpng and zlib. libpng reports errors through our error
// callback, which longjmps back into the one guarded function that made the
// call; guarded functions hold no object with a destructor, and the error
// becomes a Failure with libpng's own text only after they have returned.
// Warnings are ignored.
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
#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include <png.h>

#include "graphics/codecs.h"
#include "graphics/codec_support.h"
#include "rtl/failure.h"

namespace px {

namespace {

// deflate cannot expand its input more than about 1032 times.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr size_t kIdatChunkLimit = 65535;

// What libpng may allocate for one chunk, decompressed text and profiles
// included; the chunks the decoder reads (PLTE, tRNS) need a few hundred
// bytes.
constexpr png_alloc_size_t kMaxChunkBytes = png_alloc_size_t(1) << 20;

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

[[noreturn]] void Fail(const PngError& err) { throw Failure(err.message); }

// A decoder's failure; libpng's own text for a refused allocation is ours too.
[[noreturn]] void FailDecode(const PngError& err) {
    if (std::strcmp(err.message, kOutOfMemoryMessage) == 0) throw OutOfMemory(err.message);
    throw Failure(err.message);
}

// ---- Decoding ----

struct Source {
    const uint8_t* data = nullptr;
    size_t size = 0, pos = 0;
};

void ReadFn(png_structp png, png_bytep out, size_t count) {
    auto* src = static_cast<Source*>(png_get_io_ptr(png));
    if (count > src->size - src->pos) png_error(png, "PNG file is truncated");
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
    png_set_chunk_malloc_max(r.png, kMaxChunkBytes);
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
        throw Failure("Not enough image data");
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
    std::vector<PaletteEntry>& palette = image.Palette();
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

// Reads every row into rows[] (each of rowBytes bytes).
bool ReadRows(Reader& r, Mode mode, size_t rowBytes, png_bytep* rows) {
    if (setjmp(r.err.jump)) return false;
    if (SetTransforms(r, mode) != rowBytes) png_error(r.png, "Unexpected PNG row size");
    png_read_image(r.png, rows);
    return true;
}

// Reads the rows of a non-interlaced file one at a time through `work` and
// draws each over white into the 24-bit image.
bool ReadRowsOverWhite(Reader& r, Bitmap& image, uint8_t* work) {
    if (setjmp(r.err.jump)) return false;
    if (SetTransforms(r, Mode::OverWhite) != size_t(r.width) * 4) png_error(r.png, "Unexpected PNG row size");
    for (png_uint_32 y = 0; y < r.height; ++y) {
        png_read_row(r.png, work, nullptr);
        uint8_t* out = image.Row(int32_t(y));
        const uint8_t* in = work;
        for (png_uint_32 x = 0; x < r.width; ++x, in += 4, out += 3) {
            const uint32_t a = in[3];
            out[0] = detail::OverWhite(in[0], a), out[1] = detail::OverWhite(in[1], a),
            out[2] = detail::OverWhite(in[2], a);
        }
    }
    return true;
}

Bitmap Decode(ByteView file, SizeGate gate, bool straight, bool* hasAlphaChannel) {
    if (file.size < 8 || png_sig_cmp(file.data, 0, 8) != 0) throw Failure("Not a PNG file");
    Reader r;
    if (!ReadInfo(r, file)) FailDecode(r.err);
    gate(int32_t(r.width), int32_t(r.height));
    if (hasAlphaChannel) *hasAlphaChannel = (r.colorType & PNG_COLOR_MASK_ALPHA) != 0;
    CheckDataSuffices(r, file);

    const Mode mode = straight ? Mode::Straight : ChooseMode(r);
    Bitmap image(int32_t(r.width), int32_t(r.height), FormatFor(mode, r.depth));
    if (mode == Mode::Palette) SetPalette(r, image);

    if (mode == Mode::OverWhite && r.interlace == PNG_INTERLACE_NONE) {
        std::vector<uint8_t> work(size_t(r.width) * 4);
        if (!ReadRowsOverWhite(r, image, work.data())) FailDecode(r.err);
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
        for (png_uint_32 y = 0; y < r.height; ++y) rows[y] = image.Row(int32_t(y));
    }
    if (!ReadRows(r, mode, rowBytes, rows.data())) FailDecode(r.err);

    if (mode == Mode::OverWhite) {
        for (png_uint_32 y = 0; y < r.height; ++y) {
            const uint8_t* in = rows[y];
            uint8_t* out = image.Row(int32_t(y));
            for (png_uint_32 x = 0; x < r.width; ++x, in += 4, out += 3) {
                const uint32_t a = in[3];
                out[0] = detail::OverWhite(in[0], a), out[1] = detail::OverWhite(in[1], a),
                out[2] = detail::OverWhite(in[2], a);
            }
        }
    }
    return image;
}

// ---- Encoding ----

struct Writer {
    png_structp png = nullptr;
    png_infop info = nullptr;
    PngError err;
    detail::OutputBuffer out;

    Writer() = default;
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    ~Writer() {
        if (png) png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

void WriteFn(png_structp png, png_bytep data, size_t count) {
    auto* w = static_cast<Writer*>(png_get_io_ptr(png));
    if (!w->out.Append(data, count)) png_error(png, "Out of memory");
}

void FlushFn(png_structp) {}

// Palette bitmaps keep their indices and depth; every other format is
// written as 8-bit RGB, straight from 24-bit and B, G, R, X rows, through one
// converted row (convertRow) otherwise.
bool EncodeRows(Writer& w, const Bitmap& image, int level, const png_color* palette, uint32_t* convertRow) {
    if (setjmp(w.err.jump)) return false;
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.err, ErrorFn, WarningFn);
    if (!w.png) {
        std::strcpy(w.err.message, "Out of memory");
        return false;
    }
    w.info = png_create_info_struct(w.png);
    if (!w.info) png_error(w.png, "Out of memory");
    png_set_write_fn(w.png, &w, WriteFn, FlushFn);

    const int bpp = BitsPerPixel(image.Format());
    const bool indexed = bpp <= 8;
    png_set_IHDR(w.png, w.info, png_uint_32(image.Width()), png_uint_32(image.Height()), indexed ? bpp : 8,
                 indexed ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (indexed) png_set_PLTE(w.png, w.info, palette, 1 << bpp);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(w.png, level);
    png_set_compression_buffer_size(w.png, kIdatChunkLimit);  // each IDAT holds one buffer
    png_write_info(w.png, w.info);

    const bool direct = indexed || bpp == 24 || image.IsBgrx();
    if (!indexed) {
        png_set_bgr(w.png);
        if (bpp != 24) png_set_filler(w.png, 0, PNG_FILLER_AFTER);  // drop the fourth byte
    }
    for (int32_t y = 0; y < image.Height(); ++y) {
        if (direct) {
            png_write_row(w.png, const_cast<png_bytep>(image.Row(y)));
        } else {
            image.RowTo32(y, convertRow);
            png_write_row(w.png, reinterpret_cast<png_bytep>(convertRow));
        }
    }
    png_write_end(w.png, w.info);
    return true;
}

}  // namespace

Bitmap DecodePng(ByteView file, SizeGate gate) { return Decode(file, gate, false, nullptr); }

Bitmap DecodePngRgba(ByteView file, bool& hasAlphaChannel, SizeGate gate) {
    hasAlphaChannel = false;
    return Decode(file, gate, true, &hasAlphaChannel);
}

std::vector<uint8_t> EncodePng(const Bitmap& image, const PngSettings& settings) {
    if (image.Empty()) throw Failure("Cannot write a PNG image without pixels");
    const int level = settings.level < 0 ? 0 : settings.level > 9 ? 9 : settings.level;
    const int bpp = BitsPerPixel(image.Format());
    png_color palette[256] = {};
    if (bpp <= 8) {
        const size_t full = size_t(1) << bpp;
        for (size_t i = 0; i < full && i < image.Palette().size(); ++i)
            palette[i] = {image.Palette()[i].red, image.Palette()[i].green, image.Palette()[i].blue};
    }
    const bool direct = bpp <= 8 || bpp == 24 || image.IsBgrx();
    std::vector<uint32_t> convertRow(direct ? 0 : size_t(image.Width()));
    Writer w;
    if (!EncodeRows(w, image, level, palette, convertRow.data())) Fail(w.err);
    return std::vector<uint8_t>(w.out.Data(), w.out.Data() + w.out.Size());
}

}  // namespace px
