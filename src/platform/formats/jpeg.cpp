// JPEG through libjpeg. libjpeg reports errors by calling error_exit, which
// here longjmps back into the one guarded function that made the call; each
// guarded function holds no object with a destructor, and every object with
// one lives outside it, so nothing is skipped by the jump. The error becomes
// a message only after the guarded function has returned: the encoder's is
// "JPEG error #<message code>", the decoder's says what is wrong with the
// data (cut short, no JPEG at all, or damaged, with the library's code).
//
// Damaged data: warnings are ignored (extraneous bytes, bad restart markers,
// junk between segments), as the platform's decoder ignores them. A file that
// ends before its picture does is refused: the source gives the decoder an
// end-of-image marker at the end of the data, and the warning that a scan
// needed data it did not find (JWRN_HIT_MARKER) becomes an error. A picture
// whose data are complete but whose final EOI marker is missing loads, and so
// does a progressive file cut between two scans (it has every pixel, at the
// precision of the scans it holds). The library would otherwise pad a cut
// picture with grey, and a script that saves over its source would make the
// damage permanent.
//
// Work: a scan past kMaxJpegScans is refused before it is decoded (each
// scan is a pass over a whole component, however few its bytes).
#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>

#include "formats/jpeg.h"
#include "formats/codec_support.h"
#include "formats/decoder_limits.h"
#include "formats/decoder_messages.h"
#include "formats/orientation.h"
#include "rtl/failure.h"

namespace px {

namespace {

// Once the size is known: a progressive file keeps every coefficient, 2
// bytes a sample, of up to four components at full resolution, each padded
// to whole MCUs (at most 32 pixels a side), besides the tables; anything
// more fails cleanly ("JPEG error #<code>").
long WorkingMemoryFor(int32_t width, int32_t height) {
    const uint64_t samples = (uint64_t(width) + 32) * (uint64_t(height) + 32);
    const uint64_t bytes = samples * 4 * 2 + uint64_t(kJpegHeaderWorkingMemory);
    return bytes > uint64_t(LONG_MAX) ? LONG_MAX : long(bytes);
}

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    bool tooManyScans = false;  // the decode stopped at a scan past kMaxJpegScans
};

void ErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    std::longjmp(err->jump, 1);
}

// Traces and warnings are dropped, except the one that says a scan ran out of
// data: that one stops the decode (see the top of the file).
void EmitMessage(j_common_ptr cinfo, int level) {
    if (level < 0 && cinfo->err->msg_code == JWRN_HIT_MARKER) ErrorExit(cinfo);
}

void OutputMessage(j_common_ptr) {}

// The decoder calls its progress monitor before it reads on, after every
// row of blocks and at every new scan: one past kMaxJpegScans stops the
// decode before anything of it is decoded.
void LimitScans(j_common_ptr cinfo) {
    if (reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number <= kMaxJpegScans) return;
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->tooManyScans = true;
    std::longjmp(err->jump, 1);
}

void InstallErrorManager(ErrorManager& err) {
    jpeg_std_error(&err.pub);
    err.pub.error_exit = ErrorExit;
    err.pub.emit_message = EmitMessage;
    err.pub.output_message = OutputMessage;
}

[[noreturn]] void Fail(const ErrorManager& err) { throw Failure("JPEG error #" + std::to_string(err.pub.msg_code)); }

// A decoder's failure: memory that ran out is told as such.
[[noreturn]] void FailDecode(const ErrorManager& err) {
    if (err.tooManyScans)
        throw WorkRefused(Cp1251("Файл JPEG отклонён: в нём больше ") + std::to_string(kMaxJpegScans) +
                          Cp1251(" сканов (проходов по изображению), столько не записывает ни один кодер"));
    const int code = err.pub.msg_code;
    if (code == JERR_OUT_OF_MEMORY) throw OutOfMemory(kOutOfMemoryMessage);
    // The data end early: in a scan, before the first scan, or at once.
    if (code == JWRN_HIT_MARKER || code == JERR_INPUT_EOF || code == JERR_INPUT_EMPTY || code == JERR_NO_IMAGE ||
        code == JERR_SOF_NO_SOS)
        throw Failure(detail::CutShortMessage("JPEG"));
    if (code == JERR_NO_SOI) throw Failure(detail::NotOfFormatMessage("JPEG"));
    // A kind of JPEG that the decoder does not read (12-bit samples, a
    // lossless or hierarchical process, an unusual set of colour components).
    if (code == JERR_SOF_UNSUPPORTED || code == JERR_BAD_PRECISION || code == JERR_NOTIMPL || code == JERR_NOT_COMPILED ||
        code == JERR_CONVERSION_NOTIMPL)
        throw Failure(Cp1251("Файл JPEG записан в неподдерживаемом виде (ошибка декодера JPEG номер ") +
                      std::to_string(code) + ")");
    throw Failure(detail::DamagedMessage("JPEG", Cp1251("ошибка декодера JPEG номер ") + std::to_string(code)));
}

