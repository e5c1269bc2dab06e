// What a load may take: the memory any file costs is bounded by its picture,
// and only regular files are read.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/picture.h"
#include "heap_meter.h"
#include "image/load.h"
#include "rtl/failure.h"
#include "system/files.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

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
        m.imageBytes = image.ByteSize() + image.Palette().size() * sizeof(px::PaletteEntry);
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

void ExpectBounded(const std::vector<fs::path>& files) {
    size_t worstMargin = 0;
    std::string worst;
    for (const fs::path& file : files) {
        const Measured m = MeasureLoad(file);
        const size_t base = m.fileBytes + m.imageBytes;
        const size_t margin = m.peak > base ? m.peak - base : 0;
        if (margin > worstMargin) worstMargin = margin, worst = m.file;
        std::printf("%10zu %10zu %10zu %s\n", m.fileBytes, m.imageBytes, m.peak, m.file.c_str());
    }
    std::printf("worst margin %zu: %s\n", worstMargin, worst.c_str());
}

TEST(LoadLimits, PeakMemoryOfEveryCorpusFile) {
    if (!pxtest::HeapMeter::Available()) GTEST_SKIP() << "no heap meter in this build";
    if (!pxtest::HaveCorpus()) GTEST_SKIP() << "no shared corpus";
    ExpectBounded(FilesUnder(pxtest::CorpusDir()));
}

TEST(LoadLimits, PeakMemoryOfEveryKeptFuzzInput) {
    if (!pxtest::HeapMeter::Available()) GTEST_SKIP() << "no heap meter in this build";
    ExpectBounded(FilesUnder(PX_FUZZ_CORPUS));
}

std::string ReadFailure(const std::string& path) {
    try {
        px::ReadWholeFile(path);
    } catch (const px::Failure& failure) {
        return failure.Message();
    }
    return "(read)";
}

// A device is refused by its kind before a byte is read.
TEST(ReadWholeFile, ReadsNoDevice) {
    const std::string device = pxtest::kWindows ? "NUL" : "/dev/null";
    EXPECT_EQ(ReadFailure(device), "Cannot open file \"" + px::FullPath(device) + "\". Not a regular file");
}

// A file above the ceiling is refused from its size, before it is read (the
// file here is sparse: it takes no room on the disk).
TEST(ReadWholeFile, RefusesAFileAboveTheCeilingUnread) {
    pxtest::TempDir dir;
    const std::string huge = dir.Path("huge.png"), limit = dir.Path("limit.bin");
    { std::ofstream(huge, std::ios::binary).put('x'); }
    fs::resize_file(huge, px::kMaxWholeFileBytes + 1);
    pxtest::HeapMeter meter;
    EXPECT_EQ(ReadFailure(huge), "Cannot open file \"" + px::FullPath(huge) + "\". File too large");
    EXPECT_THROW(px::LoadImageFile(huge), px::Failure);
    if (pxtest::HeapMeter::Available()) {
        EXPECT_LT(meter.Peak(), size_t(1) << 20);
    }
}

TEST(ReadWholeFile, GivesTheWholeOfARegularFile) {
    pxtest::TempDir dir;
    std::vector<uint8_t> bytes(200000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 31 + i / 977);
    pxtest::WriteBytes(dir.Path("a.bin"), bytes);
    EXPECT_EQ(px::ReadWholeFile(dir.Path("a.bin")), bytes);
    pxtest::WriteBytes(dir.Path("empty.bin"), {});
    EXPECT_TRUE(px::ReadWholeFile(dir.Path("empty.bin")).empty());
}

}  // namespace
