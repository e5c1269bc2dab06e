// Fuzz target for the writers: whatever picture an input decodes to (BMP,
// PNG, JPEG or GIF, by its signature) is written as each saved file is
// written, as it was decoded and in the 32-bit form an operation leaves:
// BMP, PNG at a level and JPEG at a quality taken from the
// input. Each file must pass the structural checks of output_checks.h (every
// chunk CRC, chunk order, the zlib header and Adler-32, JPEG markers, BMP
// header fields against the data), and the BMP and PNG must read back to the
// picture's colours. A writer's fault aborts, so the fuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_limits.h"
#include "formats/bmp.h"
#include "formats/gif.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "output_checks.h"
#include "rtl/failure.h"

namespace {

// Writing costs about as much as decoding: pictures stay small enough for
// many runs a second.
constexpr uint64_t kWriteLimit = uint64_t(1) << 18;
constexpr int32_t kJpegMaxSide = 65500;  // libjpeg's JPEG_MAX_DIMENSION

[[noreturn]] void Fault(const char* what, const std::string& detail) {
    std::fprintf(stderr, "writer fault: %s: %s\n", what, detail.c_str());
    std::abort();
}

void ExpectSameColours(const char* what, const px::Bitmap& got, const px::Bitmap& image) {
    if (got.Width() != image.Width() || got.Height() != image.Height()) Fault(what, "another size");
    for (int32_t y = 0; y < image.Height(); ++y)
        for (int32_t x = 0; x < image.Width(); ++x)
            if (got.Pixel(x, y) != image.Pixel(x, y))
                Fault(what, "pixel (" + std::to_string(x) + ", " + std::to_string(y) + ") differs");
}

void WriteEach(const px::Bitmap& image, int level, int quality) {
    const std::vector<uint8_t> bmp = px::EncodeBmp(image).Bytes();
    // An unchanged run-length file is given back as it came, loose or not.
    if (image.Origin().rleFile.empty()) {
        const std::string fault = pxcheck::BmpFault(bmp, image.Width(), image.Height());
        if (!fault.empty()) Fault("BMP", fault);
    } else if (bmp != image.Origin().rleFile) {
        Fault("BMP", "the run-length file is not given back as it came");
    }
    ExpectSameColours("BMP read back", px::DecodeBmp(bmp), image);

    const std::vector<uint8_t> png = px::EncodePng(image, {level}).Bytes();
    const std::string pngFault = pxcheck::PngFault(png);
    if (!pngFault.empty()) Fault("PNG", pngFault);
    ExpectSameColours("PNG read back", px::DecodePng(png), image);

    // JPEG holds at most 65500 pixels a side: a wider picture's save fails
    // with the encoder's message, and writes nothing.
    if (image.Width() > kJpegMaxSide || image.Height() > kJpegMaxSide) {
        bool refused = false;
        try {
            (void)px::EncodeJpeg(image, {quality});
        } catch (const px::Failure&) {
            refused = true;
        }
        if (!refused) Fault("JPEG", "a picture beyond 65500 pixels a side was encoded");
        return;
    }
    const std::string jpegFault =
        pxcheck::JpegFault(px::EncodeJpeg(image, {quality}).Bytes(), uint32_t(image.Width()), uint32_t(image.Height()));
    if (!jpegFault.empty()) Fault("JPEG", jpegFault);
}

px::Bitmap Decode(const uint8_t* data, size_t size) {
    const px::ByteSpan input(data, size);
    const px::SizeGate gate = pxfuzz::Gate();
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') return px::DecodeBmp(input, gate);
    if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) return px::DecodeJpeg(input, gate);
    if (size >= 3 && std::memcmp(data, "GIF", 3) == 0) return px::DecodeGif(input, gate);
    return px::DecodePng(input, gate);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    px::Bitmap image;
    try {
        image = Decode(data, size);
    } catch (const px::Failure&) {
        return 0;
    }
    if (image.Empty() || uint64_t(image.Width()) * uint64_t(image.Height()) > kWriteLimit) return 0;
    // The level and the quality from the input's last byte: every level and
    // the qualities a save uses, 0 (the encoder's floor) to 100.
    const uint8_t last = data[size - 1];
    const int level = last % 10, quality = last % 101;
    try {
        WriteEach(image, level, quality);
        WriteEach(image.To32(), level, quality);
    } catch (const px::Failure& e) {
        Fault("a writer failed", e.Message());
    }
    return 0;
}
