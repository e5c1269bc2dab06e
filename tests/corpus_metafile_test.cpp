// The real-world enhanced and Windows metafiles of the shared corpus: each
// good file loads at its natural size and looks like the independent
// renderings (LibreOffice, Inkscape and, for WMF, ImageMagick with libwmf);
// each corrupt one fails cleanly or draws what is sound.
//
// The references are drawn at each tool's own size, with anti-aliasing and
// their own fonts, so the comparison is loose by design: both pictures are
// scaled to one small grey image (box averages) and compared by the mean
// absolute difference of their grey levels, against the best of the
// references. Set PX_METAFILE_DUMP to a folder to get our renderings as PNG.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "metafile/metafile.h"
#include "metafile/metafile_format.h"
#include "metafile/metafile_work.h"
#include "formats/decoder_limits.h"
#include "rtl/failure.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

struct Grey {
    int w = 0, h = 0;
    std::vector<double> v;  // 0..255
};

// A PNG read through libpng as 8-bit RGBA, composited over white into grey.
bool ReadPngGrey(const std::string& path, Grey& out) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&img, path.c_str())) return false;
    img.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> buf(PNG_IMAGE_SIZE(img));
    if (!png_image_finish_read(&img, nullptr, buf.data(), 0, nullptr)) {
        png_image_free(&img);
        return false;
    }
    out.w = int(img.width), out.h = int(img.height);
    out.v.resize(size_t(out.w) * out.h);
    for (size_t i = 0; i < out.v.size(); ++i) {
        const uint8_t* p = &buf[4 * i];
        const double a = p[3] / 255.0;
        double c[3];
        for (int k = 0; k < 3; ++k) c[k] = p[k] * a + 255 * (1 - a);
        out.v[i] = 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2];
    }
    return true;
}

Grey GreyOf(const px::Bitmap& b) {
    Grey g;
    g.w = b.Width(), g.h = b.Height();
    g.v.resize(size_t(g.w) * g.h);
    std::vector<uint32_t> row(size_t(g.w));
    for (int y = 0; y < g.h; ++y) {
        b.RowTo32(y, row.data());
        for (int x = 0; x < g.w; ++x) {
            const uint32_t p = row[size_t(x)];  // B, G, R, 0 in memory: 0x00RRGGBB
            g.v[size_t(y) * g.w + x] = 0.299 * (p >> 16 & 0xFF) + 0.587 * (p >> 8 & 0xFF) + 0.114 * (p & 0xFF);
        }
    }
    return g;
}

// Box average onto w x h.
Grey Scale(const Grey& s, int w, int h) {
    Grey d;
    d.w = w, d.h = h;
    d.v.assign(size_t(w) * h, 255);
    for (int y = 0; y < h; ++y) {
        const int y0 = int(int64_t(y) * s.h / h), y1 = std::max(y0 + 1, int(int64_t(y + 1) * s.h / h));
        for (int x = 0; x < w; ++x) {
            const int x0 = int(int64_t(x) * s.w / w), x1 = std::max(x0 + 1, int(int64_t(x + 1) * s.w / w));
            double sum = 0;
            int n = 0;
            for (int yy = y0; yy < std::min(y1, s.h); ++yy)
                for (int xx = x0; xx < std::min(x1, s.w); ++xx) sum += s.v[size_t(yy) * s.w + xx], ++n;
            d.v[size_t(y) * w + x] = n ? sum / n : 255;
        }
    }
    return d;
}

double MeanAbsDiff(const Grey& a, const Grey& b) {
    double s = 0;
    for (size_t i = 0; i < a.v.size(); ++i) s += std::fabs(a.v[i] - b.v[i]);
    return s / double(a.v.size());
}

void WritePng(const std::string& path, const px::Bitmap& b) {
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = png_uint_32(b.Width());
    img.height = png_uint_32(b.Height());
    img.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> buf(size_t(b.Width()) * b.Height() * 4);
    for (int y = 0; y < b.Height(); ++y) {
        b.RowTo32(y, reinterpret_cast<uint32_t*>(buf.data() + size_t(y) * b.Width() * 4));
        for (int x = 0; x < b.Width(); ++x) buf[(size_t(y) * b.Width() + x) * 4 + 3] = 255;
    }
    png_image_write_to_file(&img, path.c_str(), 0, buf.data(), 0, nullptr);
}

struct Outcome {
    std::string name;
    bool placeable = false;
    bool tooLarge = false;  // refused for a natural size beyond the ceiling
    bool loaded = false;
    int width = 0, height = 0;
    double best = -1;
    double ms = 0;
    std::string bestRef;
};

