// What a load may take: the memory any file costs is bounded by its picture,
// and only regular files are read.
//
// The bound measured: the heap's peak over a whole load (reading the file
// included) is at most the file's bytes, plus the decoded image's (pixels,
// colour table, a run-length file kept for writing back), plus kMargin.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "codec_fixtures.h"
#include "formats/decoder_limits.h"
#include "formats/picture.h"
#include "heap_meter.h"
#include "image/load.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// What a decoder may hold beyond the file and the image: row buffers, the
// codec libraries' state and tables, the metafile player's objects.
constexpr size_t kMargin = size_t(4) << 20;

struct Measured {
    std::string file;
    size_t fileBytes = 0, imageBytes = 0, peak = 0;
    bool loaded = false;
};

// Loads the file as GetImage does (an icon through the picture class, which
// alone reads it) and measures the heap's peak over the whole load.
Measured MeasureLoad(const fs::path& file) {
    Measured m;
    m.file = file.string();
    m.fileBytes = size_t(fs::file_size(file));
    const bool icon = file.extension() == ".ico";
    pxtest::HeapMeter meter;
    try {
        px::Bitmap image = icon ? px::LoadPicture(m.file).TakeImage() : px::LoadImageFile(m.file);
        m.imageBytes = image.ByteSize() + image.Palette().size() * sizeof(px::PaletteEntry) +
                       image.Origin().rleFile.size();
        m.loaded = true;
    } catch (const px::Failure&) {
    }
    m.peak = meter.Peak();
    return m;
}

