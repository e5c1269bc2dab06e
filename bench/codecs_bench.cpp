// Loading and saving the 4000 x 3000 photo (photo.h): the codecs from
// memory, the GetImage and SaveImage operations through files, two
// conversions, and the libraries themselves decoding into a plain buffer for
// comparison.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <unistd.h>

#include "formats/gif.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "formats/gif_lzw.h"
#include "image/load.h"
#include "image/save.h"
#include "rtl/failure.h"
#include "photo.h"

namespace {

constexpr int32_t kWidth = bench::kPhotoWidth, kHeight = bench::kPhotoHeight;

const px::Bitmap& Photo() {
    static const px::Bitmap photo = bench::MakePhoto();
    return photo;
}

int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
    auto* out = static_cast<std::vector<uint8_t>*>(gif->UserData);
    out->insert(out->end(), data, data + n);
    return n;
}

// The photo in 3-3-2 colours, written by giflib.
std::vector<uint8_t> MakeGif() {
    std::vector<uint8_t> out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, GifWrite, &error);
    ColorMapObject* map = GifMakeMapObject(256, nullptr);
    for (int i = 0; i < 256; ++i)
        map->Colors[i] = {GifByteType((i >> 5) * 255 / 7), GifByteType((i >> 2 & 7) * 255 / 7), GifByteType((i & 3) * 85)};
    EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map);
    EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr);
    std::vector<GifPixelType> line(kWidth);
    for (int32_t y = 0; y < kHeight; ++y) {
        const uint8_t* p = Photo().Row(y);
        for (int32_t x = 0; x < kWidth; ++x, p += 3) line[size_t(x)] = GifPixelType((p[2] & 0xE0) | (p[1] >> 3 & 0x1C) | p[0] >> 6);
        EGifPutLine(gif, line.data(), kWidth);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

const std::vector<uint8_t>& PhotoJpeg() {
    static const std::vector<uint8_t> bytes = px::EncodeJpeg(Photo()).Bytes();
    return bytes;
}
const std::vector<uint8_t>& PhotoPng() {
    static const std::vector<uint8_t> bytes = px::EncodePng(Photo()).Bytes();
    return bytes;
}
const std::vector<uint8_t>& PhotoGif() {
    static const std::vector<uint8_t> bytes = MakeGif();
    return bytes;
}

// A folder for the file benchmarks, removed at exit.
class BenchDir {
public:
    BenchDir() {
        path_ = std::filesystem::temp_directory_path() / ("pixolantra-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path_);
        Write("photo.jpg", PhotoJpeg());
        Write("photo.png", PhotoPng());
        Write("photo.gif", PhotoGif());
    }
    ~BenchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string Path(const char* name) const { return (path_ / name).string(); }

private:
    void Write(const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream(path_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    std::filesystem::path path_;
};

const BenchDir& Dir() {
    static const BenchDir dir;
    return dir;
}

void Pixels(benchmark::State& state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}

// ---- codecs from memory

void BM_DecodeJpeg(benchmark::State& state) {
    const std::vector<uint8_t>& file = PhotoJpeg();
    for (auto _ : state) benchmark::DoNotOptimize(px::DecodeJpeg(file));
    state.counters["file_MB"] = double(PhotoJpeg().size()) / 1e6;
    Pixels(state);
}
void BM_EncodeJpeg(benchmark::State& state) {
    const px::Bitmap& photo = Photo();
    for (auto _ : state) benchmark::DoNotOptimize(px::EncodeJpeg(photo));
    Pixels(state);
}
void BM_DecodePng(benchmark::State& state) {
    const std::vector<uint8_t>& file = PhotoPng();
    for (auto _ : state) benchmark::DoNotOptimize(px::DecodePng(file));
    state.counters["file_MB"] = double(PhotoPng().size()) / 1e6;
    Pixels(state);
}
// Arguments: the level, and the threads (0: one for each processor).
void BM_EncodePng(benchmark::State& state) {
    const px::Bitmap& photo = Photo();
    size_t size = 0;
    for (auto _ : state) size = px::EncodePng(photo, {int(state.range(0)), unsigned(state.range(1))}).Size();
    state.counters["file_MB"] = double(size) / 1e6;
    Pixels(state);
}
void BM_DecodeGif(benchmark::State& state) {
    const std::vector<uint8_t>& file = PhotoGif();
    for (auto _ : state) benchmark::DoNotOptimize(px::DecodeGif(file));
    state.counters["file_MB"] = double(PhotoGif().size()) / 1e6;
    Pixels(state);
}
// The same file through our own LZW decoder, which takes the frames whose
// minimum code size giflib refuses.
void BM_DecodeGifOwnLzw(benchmark::State& state) {
    const std::vector<uint8_t>& file = PhotoGif();
    for (auto _ : state) benchmark::DoNotOptimize(px::detail::DecodeGifWithOwnLzw(file));
    state.counters["file_MB"] = double(PhotoGif().size()) / 1e6;
    Pixels(state);
}

// ---- the libraries alone, each decoding into a new buffer of its own (as
// any loader that gives a new picture must: on this kind of machine the page
// faults of a fresh 36 MB buffer alone cost some 25 ms)

void BM_LibjpegDecode(benchmark::State& state) {
    PhotoJpeg();
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(kWidth) * kHeight * 3]);
        jpeg_decompress_struct c;
        jpeg_error_mgr err;
        c.err = jpeg_std_error(&err);
        jpeg_create_decompress(&c);
        jpeg_mem_src(&c, PhotoJpeg().data(), static_cast<unsigned long>(PhotoJpeg().size()));
        jpeg_read_header(&c, TRUE);
        c.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&c);
        while (c.output_scanline < c.output_height) {
            JSAMPROW row = buffer.get() + size_t(c.output_scanline) * kWidth * 3;
            jpeg_read_scanlines(&c, &row, 1);
        }
        jpeg_finish_decompress(&c);
        jpeg_destroy_decompress(&c);
        benchmark::DoNotOptimize(buffer.get());
    }
    Pixels(state);
}

