// The editing operations against one memcpy of the same 32-bit image, on a
// 4000 x 3000 photo size and on 1, 4 and 16 megapixels (cost per source
// pixel should stay flat). Compare medians of one run:
//   pixolantra_bench --benchmark_filter=Editing --benchmark_repetitions=9
//                    --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>

#include "graphics/bitmap.h"
#include "image/crop.h"
#include "image/resample.h"
#include "image/rotate.h"

namespace {

px::Bitmap Photo(int32_t w, int32_t h) {
    px::Bitmap b(w, h, px::PixelFormat::Bits32);
    std::mt19937 rng(1);
    auto* p = reinterpret_cast<uint32_t*>(b.WritableBits());
    for (size_t i = 0; i < b.ByteSize() / 4; ++i) p[i] = rng() & 0xFFFFFF;
    return b;
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Args({4000, 3000})->Args({1024, 1024})->Args({2048, 2048})->Args({4096, 4096});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}

void Account(benchmark::State& state, const px::Bitmap& image) {
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.ByteSize()));
    state.counters["ns/px"] = benchmark::Counter(double(image.Width()) * image.Height() * double(state.iterations()),
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void Editing_Memcpy(benchmark::State& state) {
    const px::Bitmap source = Photo(int32_t(state.range(0)), int32_t(state.range(1)));
    px::Bitmap target = source;
    for (auto _ : state) {
        std::memcpy(target.WritableBits(), source.Bits(), source.ByteSize());
        benchmark::ClobberMemory();
    }
    Account(state, source);
}
BENCHMARK(Editing_Memcpy)->Apply(Sizes);

// The same copy into a new bitmap: what any operation with a new result of
// the image's size pays for fresh memory on top of the memcpy.
void Editing_CopyToNewBitmap(benchmark::State& state) {
    const px::Bitmap source = Photo(int32_t(state.range(0)), int32_t(state.range(1)));
    for (auto _ : state) {
        px::Bitmap copy = source;
        benchmark::DoNotOptimize(copy.Bits());
    }
    Account(state, source);
}
BENCHMARK(Editing_CopyToNewBitmap)->Apply(Sizes);

void Editing_ResizeTo800x600(benchmark::State& state) {
    const px::Bitmap source = Photo(int32_t(state.range(0)), int32_t(state.range(1)));
    for (auto _ : state) {
        px::Bitmap result = px::Resampled(source, 800, 600);
        benchmark::DoNotOptimize(result.Bits());
    }
    Account(state, source);
}
BENCHMARK(Editing_ResizeTo800x600)->Apply(Sizes);

void Editing_ResizeHalf(benchmark::State& state) {
    const px::Bitmap source = Photo(int32_t(state.range(0)), int32_t(state.range(1)));
    for (auto _ : state) {
        px::Bitmap result = px::Resampled(source, source.Width() / 2, source.Height() / 2);
        benchmark::DoNotOptimize(result.Bits());
    }
    Account(state, source);
}
BENCHMARK(Editing_ResizeHalf)->Apply(Sizes);

void Editing_TurnClockwise(benchmark::State& state) {
    const px::Bitmap source = Photo(int32_t(state.range(0)), int32_t(state.range(1)));
    for (auto _ : state) {
        px::Bitmap result = px::Turned(source, true);
        benchmark::DoNotOptimize(result.Bits());
    }
    Account(state, source);
}
BENCHMARK(Editing_TurnClockwise)->Apply(Sizes);

void Editing_MirrorLeftRight(benchmark::State& state) {
    const px::Bitmap source = Photo(int32_t(state.range(0)), int32_t(state.range(1)));
    for (auto _ : state) {
        px::Bitmap result = px::MirroredLeftRight(source);
        benchmark::DoNotOptimize(result.Bits());
    }
    Account(state, source);
}
BENCHMARK(Editing_MirrorLeftRight)->Apply(Sizes);

// The same from a 24-bit picture, as JPEG and most BMP files load.
void Editing_MirrorLeftRight24(benchmark::State& state) {
    const px::Bitmap photo = Photo(int32_t(state.range(0)), int32_t(state.range(1)));
    px::Bitmap source(photo.Width(), photo.Height(), px::PixelFormat::Bits24);
    for (int32_t y = 0; y < photo.Height(); ++y) {
        const uint8_t* from = photo.Row(y);
        uint8_t* to = source.WritableRow(y);
        for (int32_t x = 0; x < photo.Width(); ++x) std::memcpy(to + size_t(x) * 3, from + size_t(x) * 4, 3);
    }
    for (auto _ : state) {
        px::Bitmap result = px::MirroredLeftRight(source);
        benchmark::DoNotOptimize(result.Bits());
    }
    Account(state, source);
}
BENCHMARK(Editing_MirrorLeftRight24)->Args({4000, 3000})->Unit(benchmark::kMillisecond)->UseRealTime();

// Margins of a tenth of each side; every iteration crops a fresh copy, made
// outside the timing.
void Editing_Crop(benchmark::State& state) {
    const px::Bitmap source = Photo(int32_t(state.range(0)), int32_t(state.range(1)));
    const int32_t mx = source.Width() / 10, my = source.Height() / 10;
    for (auto _ : state) {
        state.PauseTiming();
        px::Bitmap work = source;
        state.ResumeTiming();
        px::CropBitmap(work, mx, mx, my, my, false);
        benchmark::DoNotOptimize(work.Bits());
    }
    Account(state, source);
}
BENCHMARK(Editing_Crop)->Apply(Sizes);

// The turn alone, into a bitmap made once: the cost without fresh memory.
void Editing_TurnClockwiseInto(benchmark::State& state) {
    const px::Bitmap source = Photo(int32_t(state.range(0)), int32_t(state.range(1)));
    px::Bitmap result(source.Height(), source.Width(), px::PixelFormat::Bits32);
    for (auto _ : state) {
        px::TurnInto(source, true, result);
        benchmark::DoNotOptimize(result.Bits());
    }
    Account(state, source);
}
BENCHMARK(Editing_TurnClockwiseInto)->Apply(Sizes);

// A new white bitmap of the image's size.
void Editing_NewWhiteBitmap(benchmark::State& state) {
    for (auto _ : state) {
        px::Bitmap result(int32_t(state.range(0)), int32_t(state.range(1)), px::PixelFormat::Bits32);
        benchmark::DoNotOptimize(result.Bits());
    }
}
BENCHMARK(Editing_NewWhiteBitmap)->Apply(Sizes);

}  // namespace