// ---- Decoding ----

enum class Output { Colour, Grey, Cmyk };

struct Decompressor {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpeg_progress_mgr progress;
    Output output = Output::Colour;
    bool created = false;

    Decompressor() {
        std::memset(&cinfo, 0, sizeof cinfo);
        std::memset(&progress, 0, sizeof progress);
        InstallErrorManager(err);
        cinfo.err = &err.pub;
        progress.progress_monitor = LimitScans;
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ~Decompressor() {
        if (created) jpeg_destroy_decompress(&cinfo);
    }
};

// Reads the header and chooses the output colour space.
bool ReadHeader(Decompressor& d, ByteSpan file) {
    if (setjmp(d.err.jump)) return false;
    d.created = true;
    jpeg_create_decompress(&d.cinfo);
    d.cinfo.progress = &d.progress;
    d.cinfo.mem->max_memory_to_use = kJpegHeaderWorkingMemory;
    jpeg_mem_src(&d.cinfo, file.data, static_cast<unsigned long>(file.size));
    jpeg_read_header(&d.cinfo, TRUE);
    switch (d.cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        d.output = Output::Grey;
        d.cinfo.out_color_space = JCS_GRAYSCALE;
        break;
    case JCS_CMYK:
    case JCS_YCCK:  // libjpeg turns YCCK into CMYK
        d.output = Output::Cmyk;
        d.cinfo.out_color_space = JCS_CMYK;
        break;
    default:
        d.output = Output::Colour;
        d.cinfo.out_color_space = JCS_EXT_BGR;  // the bitmap's own byte order
        break;
    }
    jpeg_calc_output_dimensions(&d.cinfo);
    return true;
}

// CMYK samples to B, G, R. Adobe's files store the samples inverted, so
// that the stored C is the red intensity: R = C * K / 255; other files store
// ink amounts: R = (255 - C) * (255 - K) / 255. Both rounded.
void CmykToBgr(const uint8_t* cmyk, uint8_t* bgr, int32_t width, bool inverted) {
    for (int32_t x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        uint32_t c = cmyk[0], m = cmyk[1], y = cmyk[2], k = cmyk[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        bgr[0] = uint8_t((y * k + 127) / 255);
        bgr[1] = uint8_t((m * k + 127) / 255);
        bgr[2] = uint8_t((c * k + 127) / 255);
    }
}

// Where decoded rows go: straight into the picture's rows, or, for a
// picture to be made upright, through a strip of rows of working space that
// PlaceUpright puts where the orientation says.
struct RowTarget {
    JSAMPROW* rows = nullptr;   // every output row, when no strip is used
    JSAMPROW* strip = nullptr;  // kStripRows rows of working space
    int orientation = kUprightOrientation;
    Bitmap* upright = nullptr;
};
// Rows of one strip: a few MCU rows, small beside the picture.
constexpr JDIMENSION kStripRows = 32;

// Decodes every output row into the target; CMYK rows pass through one row
// of working space.
bool DecodeRows(Decompressor& d, const RowTarget& target, uint8_t* cmykRow) {
    if (setjmp(d.err.jump)) return false;
    jpeg_start_decompress(&d.cinfo);
    const int expected = d.output == Output::Grey ? 1 : d.output == Output::Cmyk ? 4 : 3;
    if (d.cinfo.output_components != expected) ERREXIT(&d.cinfo, JERR_CONVERSION_NOTIMPL);
    const JDIMENSION height = d.cinfo.output_height;
    while (d.cinfo.output_scanline < height) {
        const JDIMENSION first = d.cinfo.output_scanline;
        const JDIMENSION end = target.strip ? std::min(height, first + kStripRows) : height;
        JSAMPROW* rows = target.strip ? target.strip : target.rows + first;  // rows[k] is row first + k
        while (d.cinfo.output_scanline < end) {
            const JDIMENSION k = d.cinfo.output_scanline - first;
            if (d.output == Output::Cmyk) {
                JSAMPROW row = cmykRow;
                if (jpeg_read_scanlines(&d.cinfo, &row, 1) != 1) ERREXIT(&d.cinfo, JERR_INPUT_EOF);
                CmykToBgr(cmykRow, rows[k], int32_t(d.cinfo.output_width), d.cinfo.saw_Adobe_marker);
            } else if (jpeg_read_scanlines(&d.cinfo, rows + k, end - first - k) == 0) {
                ERREXIT(&d.cinfo, JERR_INPUT_EOF);
            }
        }
        if (target.strip)
            PlaceUpright(target.orientation, rows, int32_t(first), int32_t(end - first), int32_t(d.cinfo.output_width),
                         int32_t(height), d.output == Output::Grey ? 1 : 3, *target.upright);
    }
    // jpeg_finish_decompress is not called: it would read on to the EOI
    // marker, which a file with complete pixel data may lack.
    return true;
}

// ---- Encoding ----

struct Compressor {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    jpeg_destination_mgr dest;
    detail::OutputBuffer out;
    bool created = false;

    Compressor() {
        std::memset(&cinfo, 0, sizeof cinfo);
        std::memset(&dest, 0, sizeof dest);
        InstallErrorManager(err);
        cinfo.err = &err.pub;
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    ~Compressor() {
        if (created) jpeg_destroy_compress(&cinfo);
    }
};

Compressor& CompressorOf(j_compress_ptr cinfo) { return *static_cast<Compressor*>(cinfo->client_data); }

// The first buffer holds the size guess, so that a large picture is not
// copied from buffer to doubled buffer on its way (pages that the encoder
// never reaches cost nothing).
void InitDestination(j_compress_ptr cinfo) {
    detail::OutputBuffer& out = CompressorOf(cinfo).out;
    const size_t first = JpegSizeGuess(int32_t(cinfo->image_width), int32_t(cinfo->image_height));
    if (!out.Reserve(first)) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    cinfo->dest->next_output_byte = out.Data();
    cinfo->dest->free_in_buffer = out.Capacity();
}

// The whole buffer is full: grow it and go on after what is there.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    detail::OutputBuffer& out = CompressorOf(cinfo).out;
    out.SetSize(out.Capacity());
    if (!out.Reserve(out.Capacity())) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
    cinfo->dest->next_output_byte = out.Data() + out.Size();
    cinfo->dest->free_in_buffer = out.Capacity() - out.Size();
    return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
    detail::OutputBuffer& out = CompressorOf(cinfo).out;
    out.SetSize(out.Capacity() - cinfo->dest->free_in_buffer);
}

// Rows of 24-bit and B, G, R, X bitmaps go to the encoder as they are; any
// other format is converted row by row into convertRow.
bool EncodeRows(Compressor& c, const Bitmap& image, int quality, uint32_t* convertRow) {
    if (setjmp(c.err.jump)) return false;
    c.created = true;
    jpeg_create_compress(&c.cinfo);
    c.cinfo.client_data = &c;
    c.dest.init_destination = InitDestination;
    c.dest.empty_output_buffer = EmptyOutputBuffer;
    c.dest.term_destination = TermDestination;
    c.cinfo.dest = &c.dest;
    c.cinfo.image_width = JDIMENSION(image.Width());
    c.cinfo.image_height = JDIMENSION(image.Height());
    const bool direct24 = image.Format() == PixelFormat::Bits24;
    const bool direct = direct24 || image.IsBgrx();
    c.cinfo.input_components = direct24 ? 3 : 4;
    c.cinfo.in_color_space = direct24 ? JCS_EXT_BGR : JCS_EXT_BGRX;
    jpeg_set_defaults(&c.cinfo);  // YCbCr, 2x2/1x1/1x1, standard tables, JFIF 1.01, density 0 1x1
    jpeg_set_quality(&c.cinfo, quality, TRUE);
    c.cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&c.cinfo, TRUE);
    while (c.cinfo.next_scanline < c.cinfo.image_height) {
        const int32_t y = int32_t(c.cinfo.next_scanline);
        JSAMPROW row;
        if (direct) {
            row = const_cast<JSAMPROW>(image.Row(y));
        } else {
            image.RowTo32(y, convertRow);
            row = reinterpret_cast<JSAMPROW>(convertRow);
        }
        jpeg_write_scanlines(&c.cinfo, &row, 1);
    }
    jpeg_finish_compress(&c.cinfo);
    return true;
}

}  // namespace

