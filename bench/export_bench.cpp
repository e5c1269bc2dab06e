// The Base64 export against the JPEG encoding it carries, and the watermark's
// alpha path on images of growing size under one mark of 400 x 200.
#include <benchmark/benchmark.h>

#include <png.h>

#include <string>
#include <vector>

#include "com/guid.h"
#include "graphics/bitmap.h"
#include "formats/jpeg.h"
#include "image/export.h"
#include "image/vk_object.h"
#include "image/watermark.h"
#include "system/files.h"
#include "system/tempdir.h"

namespace {

// A picture with smooth areas, edges and fine detail, filled by rows.
px::Bitmap Photo(int32_t w, int32_t h) {
    px::Bitmap b(w, h, px::PixelFormat::Bits24);
    uint32_t noise = 12345;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = b.WritableRow(y);
        for (int32_t x = 0; x < w; ++x, p += 3) {
            noise = noise * 1103515245u + 12345u;
            const uint8_t n = uint8_t(noise >> 28);
            p[0] = uint8_t((x / 3 + y / 5) + n);
            p[1] = uint8_t(((x * y) >> 10) + n);
            p[2] = uint8_t(((x ^ y) & 0x80 ? 200 : 40) + n);
        }
    }
    return b;
}

const px::Bitmap& LargePhoto() {
    static const px::Bitmap image = Photo(4000, 3000);
    return image;
}

// What the export does besides Base64: encode and write the JPEG file.
void BM_JpegFileAlone(benchmark::State& state) {
    const px::Bitmap& image = LargePhoto();
    size_t bytes = 0;
    for (auto _ : state) {
        const std::string path = px::TempFolder() + px::CreateGuidText() + ".jpg";
        const std::vector<uint8_t> jpeg = px::EncodeJpeg(image).Bytes();
        px::ScratchFile file(path);
        file.Write(jpeg.data(), jpeg.size());
        bytes = jpeg.size();
    }
    state.counters["jpeg_bytes"] = double(bytes);
}
BENCHMARK(BM_JpegFileAlone)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// The BinaryData property read as the dispatch makes it.
void BM_BinaryData(benchmark::State& state) {
    px::T_vk_object object;
    object.FCurrentImage = LargePhoto();
    px::MemberName name;
    for (auto _ : state) {
        object.PropertyHandler(3, px::kReadValue, name);
        benchmark::DoNotOptimize(object.FResultValue->bstrVal);
    }
    state.counters["text_chars"] = double(px::SysStringLen(object.FResultValue->bstrVal));
}
BENCHMARK(BM_BinaryData)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

// A 400 x 200 mark with a soft alpha edge, straight B, G, R, A.
px::Bitmap AlphaMark() {
    px::Bitmap m(400, 200, px::PixelFormat::Bits32);
    for (int32_t y = 0; y < 200; ++y) {
        uint8_t* p = m.WritableRow(y);
        for (int32_t x = 0; x < 400; ++x, p += 4) {
            p[0] = uint8_t(x), p[1] = uint8_t(y), p[2] = 255;
            p[3] = uint8_t((x + y) % 256);
        }
    }
    return m;
}

// The alpha blend alone, at the centre of images of growing size.
void BM_WatermarkAlphaBlend(benchmark::State& state) {
    px::Bitmap image = Photo(int32_t(state.range(0)), int32_t(state.range(1)));
    const px::Bitmap mark = AlphaMark();
    const px::WatermarkOrigin at = px::WatermarkPosition(3, image.Width(), image.Height(), 400, 200);
    for (auto _ : state) {
        px::BlendAlphaMark(image, mark, at.x, at.y, 70);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_WatermarkAlphaBlend)
    ->Args({640, 480})
    ->Args({1600, 1200})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

// The whole operation on a 400 x 200 RGBA PNG file: the picture class's load,
// the PNG read again with its alpha, and the blend at the centre.
class MarkFile {
public:
    MarkFile() : path_(px::TempFolder() + px::CreateGuidText() + ".png") {
        const px::Bitmap mark = AlphaMark();
        std::vector<uint8_t> rgba;
        for (int32_t y = 0; y < mark.Height(); ++y)
            for (int32_t x = 0; x < mark.Width(); ++x) {
                const uint8_t* p = mark.Row(y) + x * 4;
                rgba.insert(rgba.end(), {p[2], p[1], p[0], p[3]});
            }
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = png_uint_32(mark.Width());
        image.height = png_uint_32(mark.Height());
        image.format = PNG_FORMAT_RGBA;
        png_image_write_to_file(&image, path_.c_str(), 0, rgba.data(), 0, nullptr);
    }
    ~MarkFile() { px::RemoveFile(path_); }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

void BM_AddWatermarkPng(benchmark::State& state) {
    const MarkFile file;
    px::Bitmap image = Photo(int32_t(state.range(0)), int32_t(state.range(1)));
    for (auto _ : state) {
        px::AddWatermark(image, file.Path(), 3, 70);
        benchmark::ClobberMemory();
    }
    if (image.Format() != px::PixelFormat::Bits24) state.SkipWithError("took the constant-alpha path");
}
BENCHMARK(BM_AddWatermarkPng)
    ->Args({640, 480})
    ->Args({1600, 1200})
    ->Args({4000, 3000})
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

}  // namespace
