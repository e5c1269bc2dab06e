// The PNG, GIF and JPEG decoders against the shared corpus of real-world
// files and their independent reference decodings (8-bit RGBA PNGs).
//
//   good and questionable files decode at the reference's size, with the
//   reference's pixels after compositing it over white: 8-bit PNG exactly,
//   16-bit PNG within 2 (the reference's colour and alpha were each rounded
//   to 8 bits before our compositing, which moves a blend by up to 2, and the
//   exact blend of the 16-bit samples is as far from it), GIF exactly (the first frame's
//   rectangle of the reference, which shows the frame on the logical
//   screen), JPEG within kJpegTolerance;
//   bad files fail with a Failure, or decode to a picture, never anything
//   else; the cut-short ones must fail.
//
// The reference is ImageMagick's, which shows the first GIF frame alone
// (the suite's GIF references show a first frame without delay merged with
// the next, as an animation would), else the suite's, else Pillow's. The few files that we decode differently by decision are
// listed in kDecisions with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "formats/gif.h"
#include "formats/jpeg.h"
#include "formats/png.h"
#include "formats/gif_lzw.h"
#include "rtl/failure.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// libjpeg with the same settings as the reference tools (the accurate
// integer IDCT, fancy upsampling) gives the same pixels: no difference is
// accepted, and none is seen, the CMYK files included.
constexpr int kJpegTolerance = 0;

struct Decision {
    const char* file;
    const char* reason;
};

// Files that are "good" in the manifest but that this decoder refuses.
const Decision kDecisions[] = {
    {"jturbo-testorig12.jpg", "12-bit samples: the 8-bit libjpeg refuses them, as both reference tools do"},
    {"gifsuite-image-zero-height.gif", "the first frame has no pixels: there is no frame-sized picture to give"},
    {"gifsuite-image-zero-size.gif", "the first frame has no pixels"},
    {"gifsuite-image-zero-width.gif", "the first frame has no pixels"},
    {"gifsuite-no-data.gif", "the file has no frame"},
};

const char* DecisionFor(const std::string& file) {
    for (const Decision& d : kDecisions)
        if (file == d.file) return d.reason;
    return nullptr;
}

struct Row {
    std::string file, expect, kind;
};

std::vector<Row> Manifest(const fs::path& dir) {
    std::ifstream in(dir / "MANIFEST.md");
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("| `", 0) != 0) continue;
        std::vector<std::string> cells;
        std::stringstream s(line);
        std::string cell;
        while (std::getline(s, cell, '|')) cells.push_back(cell);
        if (cells.size() < 6) continue;
        auto trim = [](std::string t) {
            t.erase(0, t.find_first_not_of(" `"));
            t.erase(t.find_last_not_of(" `") + 1);
            return t;
        };
        rows.push_back({trim(cells[1]), trim(cells[5]), trim(cells[6])});
    }
    return rows;
}

// A reference decoding composited over white, as 0x00RRGGBB-free B, G, R bytes.
struct Reference {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> bgr;  // 3 bytes a pixel
};

bool LoadReference(const fs::path& dir, const std::string& file, Reference& ref, std::string& which) {
    for (const char* tool : {"ref-im", "ref-suite", "ref-pil"}) {
        const fs::path p = dir / tool / (file + ".png");
        if (!fs::exists(p)) continue;
        bool alpha = false;
        const px::Bitmap rgba = px::DecodePngRgba(pxtest::ReadBytes(p.string()), alpha);
        ref.width = rgba.Width(), ref.height = rgba.Height();
        ref.bgr.resize(size_t(ref.width) * size_t(ref.height) * 3);
        for (int32_t y = 0; y < ref.height; ++y) {
            const uint8_t* in = rgba.Row(y);
            uint8_t* out = ref.bgr.data() + size_t(y) * size_t(ref.width) * 3;
            // The exact blend over white rounded to the nearest integer (255
            // is odd, so no blend lies halfway).
            for (int32_t x = 0; x < ref.width * 3; x += 3, in += 4)
                for (int c = 0; c < 3; ++c)
                    out[x + c] = uint8_t(std::lround((in[3] * in[c] + (255 - in[3]) * 255) / 255.0));
        }
        which = tool;
        return true;
    }
    return false;
}

// The first image descriptor's rectangle of a GIF.
bool FirstFrameRect(const std::vector<uint8_t>& f, int32_t& left, int32_t& top) {
    auto u16 = [&](size_t p) { return int32_t(f[p] | f[p + 1] << 8); };
    if (f.size() < 13) return false;
    size_t p = 13;
    if (f[10] & 0x80) p += 3u << ((f[10] & 7) + 1);
    while (p < f.size()) {
        if (f[p] == 0x2C) {
            if (p + 9 > f.size()) return false;
            left = u16(p + 1), top = u16(p + 3);
            return true;
        }
        if (f[p] != 0x21 || p + 2 > f.size()) return false;
        p += 2;
        while (p < f.size() && f[p]) p += size_t(f[p]) + 1;
        ++p;
    }
    return false;
}