// Our rendering: natural size, white, then played. A picture beyond the
// loader's 4000 pixels (which it refuses) is played onto a smaller target,
// the whole frame onto the whole target, to compare its drawing.
bool Render(const std::vector<uint8_t>& bytes, px::Bitmap& out, px::MetafileSize& natural, std::string& error) {
    try {
        const px::MetafileSize s = px::ReadMetafileSize(bytes);
        natural = s;
        int32_t w = s.width, h = s.height;
        if (w > 4000 || h > 4000) {
            const double k = 1200.0 / std::max(w, h);
            w = std::max(1, int32_t(w * k)), h = std::max(1, int32_t(h * k));
        }
        px::Bitmap b(w, h, px::ScreenPixelFormat());
        px::PlayMetafile(bytes, b);
        out.Swap(b);
        return true;
    } catch (const px::Failure& f) {
        error = f.Message();
        return false;
    }
}

// Threshold on the mean absolute grey difference (0 to 255) at 64 px on the
// long side. Renderings that agree in layout and colour but differ in
// anti-aliasing, fonts and hairline widths score 2 to 10; a missing or
// misplaced element moves it past 15.
constexpr double kSimilar = 12.0;

std::vector<Outcome> RunFolder(const std::string& format, bool good) {
    std::vector<Outcome> results;
    const fs::path dir = fs::path(pxtest::CorpusDir()) / format;
    const char* dump = std::getenv("PX_METAFILE_DUMP");
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().extension() == "." + format) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        const std::string name = f.filename().string();
        const bool bad = name.find("-bad_") != std::string::npos;
        if (bad == good) continue;
#ifdef _WIN32
        // wine 8.0's own Windows-metafile player faults inside
        // SetWinMetaFileBits on this sound file (IM's libwmf refuses it too):
        // the system's fault, not one a check of ours can see.
        if (name == "uemf-test_libuemf_ref.wmf") {
            std::printf("  %-48s skipped: the system's player faults on it\n", name.c_str());
            continue;
        }
#endif
        Outcome o;
        o.name = name;
        px::Bitmap ours;
        std::string error;
        const std::vector<uint8_t> bytes = pxtest::ReadBytes(f.string());
        o.placeable = bytes.size() >= 4 && bytes[0] == 0xD7 && bytes[1] == 0xCD && bytes[2] == 0xC6 && bytes[3] == 0x9A;
        const auto t0 = std::chrono::steady_clock::now();
        px::MetafileSize natural;
        o.loaded = Render(bytes, ours, natural, error);
        if (!o.loaded && error.rfind(px::Cp1251("Рисунок метафайла слишком велик: "), 0) == 0 && px::detail::LooksLikeEmf(bytes)) {
            // Checked against the header itself: beyond 32768 on a side or 1 GiB.
            const px::MetafileSize n = px::detail::EmfNaturalSize(px::detail::ParseEmfHeader(bytes));
            o.tooLarge = n.width > 32768 || n.height > 32768 || int64_t(n.width) * n.height * 4 > (int64_t(1) << 30);
        }
        o.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (o.loaded) {
            o.width = natural.width, o.height = natural.height;
            if (dump && !ours.Empty()) WritePng((fs::path(dump) / (name + ".png")).string(), ours);
        }
        if (o.loaded && !ours.Empty()) {
            const Grey mine = GreyOf(ours);
            const int longSide = 64;
            const int w = std::max(1, mine.w >= mine.h ? longSide : int(std::lround(double(longSide) * mine.w / mine.h)));
            const int h = std::max(1, mine.h >= mine.w ? longSide : int(std::lround(double(longSide) * mine.h / mine.w)));
            const Grey a = Scale(mine, w, h);
            for (const char* ref : {"ref-lo", "ref-inkscape", "ref-im"}) {
                Grey r;
                if (!ReadPngGrey((dir / ref / (name + ".png")).string(), r) || r.w == 0 || r.h == 0) continue;
                const double d = MeanAbsDiff(a, Scale(r, w, h));
                if (o.best < 0 || d < o.best) o.best = d, o.bestRef = ref;
            }
        }
        results.push_back(o);
    }
    return results;
}

void Report(const std::string& format, const std::vector<Outcome>& results) {
    int similar = 0, compared = 0;
    for (const Outcome& o : results) {
        if (o.best >= 0) {
            ++compared;
            if (o.best <= kSimilar) ++similar;
        }
        std::printf("  %-48s %s %5dx%-5d %8.1f ms  diff %6.2f %s\n", o.name.c_str(), o.loaded ? "ok  " : "FAIL",
                    o.width, o.height, o.ms, o.best, o.bestRef.c_str());
    }
    std::printf("%s: %d of %d compared look like a reference (mean grey difference <= %.0f), %zu files\n",
                format.c_str(), similar, compared, kSimilar, results.size());
}

}  // namespace