Bitmap DecodeJpeg(ByteSpan file, SizeGate gate, bool upright) {
    Decompressor d;
    if (!ReadHeader(d, file)) FailDecode(d.err);
    const int32_t width = int32_t(d.cinfo.output_width), height = int32_t(d.cinfo.output_height);
    const int orientation = upright ? JpegExifOrientation(file) : kUprightOrientation;
    const bool swaps = SwapsSides(orientation);
    const int32_t shownWidth = swaps ? height : width, shownHeight = swaps ? width : height;
    gate(shownWidth, shownHeight);
    d.cinfo.mem->max_memory_to_use = WorkingMemoryFor(width, height);

    // The decoder writes every pixel of every row; the row ends past the
    // pixels are a new bitmap's (white, or index 0 in the grey one, whose
    // palette comes after).
    const bool grey = d.output == Output::Grey;
    const size_t pixelBytes = grey ? 1 : 3;
    Bitmap image = Bitmap::Unwritten(shownWidth, shownHeight, grey ? PixelFormat::Bits8 : PixelFormat::Bits24);
    const size_t rowBytes = size_t(shownWidth) * pixelBytes;
    if (image.Stride() > rowBytes)
        for (int32_t y = 0; y < shownHeight; ++y)
            std::memset(image.WritableRow(y) + rowBytes, grey ? 0 : 0xFF, image.Stride() - rowBytes);
    if (grey) {
        image.WritablePalette().resize(256);
        for (int i = 0; i < 256; ++i) image.WritablePalette()[size_t(i)] = {uint8_t(i), uint8_t(i), uint8_t(i), 0};
    }
    RowTarget target;
    std::vector<JSAMPROW> rows;
    std::vector<uint8_t> stripBytes;
    if (orientation == kUprightOrientation) {
        rows.resize(static_cast<size_t>(height));
        for (int32_t y = 0; y < height; ++y) rows[size_t(y)] = image.WritableRow(y);
        target.rows = rows.data();
    } else {
        const size_t stripStride = size_t(width) * pixelBytes;
        stripBytes.resize(stripStride * kStripRows);
        rows.resize(kStripRows);
        for (size_t k = 0; k < kStripRows; ++k) rows[k] = stripBytes.data() + k * stripStride;
        target.strip = rows.data();
        target.orientation = orientation;
        target.upright = &image;
    }
    std::vector<uint8_t> cmykRow(d.output == Output::Cmyk ? size_t(width) * 4 : 0);
    if (!DecodeRows(d, target, cmykRow.data())) FailDecode(d.err);
    return image;
}

size_t JpegSizeGuess(int32_t width, int32_t height) {
    const uint64_t bytes = uint64_t(width < 0 ? 0 : width) * uint64_t(height < 0 ? 0 : height) * 3 / 8;
    const uint64_t most = SIZE_MAX / 2;
    return size_t(std::max<uint64_t>(65536, std::min(bytes, most)));
}

Encoding EncodeJpeg(const Bitmap& image, const JpegSettings& settings) {
    if (image.Empty()) return {};
    const int quality = settings.quality < 1 ? 1 : settings.quality > 100 ? 100 : settings.quality;
    const bool direct = image.Format() == PixelFormat::Bits24 || image.IsBgrx();
    std::vector<uint32_t> convertRow(direct ? 0 : size_t(image.Width()));
    Compressor c;
    if (!EncodeRows(c, image, quality, convertRow.data())) Fail(c.err);
    return Encoding(c.out.Take());
}

}  // namespace px