std::vector<fs::path> FilesUnder(const fs::path& dir) {
    std::vector<fs::path> files;
    if (!fs::is_directory(dir)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        const std::string ext = entry.path().extension().string();
        if (entry.is_regular_file() && ext != ".md") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The first metafile with text loads the system's font configuration, once
// for the process (about 1 MB here, more with more fonts): not a cost of a
// load, so it is paid before anything is measured.
void LoadFontsOnce() {
    static const bool loaded = [] {
        try {
            px::LoadImageFile(std::string(PX_FUZZ_CORPUS) + "/metafile/text.emf");
        } catch (const px::Failure&) {
        }
        return true;
    }();
    (void)loaded;
}

void ExpectBounded(const std::vector<fs::path>& files) {
    LoadFontsOnce();
    size_t worst = 0;
    std::string worstFile;
    for (const fs::path& file : files) {
        const Measured m = MeasureLoad(file);
        const size_t base = m.fileBytes + m.imageBytes;
        EXPECT_LE(m.peak, base + kMargin) << m.file << ": " << m.fileBytes << " bytes of file, " << m.imageBytes
                                          << " of image, " << m.peak << " at the peak";
        if (m.peak > base && m.peak - base > worst) worst = m.peak - base, worstFile = m.file;
    }
    std::printf("%zu files; the most beyond file and image: %zu bytes, %s\n", files.size(), worst, worstFile.c_str());
}

TEST(LoadLimits, PeakMemoryOfEveryCorpusFile) {
    if (!pxtest::HeapMeter::Available()) GTEST_SKIP() << "no heap meter in this build";
    if (!pxtest::HaveCorpus()) GTEST_SKIP() << "no shared corpus";
    ExpectBounded(FilesUnder(pxtest::CorpusDir()));
}

TEST(LoadLimits, PeakMemoryOfEveryKeptFuzzInput) {
    if (!pxtest::HeapMeter::Available()) GTEST_SKIP() << "no heap meter in this build";
    const std::vector<fs::path> files = FilesUnder(PX_FUZZ_CORPUS);
    ASSERT_FALSE(files.empty());
    ExpectBounded(files);
}

// The work a file may ask for is bounded by its picture too: no load of a
// file built to hold the decoder takes more than 2 s (the bombs below took
// 2 to 20 s before their bounds).
constexpr double kMostSeconds = 2.0;

template <class Load>
double SecondsOf(Load load) {
    const auto t0 = std::chrono::steady_clock::now();
    load();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// A progressive grey JPEG (6 scans) with one of its scans repeated: one of
// the first AC scans (its end-of-band runs cover the picture in a few bytes)
// or the last refinement scan (a pass over every coefficient). As many
// scans as the bound load; one more is refused, before it is decoded, with
// the decoder's message through GetImage as through the watermark's
// picture class; and the thousands of scans that a few kilobytes hold cost
// no more time than the bound allows.
TEST(LoadLimits, AJpegOfMoreScansThanAnyEncoderWritesIsRefused) {
    pxtest::TempDir dir;
    const std::string refused =
        px::Cp1251("Файл JPEG отклонён: в нём больше 100 сканов (проходов по изображению), столько не записывает ни "
                   "один кодер");
    // A pattern in the small picture; the large one is flat, so that its AC
    // scans are end-of-band runs of a few bytes each.
    auto grey = [](int side, bool pattern) {
        pxtest::JpegRecipe r;
        r.width = r.height = side;
        r.components = 1;
        r.inSpace = JCS_GRAYSCALE;
        r.progressive = true;
        r.samples.assign(size_t(side) * size_t(side), 128);
        for (size_t i = 0; pattern && i < r.samples.size(); ++i) r.samples[i] = uint8_t(i * 7 % 251);
        return pxtest::MakeJpeg(r);
    };
    const std::vector<uint8_t> small = grey(64, true);
    const size_t scans = pxtest::JpegScans(small).size();
    ASSERT_EQ(scans, 6u);
    for (const size_t which : {size_t(1), scans - 1}) {
        SCOPED_TRACE("scan " + std::to_string(which) + " repeated");
        const std::string atBound = dir.Path("at-bound.jpg"), past = dir.Path("past.jpg");
        pxtest::WriteBytes(atBound, pxtest::WithScanRepeated(small, which, px::kMaxJpegScans - scans));
        pxtest::WriteBytes(past, pxtest::WithScanRepeated(small, which, px::kMaxJpegScans - scans + 1));
        EXPECT_EQ(px::LoadImageFile(atBound).Width(), 64);
        EXPECT_EQ(pxtest::MessageOf([&] { px::LoadImageFile(past); }), refused);
        EXPECT_EQ(pxtest::MessageOf([&] { px::LoadPicture(past); }),
                  refused + px::Cp1251(" (файл ") + px::FullPath(past) + ")");
    }
    const std::vector<uint8_t> large = grey(4000, false);
    for (const size_t which : {size_t(1), scans - 1}) {
        SCOPED_TRACE("scan " + std::to_string(which) + " repeated 2000 times in 4000 x 4000");
        const std::string bomb = dir.Path("bomb.jpg");
        const std::vector<uint8_t> file = pxtest::WithScanRepeated(large, which, 2000);
        EXPECT_LT(file.size(), size_t(1) << 20);
        pxtest::WriteBytes(bomb, file);
        std::string message;
        EXPECT_LT(SecondsOf([&] { message = pxtest::MessageOf([&] { px::LoadImageFile(bomb); }); }), kMostSeconds);
        EXPECT_EQ(message, refused);
    }
}

// A PNG whose zlib stream goes on after its rows with 4 GiB of zeros (4 MB
// of file): the rows load as they are, and the rest is not inflated. Read
// row by row (grey, one bit), over white row by row (RGBA), and
// interlaced (every pass, then the rows over white).
TEST(LoadLimits, APngStopsReadingWhenItsRowsAreComplete) {
    pxtest::TempDir dir;
    struct Case {
        const char* name;
        int colorType, depth, channels;
        bool interlaced;
    };
    for (const Case& c : {Case{"grey-1bit", PNG_COLOR_TYPE_GRAY, 1, 1, false},
                          Case{"rgba", PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, false},
                          Case{"rgba-interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, 4, true}}) {
        SCOPED_TRACE(c.name);
        pxtest::PngRecipe r;
        r.width = r.height = 1000;
        r.colorType = c.colorType, r.depth = c.depth, r.interlaced = c.interlaced;
        const size_t rowBytes = (size_t(r.width) * size_t(c.channels) * size_t(c.depth) + 7) / 8;
        for (uint32_t y = 0; y < r.height; ++y) {
            std::vector<uint8_t> row(rowBytes);
            for (size_t i = 0; i < rowBytes; ++i) row[i] = uint8_t((i * 31 + y * 17) % 256 | (c.channels == 4 && i % 4 == 3 ? 0x80 : 0));
            r.rows.push_back(row);
        }
        const std::vector<uint8_t> sound = pxtest::MakePng(r);
        const std::string soundPath = dir.Path(std::string(c.name) + ".png"), bomb = dir.Path("bomb.png");
        pxtest::WriteBytes(soundPath, sound);
        pxtest::WriteBytes(bomb, pxtest::WithZerosAfterRows(sound, 4096));
        const px::Bitmap expected = px::LoadImageFile(soundPath);
        px::Bitmap loaded;
        EXPECT_LT(SecondsOf([&] { loaded = px::LoadImageFile(bomb); }), kMostSeconds);
        EXPECT_TRUE(pxtest::SamePixels(loaded, expected));
    }
}

// A chunk that claims `claimed` bytes of data and holds `data`, with the CRC
// of what it holds.
std::vector<uint8_t> Chunk(const char* type, const std::vector<uint8_t>& data, uint32_t claimed) {
    std::vector<uint8_t> c;
    for (int shift = 24; shift >= 0; shift -= 8) c.push_back(uint8_t(claimed >> shift));
    for (int i = 0; i < 4; ++i) c.push_back(uint8_t(type[i]));
    for (const uint8_t b : data) c.push_back(b);
    const uLong crc = crc32(0, c.data() + 4, uInt(c.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8) c.push_back(uint8_t(crc >> shift));
    return c;
}

// 1 x 1 PNGs with one ancillary chunk that claims 1 GiB: nothing of the
// claim is allocated.
TEST(LoadLimits, HugeAncillaryChunksCostNothing) {
    if (!pxtest::HeapMeter::Available()) GTEST_SKIP() << "no heap meter in this build";
    pxtest::TempDir dir;
    const std::vector<uint8_t> signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    const std::vector<uint8_t> ihdr = Chunk("IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0}, 13);
    for (const char* type : {"tEXt", "zTXt", "iTXt", "iCCP", "eXIf", "sPLT", "pCAL", "sCAL", "bKGD", "prVt", "gAMA"}) {
        std::vector<uint8_t> file = signature;
        file.insert(file.end(), ihdr.begin(), ihdr.end());
        const std::vector<uint8_t> chunk = Chunk(type, {'x', 0, 'y', 0, 0, 0, 0x78, 0x9C}, 0x40000000u);
        file.insert(file.end(), chunk.begin(), chunk.end());
        const std::string path = dir.Path(std::string(type) + ".png");
        pxtest::WriteBytes(path, file);
        const Measured m = MeasureLoad(path);
        EXPECT_FALSE(m.loaded) << type;
        EXPECT_LE(m.peak, kMargin) << type;
    }
}

void Put32(std::vector<uint8_t>& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}

// A 100 x 50 enhanced metafile whose one StretchDIBits record carries a
// run-length bitmap of `side` x `side` pixels in 8 bytes of data.
std::vector<uint8_t> EmfWithRleBitmap(uint32_t side) {
    std::vector<uint8_t> b;
    const uint32_t header[] = {1, 88, 0, 0, 99, 49, 0, 0, 2500, 1250, 0x464D4520, 0x10000, 0, 0, 1, 0, 0, 0,
                               1000, 1000, 250, 250};
    for (uint32_t v : header) Put32(b, v);
    const uint32_t infoSize = 40 + 8, bitsSize = 8, recordSize = 80 + infoSize + bitsSize;
    const uint32_t record[] = {81, recordSize, 0, 0, 99, 49, 0, 0, 0, 0, side, side, 80, infoSize,
                               80 + infoSize, bitsSize, 0, 0x00CC0020, 100, 50};
    for (uint32_t v : record) Put32(b, v);
    const uint32_t info[] = {40, side, side, 1 | 8u << 16, 1 /* BI_RLE8 */, bitsSize, 0, 0, 2, 0};
    for (uint32_t v : info) Put32(b, v);
    Put32(b, 0x000000FF), Put32(b, 0x00FFFFFF);
    for (const uint8_t v : {255, 1, 255, 0, 0, 0, 0, 1}) b.push_back(v);  // two runs, end of line, end of bitmap
    for (uint32_t v : {14u, 20u, 0u, 16u, 20u}) Put32(b, v);               // EOF
    for (int i = 0; i < 4; ++i) b[48 + i] = uint8_t(b.size() >> (8 * i));
    b[52] = 3;  // records
    b[56] = 1;  // handles
    return b;
}

// A bitmap inside a metafile costs what its data can give, not what its
// header claims.
TEST(LoadLimits, AMetafilesBitmapIsBoundedByItsData) {
    if (!pxtest::HeapMeter::Available()) GTEST_SKIP() << "no heap meter in this build";
    pxtest::TempDir dir;
    for (const uint32_t side : {16u, 4096u}) {
        const std::string path = dir.Path("rle" + std::to_string(side) + ".emf");
        pxtest::WriteBytes(path, EmfWithRleBitmap(side));
        const Measured m = MeasureLoad(path);
        EXPECT_TRUE(m.loaded) << side;
        EXPECT_LE(m.peak, m.fileBytes + m.imageBytes + kMargin) << side;
    }
}

std::string LoadFailure(const std::string& path) {
    return pxtest::MessageOf([&] { px::LoadImageFile(path); });
}

// Memory that runs out in a load is reported as such, with the picture's
// size, whichever loader or fallback step ran out; it is not taken for a
// file of unknown format.
TEST(LoadLimits, OutOfMemoryIsReportedWithThePicturesSize) {
    pxtest::TempDir dir;
    const std::string corpus = PX_FUZZ_CORPUS;
    fs::copy_file(corpus + "/gif/interlaced-transparent.gif", dir.Path("gif-named.jpg"));
    for (const std::string& file :
         {corpus + "/bmp/rgb24.bmp", corpus + "/bmp/rle8.bmp", corpus + "/png/rgba-interlaced.png",
          corpus + "/png/rgb.png", corpus + "/jpeg/small.jpg", corpus + "/jpeg/grey-progressive.jpg",
          corpus + "/gif/interlaced-transparent.gif", corpus + "/metafile/shapes.emf",
          corpus + "/metafile/shapes.wmf", dir.Path("gif-named.jpg")}) {
        const px::Bitmap image = px::LoadImageFile(file);
        px::SetPixelAllocationCeiling(16);
        const std::string message = LoadFailure(file);
        px::SetPixelAllocationCeiling(0);
        EXPECT_EQ(message, px::Cp1251("Недостаточно памяти для изображения ") + std::to_string(image.Width()) + "x" +
                               std::to_string(image.Height()))
            << file;
    }
}

std::string ReadFailure(const std::string& path) {
    return pxtest::MessageOf([&] { px::ReadWholeFile(path); });
}

// A device is refused by its kind before a byte is read.
TEST(ReadWholeFile, ReadsNoDevice) {
    const std::string device = pxtest::kWindows ? "NUL" : "/dev/null";
    EXPECT_EQ(ReadFailure(device), "Cannot open file \"" + px::FullPath(device) + "\". " + px::Cp1251("Это не обычный файл (канал, устройство или папка)"));
}

// A file above the ceiling is refused from its size, before it is read (the
// file here is sparse: it takes no room on the disk).
TEST(ReadWholeFile, RefusesAFileAboveTheCeilingUnread) {
    pxtest::TempDir dir;
    const std::string huge = dir.Path("huge.png"), limit = dir.Path("limit.bin");
    { std::ofstream(huge, std::ios::binary).put('x'); }
    fs::resize_file(huge, px::kMaxWholeFileBytes + 1);
    pxtest::HeapMeter meter;
    EXPECT_EQ(ReadFailure(huge), "Cannot open file \"" + px::FullPath(huge) + "\". " + px::Cp1251("Файл больше 256 МБ"));
    EXPECT_THROW(px::LoadImageFile(huge), px::Failure);
    if (pxtest::HeapMeter::Available()) {
        EXPECT_LT(meter.Peak(), size_t(1) << 20);
    }
}

// A file of the largest size read whole, whose first bytes no decoder of
// the load accepts, is refused from those bytes without being read whole:
// by GetImage as of unknown format, by the watermark's picture with its
// decoder's own message (that of a short file beginning alike). A sound
// signature still has the file read, and refused only by its decoder.
TEST(ReadWholeFile, AFileOfNoPictureIsRefusedFromItsFirstBytes) {
    pxtest::TempDir dir;
    const std::vector<uint8_t> junk = {'n', 'o', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', '!', '\n'};
    for (const char* extension : {".jpg", ".png", ".bmp", ".gif", ".emf", ".wmf"}) {
        SCOPED_TRACE(extension);
        const std::string large = dir.Path(std::string("large") + extension);
        const std::string small = dir.Path(std::string("small") + extension);
        pxtest::WriteBytes(large, junk);
        fs::resize_file(large, px::kMaxWholeFileBytes);  // sparse: no room on the disk
        pxtest::WriteBytes(small, junk);
        // What the decoder says of the whole small file, naming the large one.
        std::string decoderSays = pxtest::MessageOf([&] { px::LoadPicture(small); });
        const size_t named = decoderSays.rfind("small");
        if (named != std::string::npos) decoderSays.replace(named, 5, "large");
        pxtest::HeapMeter meter;
        EXPECT_EQ(pxtest::MessageOf([&] { px::LoadImageFile(large); }),
                  px::Cp1251(u8"Не удалось получить изображение (неизвестный формат данных файла)"));
        EXPECT_EQ(pxtest::MessageOf([&] { px::LoadPicture(large); }), decoderSays);
        if (pxtest::HeapMeter::Available()) {
            EXPECT_LT(meter.Peak(), size_t(1) << 20);
        }
        fs::remove(large);
    }
    // A GIF's signature under another extension may still be a picture (the
    // load's fallback reads GIFs): it is read.
    const std::string gif = dir.Path("gif.jpg");
    pxtest::WriteBytes(gif, {'G', 'I', 'F', '8', '9', 'a'});
    fs::resize_file(gif, 1u << 20);
    pxtest::HeapMeter meter;
    EXPECT_THROW(px::LoadImageFile(gif), px::Failure);
    if (pxtest::HeapMeter::Available()) {
        EXPECT_GE(meter.Peak(), size_t(1) << 20);
    }
}

TEST(ReadWholeFile, GivesTheWholeOfARegularFile) {
    pxtest::TempDir dir;
    std::vector<uint8_t> bytes(200000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31 + i / 977);
    pxtest::WriteBytes(dir.Path("a.bin"), bytes);
    EXPECT_EQ(pxtest::Bytes(px::ReadWholeFile(dir.Path("a.bin"))), bytes);
    pxtest::WriteBytes(dir.Path("empty.bin"), {});
    EXPECT_TRUE(px::ReadWholeFile(dir.Path("empty.bin")).empty());
}

}  // namespace
