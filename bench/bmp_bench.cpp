// BMP decoding and encoding of a 4000 x 3000 24-bit picture held in memory.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "formats/bmp.h"

namespace {

px::Bitmap Picture(px::PixelFormat format) {
    px::Bitmap b(4000, 3000, format);
    uint32_t seed = 12345;
    const size_t rowBytes = size_t(b.Width()) * size_t(px::BitsPerPixel(format)) / 8;
    for (int32_t y = 0; y < b.Height(); ++y) {
        uint8_t* row = b.WritableRow(y);
        for (size_t i = 0; i < rowBytes; ++i) {
            seed = seed * 1664525u + 1013904223u;
            row[i] = uint8_t(seed >> 24);
        }
    }
    return b;
}

void BM_DecodeBmp(benchmark::State& state, px::PixelFormat format) {
    const std::vector<uint8_t> file = px::EncodeBmp(Picture(format)).Bytes();
    for (auto _ : state) {
        px::Bitmap b = px::DecodeBmp(file);
        benchmark::DoNotOptimize(b.Bits());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

void BM_EncodeBmp(benchmark::State& state, px::PixelFormat format) {
    const px::Bitmap b = Picture(format);
    for (auto _ : state) {
        std::vector<uint8_t> file = px::EncodeBmp(b).Bytes();
        benchmark::DoNotOptimize(file.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(b.ByteSize()));
}

// The floor for either direction: a fresh buffer of the same size filled by
// one memcpy (most of its time is the kernel handing out fresh pages).
void BM_CopyFloor(benchmark::State& state) {
    const std::vector<uint8_t> file = px::EncodeBmp(Picture(px::PixelFormat::Bits24)).Bytes();
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[file.size()]);
        std::memcpy(copy.get(), file.data(), file.size());
        benchmark::DoNotOptimize(copy.get());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(file.size()));
}

BENCHMARK(BM_CopyFloor)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_DecodeBmp, rgb24_4000x3000, px::PixelFormat::Bits24)
    ->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_EncodeBmp, rgb24_4000x3000, px::PixelFormat::Bits24)
    ->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK_CAPTURE(BM_DecodeBmp, rgb32_4000x3000, px::PixelFormat::Bits32)
    ->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace
