// TEMPORARY stand-in for EncodeJpeg until the codec family's own encoder is
// merged; drop this file then. Encodes with the settings that codecs.h
// documents (quality with baseline tables, floating-point DCT, 4:2:0,
// standard Huffman tables, JFIF 1.01, density 1 x 1 without unit).
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "graphics/codecs.h"
#include "rtl/failure.h"

namespace px {

namespace {

struct ErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
};

void OnError(j_common_ptr info) {
    ErrorManager* e = reinterpret_cast<ErrorManager*>(info->err);
    std::longjmp(e->jump, 1);
}

// No C++ object with a destructor lives across setjmp here; failures come
// back as the library's message code.
int Encode(const Bitmap& image, int quality, std::vector<uint32_t>& row32, std::vector<uint8_t>& rgb,
           unsigned char** out, unsigned long* size) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.base);
    err.base.error_exit = OnError;
    if (setjmp(err.jump)) {
        const int code = err.base.msg_code;
        jpeg_destroy_compress(&cinfo);
        return code ? code : -1;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, out, size);
    cinfo.image_width = JDIMENSION(image.Width());
    cinfo.image_height = JDIMENSION(image.Height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&cinfo, TRUE);
    const size_t w = size_t(image.Width());
    while (cinfo.next_scanline < cinfo.image_height) {
        const int32_t y = int32_t(cinfo.next_scanline);
        uint32_t* px32 = row32.data();
        image.RowTo32(y, px32);
        for (size_t x = 0; x < w; ++x) {
            const uint32_t v = px32[x];
            rgb[x * 3] = uint8_t(v >> 16), rgb[x * 3 + 1] = uint8_t(v >> 8), rgb[x * 3 + 2] = uint8_t(v);
        }
        JSAMPROW row = rgb.data();
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

}  // namespace

std::vector<uint8_t> EncodeJpeg(const Bitmap& image, const JpegSettings& settings) {
    if (image.Empty()) return {};
    std::vector<uint32_t> row32(size_t(image.Width()));
    std::vector<uint8_t> rgb(size_t(image.Width()) * 3);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    const int code = Encode(image, settings.quality, row32, rgb, &out, &size);
    std::vector<uint8_t> bytes;
    if (code == 0) bytes.assign(out, out + size);
    std::free(out);
    if (code != 0) throw Failure("JPEG error #" + std::to_string(code));
    return bytes;
}

}  // namespace px