void BM_LibpngDecode(benchmark::State& state) {
    PhotoPng();
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[size_t(kWidth) * kHeight * 3]);
        png_image image;
        std::memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, PhotoPng().data(), PhotoPng().size());
        image.format = PNG_FORMAT_BGR;
        png_image_finish_read(&image, nullptr, buffer.get(), 0, nullptr);
        png_image_free(&image);
        benchmark::DoNotOptimize(buffer.get());
    }
    Pixels(state);
}

int GifRead(GifFileType* gif, GifByteType* out, int n) {
    auto* pos = static_cast<size_t*>(gif->UserData);
    const size_t k = std::min(size_t(n), PhotoGif().size() - *pos);
    std::memcpy(out, PhotoGif().data() + *pos, k);
    *pos += k;
    return int(k);
}

void BM_GiflibDecode(benchmark::State& state) {
    PhotoGif();
    for (auto _ : state) {
        size_t pos = 0;
        int error = 0;
        GifFileType* gif = DGifOpen(&pos, GifRead, &error);
        DGifSlurp(gif);
        benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
        DGifCloseFile(gif, &error);
    }
    Pixels(state);
}

// ---- GetImage and SaveImage through files

void BM_LoadFile(benchmark::State& state, const char* name) {
    const std::string path = Dir().Path(name);
    for (auto _ : state) benchmark::DoNotOptimize(px::LoadImageFile(path));
    Pixels(state);
}

void BM_SaveFile(benchmark::State& state, uint8_t format, const char* name) {
    const std::string path = Dir().Path(name);
    const px::Bitmap& photo = Photo();
    for (auto _ : state) px::SaveImageFile(photo, path, format, 0);
    Pixels(state);
}

// JPEG to BMP and BMP to PNG: the load and the save of a conversion.
void BM_Convert(benchmark::State& state, const char* from, uint8_t format, const char* to) {
    const std::string source = Dir().Path(from), target = Dir().Path(to);
    try {
        if (std::string(from) == "photo.bmp") px::SaveImageFile(Photo(), source, px::kSaveBmp, 0);
        for (auto _ : state) px::SaveImageFile(px::LoadImageFile(source), target, format, 0);
    } catch (const px::Failure& f) {
        state.SkipWithError(f.what());
    }
    Pixels(state);
}

#define PX_BENCH_OPTIONS Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)->UseRealTime()

BENCHMARK(BM_DecodeJpeg)->PX_BENCH_OPTIONS;
BENCHMARK(BM_LibjpegDecode)->PX_BENCH_OPTIONS;
BENCHMARK(BM_EncodeJpeg)->PX_BENCH_OPTIONS;
BENCHMARK(BM_DecodePng)->PX_BENCH_OPTIONS;
BENCHMARK(BM_LibpngDecode)->PX_BENCH_OPTIONS;
BENCHMARK(BM_EncodePng)->ArgsProduct({{1, 7, 9}, {0, 1}})->PX_BENCH_OPTIONS;
BENCHMARK(BM_DecodeGif)->PX_BENCH_OPTIONS;
BENCHMARK(BM_DecodeGifOwnLzw)->PX_BENCH_OPTIONS;
BENCHMARK(BM_GiflibDecode)->PX_BENCH_OPTIONS;
BENCHMARK_CAPTURE(BM_LoadFile, jpeg, "photo.jpg")->PX_BENCH_OPTIONS;
BENCHMARK_CAPTURE(BM_LoadFile, png, "photo.png")->PX_BENCH_OPTIONS;
BENCHMARK_CAPTURE(BM_LoadFile, gif, "photo.gif")->PX_BENCH_OPTIONS;
BENCHMARK_CAPTURE(BM_SaveFile, jpeg, px::kSaveJpeg, "saved.jpg")->PX_BENCH_OPTIONS;
BENCHMARK_CAPTURE(BM_SaveFile, png, px::kSavePng, "saved.png")->PX_BENCH_OPTIONS;
BENCHMARK_CAPTURE(BM_Convert, jpeg_to_bmp, "photo.jpg", px::kSaveBmp, "converted.bmp")->PX_BENCH_OPTIONS;
BENCHMARK_CAPTURE(BM_Convert, bmp_to_png, "photo.bmp", px::kSavePng, "converted.png")->PX_BENCH_OPTIONS;

}  // namespace