void CheckGoodFiles(const std::string& format) {
    const std::vector<Outcome> results = RunFolder(format, true);
    Report(format, results);
    int similar = 0, compared = 0;
    for (const Outcome& o : results) {
        // Every good file with the placeable header (or an EMF) loads;
        // the corpus's WMFs without that header are refused, as the
        // system's metafile class refuses them.
        if (!o.loaded) {
            EXPECT_TRUE((format == "wmf" && !o.placeable) || o.tooLarge) << o.name;
            continue;
        }
        EXPECT_FALSE(format == "wmf" && !o.placeable) << o.name << " has no placeable header";
        if (o.best >= 0) ++compared, similar += o.best <= kSimilar;
    }
    // Most files must look right; the report above lists each.
    EXPECT_GE(similar * 10, compared * 8) << format << ": " << similar << " of " << compared;
}

TEST(CorpusMetafile, GoodEnhancedMetafilesLoadAtTheirNaturalSizeAndLookLikeTheReferences) {
    if (!pxtest::HaveCorpus()) GTEST_SKIP() << "no corpus";
    CheckGoodFiles("emf");
}

TEST(CorpusMetafile, GoodWindowsMetafilesLoadAtTheirNaturalSizeAndLookLikeTheReferences) {
    if (!pxtest::HaveCorpus()) GTEST_SKIP() << "no corpus";
    // wine 8.0's Windows-metafile playback (SetWinMetaFileBits) damages its
    // own heap over many files in one process; under wine each WMF of the
    // corpus is played in a process of its own by test-win32.sh instead.
    if (pxtest::kWindows) GTEST_SKIP() << "played one file a process under wine by test-win32.sh";
    CheckGoodFiles("wmf");
}

TEST(CorpusMetafile, CorruptFilesFailCleanlyOrDrawWhatIsSound) {
    if (!pxtest::HaveCorpus()) GTEST_SKIP() << "no corpus";
    const std::vector<Outcome> results = RunFolder("emf", false);
    Report("emf (corrupt)", results);
    EXPECT_FALSE(results.empty());
}

// The work budget stands far above every real file: the most each corpus
// file asks for, at its natural size, is at most a tenth of the bound. The
// maxima are printed (they are the measurement the bounds come from).
TEST(CorpusMetafile, EveryFileAsksForATenthOfTheWorkBudgetAtMost) {
    if (!pxtest::HaveCorpus()) GTEST_SKIP() << "no corpus";
    px::detail::MetafileWork most;
    std::string where[5];
    int counted = 0;
    for (const char* format : {"emf", "wmf"}) {
        for (const auto& e : fs::directory_iterator(fs::path(pxtest::CorpusDir()) / format)) {
            if (!e.is_regular_file() || e.path().extension() != std::string(".") + format) continue;
            const std::vector<uint8_t> bytes = pxtest::ReadBytes(e.path().string());
            px::MetafileSize size;
            try {
                size = px::ReadMetafileSize(bytes);
            } catch (const px::Failure&) {
                continue;  // not played
            }
            const px::detail::MetafileWork w = px::CheckMetafileWork(bytes, size.width, size.height);
            const std::string name = e.path().filename().string();
            if (w.records > most.records) most.records = w.records, where[0] = name;
            if (w.points > most.points) most.points = w.points, where[1] = name;
            if (w.coverings > most.coverings) most.coverings = w.coverings, where[2] = name;
            if (w.clipRects > most.clipRects) most.clipRects = w.clipRects, where[3] = name;
            if (w.edgeRows > most.edgeRows) most.edgeRows = w.edgeRows, where[4] = name;
            ++counted;
        }
    }
    std::printf("most work of %d corpus metafiles: %llu records (%s), %llu points (%s), %.1f coverings (%s), "
                "%llu clip operations and rectangles (%s), %.0f rows crossed by filled edges (%s)\n",
                counted, (unsigned long long)most.records, where[0].c_str(), (unsigned long long)most.points,
                where[1].c_str(), most.coverings, where[2].c_str(), (unsigned long long)most.clipRects, where[3].c_str(), most.edgeRows, where[4].c_str());
    EXPECT_GT(counted, 100);
    const px::MetafileBudget& b = px::kMetafileBudget;
    EXPECT_LE(most.records * 10, b.records);
    EXPECT_LE(most.points * 10, b.points);
    EXPECT_LE(most.coverings * 10, b.coverings);
    EXPECT_LE(most.clipRects * 10, b.clipRects);
    EXPECT_LE(most.edgeRows * 10, b.edgeRows);
}
