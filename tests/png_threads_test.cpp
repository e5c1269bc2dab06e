// The PNG writer on many threads, and the parallel loop under it: the same
// bytes on any number of threads, a standard stream across the pieces, files
// no larger than zlib's, the memory a large save holds, and no thread left
// behind after a loop, a failed one or a save.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include <zlib.h>

#include "formats/png.h"
#include "codec_fixtures.h"
#include "heap_meter.h"
#include "output_checks.h"
#include "system/threads.h"
#include "test_support.h"
#include "thread_count.h"

namespace {

using px::Bitmap;
using px::PixelFormat;

// A photograph-like picture: smooth gradients with a little noise (what the
// benchmarks save), so that the deflated pieces hold every kind of block.
Bitmap Photo(int32_t w, int32_t h, PixelFormat format = PixelFormat::Bits24, uint32_t noiseBits = 4) {
    Bitmap b(w, h, format);
    uint32_t seed = 1;
    std::vector<uint32_t> row(size_t(w), 0);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            const int noise = int(seed >> (32 - noiseBits)) - int(1u << (noiseBits - 1));
            auto clamp = [](int v) { return uint32_t(v < 0 ? 0 : v > 255 ? 255 : v); };
            row[size_t(x)] = clamp(x * 255 / w + noise) | clamp(y * 255 / h + noise) << 8 |
                             clamp(128 + ((x + y) % 512 < 256 ? (x + y) % 256 : 255 - (x + y) % 256) / 2 + noise - 64) << 16;
        }
        b.SpanFrom32(y, 0, w, row.data());
    }
    return b;
}

// The same noise as palette indices of an 8-bit picture.
Bitmap PalettePhoto(int32_t w, int32_t h) {
    Bitmap b(w, h, PixelFormat::Bits8);
    b.WritablePalette().resize(256);
    for (size_t i = 0; i < 256; ++i) b.WritablePalette()[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 2), 0};
    uint32_t seed = 7;
    for (int32_t y = 0; y < h; ++y) {
        uint8_t* p = b.WritableRow(y);
        for (int32_t x = 0; x < w; ++x) p[x] = uint8_t((x + y) / 8 + ((seed = seed * 1103515245u + 12345u) >> 30));
    }
    return b;
}

// Counts the threads the loop asks for, and refuses those past `allowed`.
struct StartCounter {
    std::atomic<unsigned> asked{0};
    unsigned allowed = ~0u;
    static bool Ask(void* self) {
        auto* c = static_cast<StartCounter*>(self);
        return c->asked.fetch_add(1) < c->allowed;
    }
};

class HookedStarts {
public:
    explicit HookedStarts(StartCounter& counter) { px::SetThreadStartHook(StartCounter::Ask, &counter); }
    ~HookedStarts() { px::SetThreadStartHook(nullptr, nullptr); }
    HookedStarts(const HookedStarts&) = delete;
    HookedStarts& operator=(const HookedStarts&) = delete;
};

// The deflated size of the same filtered rows by zlib in one stream, as
// libpng calls it for filtered rows (Z_FILTERED, full window, memLevel 8).
size_t ZlibStreamSize(const std::vector<uint8_t>& rows, int level) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_FILTERED), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, uLong(rows.size())));
    z.next_in = const_cast<uint8_t*>(rows.data()), z.avail_in = uInt(rows.size());
    z.next_out = out.data(), z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    const size_t size = out.size() - z.avail_out;
    deflateEnd(&z);
    return size;
}

size_t IdatBytes(const std::vector<uint8_t>& file) {
    size_t n = 0;
    for (const auto& chunk : pxtest::PngChunks(file)) n += chunk.type == "IDAT" ? chunk.data.size() : 0;
    return n;
}

// Pictures of several 1 MB pieces, with rows that the pieces cut: the
// bytes on 1 thread, on 2, 3 and 15 threads, are the same, the file is
// sound (every chunk, the one zlib stream and its Adler-32) and decodes to
// the picture. Level 0 pieces end in stored blocks, the others in Huffman
// blocks.
TEST(PngThreads, TheBytesAreTheSameOnAnyNumberOfThreads) {
    struct Case {
        const char* name;
        Bitmap image;
        std::vector<int> levels;
    };
    const Case cases[] = {
        {"24-bit photo 1000 x 1100", Photo(1000, 1100), {0, 1, 6, 7, 9}},
        {"32-bit photo 777 x 1201", Photo(777, 1201, PixelFormat::Bits32), {7}},
        {"24-bit noisy photo 1024 x 700", Photo(1024, 700, PixelFormat::Bits24, 8), {1, 9}},
        {"8-bit palette 1237 x 2000", PalettePhoto(1237, 2000), {2, 7}},
    };
    for (const Case& c : cases) {
        for (int level : c.levels) {
            SCOPED_TRACE(std::string(c.name) + ", level " + std::to_string(level));
            const std::vector<uint8_t> one = px::EncodePng(c.image, {level, 1}).Bytes();
            EXPECT_EQ(pxcheck::PngFault(one), "");
            EXPECT_TRUE(pxtest::SamePixels(px::DecodePng(one), c.image));
            for (unsigned threads : {2u, 3u, 15u}) {
                StartCounter counter;
                HookedStarts hooked(counter);
                EXPECT_EQ(px::EncodePng(c.image, {level, threads}).Bytes(), one) << threads << " threads";
                EXPECT_GT(counter.asked.load(), 0u) << threads << " threads";
            }
        }
    }
}