// The largest difference of any channel between the decoding and the
// reference, over the decoding's area placed at (left, top) of the reference.
int MaxDifference(const px::Bitmap& image, const Reference& ref, int32_t left, int32_t top) {
    std::vector<uint32_t> row(size_t(image.Width()));
    int worst = 0;
    for (int32_t y = 0; y < image.Height() && top + y < ref.height; ++y) {
        image.RowTo32(y, row.data());
        for (int32_t x = 0; x < image.Width() && left + x < ref.width; ++x) {
            const uint8_t* r = ref.bgr.data() + (size_t(top + y) * size_t(ref.width) + size_t(left + x)) * 3;
            worst = std::max(worst, pxtest::ChannelDifference(row[size_t(x)], uint32_t(r[0] | r[1] << 8 | r[2] << 16)));
        }
    }
    return worst;
}

enum class Format { Png, Gif, Jpeg };

px::Bitmap Decode(Format format, const std::vector<uint8_t>& bytes) {
    switch (format) {
    case Format::Png:
        return px::DecodePng(bytes);
    case Format::Gif:
        return px::DecodeGif(bytes);
    case Format::Jpeg:
        return px::DecodeJpeg(bytes);
    }
    return px::Bitmap();
}

void RunCorpus(const char* folder, Format format, int tolerance, int tolerance16 = 0) {
    const fs::path dir = fs::path(pxtest::CorpusDir()) / folder;
    if (!fs::is_directory(dir)) {
        GTEST_SKIP() << "no corpus at " << dir;
    }
    const std::vector<Row> rows = Manifest(dir);
    ASSERT_FALSE(rows.empty());
    int good = 0, bad = 0, badDecoded = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file + " (" + row.expect + ")");
        const std::vector<uint8_t> bytes = pxtest::ReadBytes((dir / row.file).string());
        ASSERT_FALSE(bytes.empty());
        std::string message;
        px::Bitmap image;
        bool decoded = false;
        try {
            image = Decode(format, bytes);
            decoded = true;
        } catch (const px::Failure& f) {
            message = f.Message();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "not a Failure: " << e.what();
            continue;
        }

        if (row.expect == "bad") {
            ++bad;
            if (row.file.rfind("trunc-", 0) == 0) {
                EXPECT_FALSE(decoded) << "a cut-short file must fail";
            }
            if (decoded) {
                ++badDecoded;
                std::printf("  bad file decoded: %s (%dx%d)\n", row.file.c_str(), int(image.Width()), int(image.Height()));
                EXPECT_FALSE(image.Empty());
            } else {
                EXPECT_FALSE(message.empty());
            }
            continue;
        }

        if (const char* reason = DecisionFor(row.file)) {
            EXPECT_FALSE(decoded) << "listed as refused: " << reason;
            continue;
        }
        ASSERT_TRUE(decoded) << message;
        ++good;
        Reference ref;
        std::string which;
        ASSERT_TRUE(LoadReference(dir, row.file, ref, which)) << "no reference";
        SCOPED_TRACE("reference " + which);
        int32_t left = 0, top = 0;
        if (format == Format::Gif) {
            ASSERT_TRUE(FirstFrameRect(bytes, left, top));
        } else {
            EXPECT_EQ(image.Width(), ref.width);
            EXPECT_EQ(image.Height(), ref.height);
        }
        const bool deep = row.kind.find("16-bit") != std::string::npos;
        EXPECT_LE(MaxDifference(image, ref, left, top), deep ? tolerance16 : tolerance);
    }
    std::printf("%s: %d good files compared, %d bad files (%d of them decoded)\n", folder, good, bad, badDecoded);
}

TEST(CorpusRaster, Png) { RunCorpus("png", Format::Png, 0, 2); }
TEST(CorpusRaster, Gif) { RunCorpus("gif", Format::Gif, 0); }
TEST(CorpusRaster, Jpeg) { RunCorpus("jpeg", Format::Jpeg, kJpegTolerance, kJpegTolerance); }

// Our own LZW decoder, which takes the frames whose minimum code size giflib
// refuses, gives giflib's results on every file of the corpus, good or bad:
// the same pixels in the same format, or the same failure.
TEST(CorpusRaster, GifOwnLzwDecoderAgreesWithGiflib) {
    const fs::path dir = fs::path(pxtest::CorpusDir()) / "gif";
    if (!fs::is_directory(dir)) {
        GTEST_SKIP() << "no corpus at " << dir;
    }
    int decoded = 0, failed = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        if (entry.path().extension() != ".gif") continue;
        SCOPED_TRACE(entry.path().filename().string());
        const std::vector<uint8_t> bytes = pxtest::ReadBytes(entry.path().string());
        std::string giflibMessage, ownMessage;
        px::Bitmap giflib, own;
        try {
            giflib = px::DecodeGif(bytes);
        } catch (const px::Failure& f) {
            giflibMessage = f.Message();
        }
        try {
            own = px::detail::DecodeGifWithOwnLzw(bytes);
        } catch (const px::Failure& f) {
            ownMessage = f.Message();
        }
        EXPECT_EQ(ownMessage, giflibMessage);
        if (!giflibMessage.empty()) {
            ++failed;
            continue;
        }
        ++decoded;
        ASSERT_EQ(own.Width(), giflib.Width());
        ASSERT_EQ(own.Height(), giflib.Height());
        EXPECT_EQ(own.Format(), giflib.Format());
        bool same = true;
        for (int32_t y = 0; y < own.Height() && same; ++y)
            same = std::memcmp(own.Row(y), giflib.Row(y), own.Stride()) == 0;
        EXPECT_TRUE(same);
    }
    std::printf("gif: %d files decoded alike, %d failed alike\n", decoded, failed);
    EXPECT_GT(decoded, 0);
}

}  // namespace