// Where the system gives no thread, or fewer than asked, the save goes on
// with those it has, to the same bytes; a picture of one piece asks for none.
TEST(PngThreads, RefusedThreadsAndSmallPicturesStayOnTheCallersThread) {
    const Bitmap large = Photo(1200, 1000);  // 4 pieces: 3 threads beside the caller's
    const std::vector<uint8_t> expected = px::EncodePng(large, {7, 1}).Bytes();
    for (unsigned allowed : {0u, 1u, 2u}) {
        StartCounter counter;
        counter.allowed = allowed;
        HookedStarts hooked(counter);
        EXPECT_EQ(px::EncodePng(large, {7, 8}).Bytes(), expected) << allowed << " threads allowed";
        EXPECT_EQ(counter.asked.load(), allowed + 1) << "the loop stops asking at the first refusal";
    }
    StartCounter counter;
    HookedStarts hooked(counter);
    const Bitmap small = Photo(600, 580);  // 1,044,580 filtered bytes: one piece
    const std::vector<uint8_t> file = px::EncodePng(small, {7, 15}).Bytes();
    EXPECT_EQ(counter.asked.load(), 0u);
    EXPECT_TRUE(pxtest::SamePixels(px::DecodePng(file), small));
}

// The pieces cost less than libdeflate gains over zlib: at every level the
// file's data are no larger than zlib's one stream of the same rows.
TEST(PngThreads, TheDataAreNoLargerThanZlibsOneStream) {
    const Bitmap image = Photo(1200, 1000);  // 3.6 MB of rows: 4 pieces
    const std::vector<uint8_t> rows = pxtest::PngImageData(px::EncodePng(image, {1}).Bytes());
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE("level " + std::to_string(level));
        EXPECT_LE(IdatBytes(px::EncodePng(image, {level}).Bytes()), ZlibStreamSize(rows, level));
    }
}

// A save of a picture larger than 64 MB that does not compress holds at
// most the picture's size and 64 MB more (the pieces on their way and the
// file they make), however many threads deflate.
TEST(PngThreads, ALargeSaveHoldsAtMostThePictureAnd64Megabytes) {
    if (!pxtest::HeapMeter::Available()) GTEST_SKIP() << "no heap meter in this build";
    Bitmap image(5000, 4500, PixelFormat::Bits24);  // 67.5 MB
    const size_t pictureBytes = size_t(5000) * 4500 * 3;
    uint32_t seed = 3;
    for (int32_t y = 0; y < image.Height(); ++y) {
        uint8_t* p = image.WritableRow(y);
        for (size_t i = 0; i < size_t(5000) * 3; ++i) p[i] = uint8_t((seed = seed * 1103515245u + 12345u) >> 24);
    }
    for (unsigned threads : {1u, px::kMaxPngThreads}) {
        size_t peak = 0, size = 0;
        {
            pxtest::HeapMeter meter;
            size = px::EncodePng(image, {1, threads}).Size();
            peak = meter.Peak();
        }
        EXPECT_GT(size, pictureBytes) << "the noise does not compress";
        EXPECT_LE(peak, pictureBytes + (size_t(64) << 20)) << threads << " threads";
    }
}

// The loop runs every item once, on the threads asked for or fewer, the
// items of one worker one at a time, and leaves no thread behind.
TEST(ParallelLoop, RunsEveryItemOnceAndJoinsItsThreads) {
    const size_t before = pxtest::ProcessThreads();
    for (size_t count : {size_t(0), size_t(1), size_t(5), size_t(200)}) {
        for (unsigned threads : {1u, 2u, 7u, 64u}) {
            std::vector<std::atomic<int>> runs(count);
            std::vector<std::atomic<int>> busy(threads);  // items of one worker never overlap
            std::atomic<bool> overlapped{false};
            px::RunInParallel(count, threads, [&](size_t i, unsigned worker) {
                if (worker >= threads || busy[worker].fetch_add(1) != 0) overlapped = true;
                runs[i].fetch_add(1);
                if (worker < threads) busy[worker].fetch_sub(1);
            });
            EXPECT_FALSE(overlapped.load()) << count << " items, " << threads << " threads";
            for (size_t i = 0; i < count; ++i) ASSERT_EQ(runs[i].load(), 1) << count << " items, " << threads << " threads";
        }
    }
    EXPECT_EQ(pxtest::ProcessThreads(), before);
    EXPECT_GE(px::ProcessorCount(), 1u);
}

// An item that fails: its exception comes back to the caller once every
// thread has ended, and items not yet begun are not run (on one thread,
// none after it).
TEST(ParallelLoop, AFailedItemStopsTheLoopAndEveryThreadIsJoined) {
    const size_t before = pxtest::ProcessThreads();
    for (unsigned threads : {1u, 8u}) {
        std::atomic<size_t> ran{0};
        try {
            px::RunInParallel(10000, threads, [&](size_t i, unsigned) {
                ran.fetch_add(1);
                if (i == 20) throw std::runtime_error("item 20");
            });
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "item 20");
        }
        if (threads == 1) {
            EXPECT_EQ(ran.load(), 21u);
        }
        EXPECT_EQ(pxtest::ProcessThreads(), before) << threads << " threads";
    }
}

TEST(PngThreads, ASaveLeavesNoThreadBehind) {
    const Bitmap image = Photo(1200, 1000);
    const size_t before = pxtest::ProcessThreads();
    EXPECT_FALSE(px::EncodePng(image, {1, 15}).Empty());
    EXPECT_FALSE(px::EncodePng(image, {1}).Empty());
    EXPECT_EQ(pxtest::ProcessThreads(), before);
}

}  // namespace
