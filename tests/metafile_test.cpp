// Metafile headers, natural sizes, damaged files and a few drawing records,
// on metafiles built here record by record.
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <initializer_list>
#include <string>
#include <vector>

#include "metafile/metafile.h"
#include "formats/decoder_limits.h"
#include "formats/dib.h"
#include "metafile/metafile_format.h"
#include "metafile/metafile_rebuild.h"
#include "heap_meter.h"
#include "image/load.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "test_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint32_t v) { b.push_back(uint8_t(v)), b.push_back(uint8_t(v >> 8)); }
void Put32(Bytes& b, uint32_t v) { Put16(b, v & 0xFFFF), Put16(b, v >> 16); }
void PutF(Bytes& b, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Put32(b, v);
}
void Set32(Bytes& b, size_t at, uint32_t v) {
    if (at + 4 > b.size()) throw std::logic_error("fixture too short");
    for (size_t i = 0; i < 4; ++i) b.at(at + i) = uint8_t(v >> (8 * i));
}

// An enhanced metafile built record by record. The reference device is
// 1000 x 1000 pixels on 250 x 250 mm, so 4 pixels a millimetre: a frame of
// 2500 x 1250 (0.01 mm) is 100 x 50 pixels.
class Emf {
public:
    explicit Emf(int32_t frameRight = 2500, int32_t frameBottom = 1250, int32_t frameLeft = 0, int32_t frameTop = 0,
                 uint16_t handles = 8) {
        Put32(b_, 1);    // EMR_HEADER
        Put32(b_, 108);  // header size
        for (int32_t v : {0, 0, 99, 49}) Put32(b_, uint32_t(v));  // bounds
        for (int32_t v : {frameLeft, frameTop, frameRight, frameBottom}) Put32(b_, uint32_t(v));
        Put32(b_, 0x464D4520);  // signature
        Put32(b_, 0x10000);     // version
        Put32(b_, 0);           // bytes, set by Bytes()
        Put32(b_, 0);           // records, set by Bytes()
        Put16(b_, handles);
        Put16(b_, 0);
        Put32(b_, 0), Put32(b_, 0), Put32(b_, 0);  // description, palette
        Put32(b_, 1000), Put32(b_, 1000);          // device, pixels
        Put32(b_, 250), Put32(b_, 250);            // device, millimetres
        Put32(b_, 0), Put32(b_, 0), Put32(b_, 0);  // pixel format, OpenGL
        Put32(b_, 250000), Put32(b_, 250000);      // micrometres
        records_ = 1;
    }
    Emf& Record(uint32_t type, std::initializer_list<uint32_t> params) {
        Put32(b_, type);
        Put32(b_, uint32_t(8 + 4 * params.size()));
        for (uint32_t p : params) Put32(b_, p);
        ++records_;
        return *this;
    }
    Emf& Raw(const Bytes& record) {
        b_.insert(b_.end(), record.begin(), record.end());
        ++records_;
        return *this;
    }
    Bytes Build() const {
        Bytes out = b_;
        Put32(out, 14), Put32(out, 20), Put32(out, 0), Put32(out, 16), Put32(out, 20);  // EMR_EOF
        Set32(out, 48, uint32_t(out.size()));
        Set32(out, 52, records_ + 1);
        return out;
    }

private:
    Bytes b_;
    uint32_t records_ = 0;
};

constexpr uint32_t kEmrSetMapMode = 17, kEmrSetWindowExt = 9, kEmrSetViewportExt = 11, kEmrRectangle = 43,
                   kEmrSelectObject = 37, kEmrCreateBrush = 39, kEmrCreatePen = 38, kEmrMoveTo = 27, kEmrLineTo = 54,
                   kEmrSaveDc = 33, kEmrRestoreDc = 34, kEmrSetWorldTransform = 35, kEmrStretchDiBits = 81;
constexpr uint32_t kNullPen = 0x80000008, kNullBrush = 0x80000005;

// A placeable Windows metafile: the 22-byte header with its checksum, the
// metafile header, the records, and the end record.
Bytes Wmf(int16_t left, int16_t top, int16_t right, int16_t bottom, uint16_t inch,
          const std::vector<std::vector<uint16_t>>& records = {}) {
    Bytes b;
    Put32(b, 0x9AC6CDD7);
    Put16(b, 0);
    for (int16_t v : {left, top, right, bottom}) Put16(b, uint16_t(v));
    Put16(b, inch);
    Put32(b, 0);
    Put16(b, px::detail::PlaceableChecksum(b.data()));
    Put16(b, 1), Put16(b, 9), Put16(b, 0x300);
    Put32(b, 0);  // size in words, set below
    Put16(b, 4);  // objects
    Put32(b, 0), Put16(b, 0);
    for (const auto& r : records) {
        Put32(b, uint32_t(r.size() + 2));
        for (uint16_t w : r) Put16(b, w);
    }
    Put32(b, 3), Put16(b, 0);
    Set32(b, 22 + 6, uint32_t((b.size() - 22) / 2));
    return b;
}

px::Bitmap Play(const Bytes& file) {
    const px::MetafileSize s = px::ReadMetafileSize(file);
    px::Bitmap b(s.width, s.height, px::ScreenPixelFormat());
    px::PlayMetafile(file, b);
    return b;
}

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0, kRed = 0x0000FF, kBlue = 0xFF0000;

// Counts the pixels of one colour inside a box.
int Count(const px::Bitmap& b, uint32_t color, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
    if (x1 < 0) x1 = b.Width();
    if (y1 < 0) y1 = b.Height();
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += b.Pixel(x, y) == color;
    return n;
}

}  // namespace

TEST(MetafileSize, NaturalSizesOfEnhancedAndPlaceableHeaders) {
    struct Case {
        const char* what;
        Bytes file;
        int32_t width, height;
    } cases[] = {
        // Frame at the reference device's 4 px/mm: (right - left) * 1000 / 25000.
        {"emf frame 25 x 12.5 mm", Emf(2500, 1250).Build(), 100, 50},
        {"emf frame offset from the origin", Emf(3500, 2250, 1000, 1000).Build(), 100, 50},
        {"emf rounds halves away from zero", Emf(2513, 1262).Build(), 101, 50},  // 100.52, 50.48
        {"emf empty frame", Emf(0, 0).Build(), 0, 0},
        // Bounding box at 96 px per inch: (right - left) * 96 / inch.
        {"wmf 1 inch at 1440 twips", Wmf(0, 0, 1440, 720, 1440), 96, 48},
        {"wmf box off the origin", Wmf(-100, -50, 200, 250, 300), 96, 96},
        {"wmf rounding", Wmf(0, 0, 1001, 10, 1000), 96, 1},  // 96.096, 0.96
    };
    for (const Case& c : cases) {
        const px::MetafileSize s = px::ReadMetafileSize(c.file);
        EXPECT_EQ(s.width, c.width) << c.what;
        EXPECT_EQ(s.height, c.height) << c.what;
    }
}

TEST(MetafileSize, RefusesWhatIsNoMetafileOrIsDamaged) {
    Bytes wmf = Wmf(0, 0, 1440, 1440, 1440);
    Bytes badChecksum = wmf;
    badChecksum[20] ^= 1;
    Bytes badKey = wmf;
    badKey[0] = 0;
    Bytes noPlaceable(wmf.begin() + 22, wmf.end());  // the bare Windows metafile
    Bytes zeroInch = wmf;
    zeroInch[14] = zeroInch[15] = 0;
    Set32(zeroInch, 20, 0);
    zeroInch[20] = uint8_t(px::detail::PlaceableChecksum(zeroInch.data()));
    zeroInch[21] = uint8_t(px::detail::PlaceableChecksum(zeroInch.data()) >> 8);
    const Bytes emf = Emf().Build();
    Bytes statesMoreBytes = emf;
    Set32(statesMoreBytes, 48, uint32_t(emf.size() + 4));
    Bytes headerTooSmall = emf;
    Set32(headerTooSmall, 4, 80);
    Bytes headerNotWords = emf;
    Set32(headerNotWords, 4, 106);
    Bytes truncated(emf.begin(), emf.begin() + 60);
    Bytes noReferenceMillimetres = emf;
    Set32(noReferenceMillimetres, 80, 0);
    Bytes invertedFrame = Emf(0, 1250, 2500, 0).Build();
    Bytes absurdFrame = Emf(2000000000, 1250, -2000000000).Build();
    Bytes tooLarge = Emf(850000, 1250).Build();  // 34000 px wide
    Bytes tooManyPixels = Emf(800000, 800000).Build();  // 32000 x 32000
    const Bytes random = {0x13, 0x37, 0xBE, 0xEF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    struct Case {
        const char* what;
        const Bytes& file;
    } cases[] = {
        {"empty", Bytes{}},
        {"random bytes", random},
        {"placeable checksum wrong", badChecksum},
        {"placeable key wrong", badKey},
        {"windows metafile without the placeable header", noPlaceable},
        {"placeable zero units per inch", zeroInch},
        {"emf header states more bytes than the file has", statesMoreBytes},
        {"emf header record shorter than a header", headerTooSmall},
        {"emf header size not a multiple of 4", headerNotWords},
        {"emf cut inside its header", truncated},
        {"emf reference device without millimetres", noReferenceMillimetres},
        {"emf frame right of its left edge reversed", invertedFrame},
        {"emf frame wider than 32 bits", absurdFrame},
        {"emf wider than 32768 pixels", tooLarge},
        {"emf over 1 GiB of pixels", tooManyPixels},
    };
    for (const Case& c : cases) {
        EXPECT_THROW(px::ReadMetafileSize(c.file), px::Failure) << c.what;
        px::Bitmap b(4, 4, px::ScreenPixelFormat());
        EXPECT_THROW(px::PlayMetafile(c.file, b), px::Failure) << c.what;
    }
    // Where the limit is the refusal, the message says what the limit is.
    try {
        px::ReadMetafileSize(tooLarge);
        ADD_FAILURE() << "no refusal";
    } catch (const px::Failure& f) {
        EXPECT_EQ(f.Message(), px::Cp1251(u8"Рисунок метафайла слишком велик: 34000x50 пикселей (допустимо до 32768 "
                                          u8"по стороне и до 268435456 пикселей всего)"));
    }
    // The placeable checksum is the XOR of the header's first ten words.
    uint16_t x = 0;
    for (int i = 0; i < 10; ++i) x ^= uint16_t(wmf[2 * i] | wmf[2 * i + 1] << 8);
    EXPECT_EQ(px::detail::PlaceableChecksum(wmf.data()), x);
    EXPECT_EQ(px::ReadMetafileSize(wmf).width, 96);
}

// A size gate hears of the natural size before the metafile's own limits
// refuse it: a load says the picture is too large for it, whatever else is.
TEST(MetafileSize, AGateHearsOfTheSizeBeforeTheLimits) {
    struct Case {
        const char* what;
        Bytes file;
        int32_t width, height;
    } cases[] = {
        {"emf wider than 32768 pixels", Emf(850000, 1250).Build(), 34000, 50},
        {"placeable box over the whole 16-bit range", Wmf(-32768, -32768, 32767, 32767, 96), 65535, 65535},
        {"emf within every limit", Emf(2500, 1250).Build(), 100, 50},
    };
    for (const Case& c : cases) {
        int32_t heardW = -1, heardH = -1;
        struct Refused {};
        const px::SizeGate gate = [&](int32_t w, int32_t h) {
            heardW = w, heardH = h;
            throw Refused();
        };
        EXPECT_THROW(px::ReadMetafileSize(c.file, gate), Refused) << c.what;
        EXPECT_EQ(heardW, c.width) << c.what;
        EXPECT_EQ(heardH, c.height) << c.what;
    }
    // Through a load, the first two are refused for their size, by name.
    pxtest::TempDir dir;
    for (const Case& c : {cases[0], cases[1]}) {
        const std::string path = dir.Path(c.width == 34000 ? "wide.emf" : "box.wmf");
        pxtest::WriteBytes(path, c.file);
        try {
            px::LoadImageFile(path);
            ADD_FAILURE() << c.what << ": loaded";
        } catch (const px::Failure& f) {
            EXPECT_EQ(f.Message(), px::Cp1251(u8"Файл ") + path +
                                       px::Cp1251(u8" слишком большого размера. Открытие в Pixolantra невозможно!"))
                << c.what;
        }
    }
}

TEST(MetafilePlay, FilledRectangleCoversItsExactPixels) {
    // MM_TEXT on a 100 x 50 frame: logical units are device pixels.
    const Bytes file = Emf()
                           .Record(kEmrCreateBrush, {1, 0, kRed, 0})
                           .Record(kEmrSelectObject, {1})
                           .Record(kEmrSelectObject, {kNullPen})
                           .Record(kEmrRectangle, {10, 5, 30, 25})
                           .Build();
    const px::Bitmap b = Play(file);
    ASSERT_EQ(b.Width(), 100);
    ASSERT_EQ(b.Height(), 50);
    EXPECT_EQ(Count(b, kRed), 20 * 20);
    EXPECT_EQ(Count(b, kRed, 10, 5, 30, 25), 20 * 20);
    EXPECT_EQ(b.Pixel(9, 5), kWhite);
    EXPECT_EQ(b.Pixel(30, 24), kWhite);
    // The fourth byte of every pixel stays 0.
    EXPECT_EQ(b.Row(10)[4 * 15 + 3], 0);
}

// With a pen, the system's playback includes the right and bottom edges.
TEST(MetafilePlay, RectangleWithPenIncludesItsRightAndBottomEdges) {
    const Bytes file = Emf()
                           .Record(kEmrCreateBrush, {1, 0, kRed, 0})
                           .Record(kEmrSelectObject, {1})
                           .Record(kEmrCreatePen, {2, 0, 1, 0, kBlue})
                           .Record(kEmrSelectObject, {2})
                           .Record(kEmrRectangle, {10, 5, 30, 25})
                           .Build();
    const px::Bitmap b = Play(file);
    EXPECT_EQ(Count(b, kBlue), 4 * 20);             // columns 10 and 30, rows 5 and 25
    EXPECT_EQ(Count(b, kRed), 19 * 19);             // the inside
    EXPECT_EQ(Count(b, kBlue, 10, 5, 11, 26), 21);  // left column
    EXPECT_EQ(Count(b, kBlue, 30, 5, 31, 26), 21);  // right column
    EXPECT_EQ(b.Pixel(31, 10), kWhite);
    EXPECT_EQ(b.Pixel(20, 26), kWhite);
}

TEST(MetafilePlay, LineLeavesOutItsLastPixel) {
    const Bytes file = Emf()
                           .Record(kEmrMoveTo, {5, 10})
                           .Record(kEmrLineTo, {45, 10})
                           .Record(kEmrMoveTo, {60, 2})
                           .Record(kEmrLineTo, {60, 40})
                           .Build();
    const px::Bitmap b = Play(file);
    EXPECT_EQ(Count(b, kBlack, 0, 10, 60, 11), 40);  // 5 to 44
    EXPECT_EQ(b.Pixel(5, 10), kBlack);
    EXPECT_EQ(b.Pixel(45, 10), kWhite);
    EXPECT_EQ(Count(b, kBlack, 60, 0, 61, 50), 38);  // 2 to 39
    EXPECT_EQ(Count(b, kBlack), 78);
}

TEST(MetafilePlay, WorldTransformAndMappingModeScaleTheDrawing) {
    // Window 200 x 100 onto the viewport 100 x 50: half size; then the world
    // transform doubles it back.
    Bytes xf;
    Put32(xf, kEmrSetWorldTransform), Put32(xf, 32);
    for (float f : {2.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f}) PutF(xf, f);
    const Bytes file = Emf()
                           .Record(kEmrSetMapMode, {8})  // MM_ANISOTROPIC
                           .Record(kEmrSetWindowExt, {200, 100})
                           .Record(kEmrSetViewportExt, {100, 50})
                           .Raw(xf)
                           .Record(kEmrCreateBrush, {1, 0, kBlue, 0})
                           .Record(kEmrSelectObject, {1})
                           .Record(kEmrSelectObject, {kNullPen})
                           .Record(kEmrRectangle, {10, 5, 30, 25})
                           .Build();
    const px::Bitmap b = Play(file);
    EXPECT_EQ(Count(b, kBlue), 20 * 20);
    EXPECT_EQ(Count(b, kBlue, 10, 5, 30, 25), 20 * 20);
}

// Device points far outside the picture are clamped into the range the
// drawing library computes in. A wide pen's outline around points clamped
// under a turning transform, drawn through the clip that a turned rectangle
// makes (many rectangles), must stay inside it too (fuzzing found a crash).
TEST(MetafilePlay, FarPointsUnderATurnedClipDraw) {
    // Windows plays metafiles with the system's own player (under wine it
    // draws nothing here, after half a minute).
    if (pxtest::kWindows) GTEST_SKIP() << "the portable player's limits";
    constexpr uint32_t kEmrIntersectClipRect = 30;
    Bytes turn;
    Put32(turn, kEmrSetWorldTransform), Put32(turn, 32);
    for (float f : {0.8f, 0.6f, -0.6f, 0.8f, 20.0f, 0.0f}) PutF(turn, f);
    const Bytes file = Emf()
                           .Record(kEmrCreateBrush, {1, 0, kRed, 0})
                           .Record(kEmrSelectObject, {1})
                           .Record(kEmrCreatePen, {2, 0, 3, 0, kBlue})
                           .Record(kEmrSelectObject, {2})
                           .Raw(turn)
                           .Record(kEmrIntersectClipRect, {0, 0, 53, 25})
                           .Record(kEmrRectangle, {uint32_t(-2000000000), 10, 2000000000, 1644167180})
                           .Build();
    const px::Bitmap b = Play(file);
    EXPECT_EQ(b.Width(), 100);
    EXPECT_GT(Count(b, kRed) + Count(b, kBlue), 0) << "the clip's inside is drawn";
    EXPECT_EQ(Count(b, kRed, 70, 0, 100, 50) + Count(b, kBlue, 70, 0, 100, 50), 0) << "nothing outside the clip";
}

TEST(MetafilePlay, FrameIsMappedOntoTheWholeTarget) {
    // The same 100 x 50 frame played onto 200 x 100: everything doubles.
    const Bytes file = Emf()
                           .Record(kEmrCreateBrush, {1, 0, kRed, 0})
                           .Record(kEmrSelectObject, {1})
                           .Record(kEmrSelectObject, {kNullPen})
                           .Record(kEmrRectangle, {10, 5, 30, 25})
                           .Build();
    px::Bitmap b(200, 100, px::ScreenPixelFormat());
    px::PlayMetafile(file, b);
    EXPECT_EQ(Count(b, kRed), 40 * 40);
    EXPECT_EQ(Count(b, kRed, 20, 10, 60, 50), 40 * 40);
}

TEST(MetafilePlay, SaveAndRestoreKeepTheirStateAndStayBounded) {
    Emf e;
    e.Record(kEmrCreateBrush, {1, 0, kRed, 0}).Record(kEmrSelectObject, {1}).Record(kEmrSelectObject, {kNullPen});
    e.Record(kEmrSaveDc, {}).Record(kEmrSelectObject, {kNullBrush});
    for (int i = 0; i < 5000; ++i) e.Record(kEmrSaveDc, {});  // far deeper than the stack
    e.Record(kEmrRestoreDc, {uint32_t(-5001)});                // back to the red brush
    e.Record(kEmrRectangle, {0, 0, 10, 10});
    for (int i = 0; i < 3; ++i) e.Record(kEmrRestoreDc, {uint32_t(-1)});  // more restores than saves
    e.Record(kEmrRectangle, {20, 0, 30, 10});
    const px::Bitmap b = Play(e.Build());
    EXPECT_EQ(Count(b, kRed, 0, 0, 10, 10), 100);
    EXPECT_EQ(Count(b, kRed, 20, 0, 30, 10), 100);
}

TEST(MetafilePlay, DrawsWithCoordinatesFarOutsideTheFrame) {
    const Bytes file = Emf()
                           .Record(kEmrCreateBrush, {1, 0, kBlue, 0})
                           .Record(kEmrSelectObject, {1})
                           .Record(kEmrRectangle, {uint32_t(-2000000000), uint32_t(-2000000000), 2000000000, 2000000000})
                           .Record(kEmrMoveTo, {uint32_t(-2000000000), 20})
                           .Record(kEmrLineTo, {2000000000, 20})
                           .Build();
    const px::Bitmap b = Play(file);
    EXPECT_EQ(Count(b, kBlue, 0, 0, 100, 20) + Count(b, kBlue, 0, 21, 100, 50), 100 * 49);
    EXPECT_EQ(Count(b, kBlack, 0, 20, 100, 21), 100);
}

// A damaged record ends the walk: what came before it is drawn, nothing
// after it, and nothing is read outside the file.
TEST(MetafilePlay, DamagedRecordsEndTheWalkWithWhatWasDrawn) {
    auto base = [] {
        Emf e;
        e.Record(kEmrCreateBrush, {1, 0, kRed, 0}).Record(kEmrSelectObject, {1}).Record(kEmrSelectObject, {kNullPen});
        e.Record(kEmrRectangle, {0, 0, 10, 10});
        return e;
    };
    auto sizeField = [](Bytes& file, size_t recordAt, uint32_t size) { Set32(file, recordAt + 4, size); };
    // The record after the first rectangle: where the damage goes.
    const size_t at = base().Build().size() - 20;
    struct Case {
        const char* what;
        uint32_t size;
    } cases[] = {{"record of size 0", 0}, {"record size not a multiple of 4", 26}, {"record running past the end", 4000}};
    for (const Case& c : cases) {
        Emf e = base();
        e.Record(kEmrRectangle, {20, 0, 30, 10});
        Bytes file = e.Build();
        sizeField(file, at, c.size);
        const px::Bitmap b = Play(file);
        EXPECT_EQ(Count(b, kRed, 0, 0, 10, 10), 100) << c.what;
        EXPECT_EQ(Count(b, kRed, 20, 0, 30, 10), 0) << c.what;
    }
    // A header that claims many more records than there are changes nothing.
    Bytes lying = base().Build();
    Set32(lying, 52, 1000000);
    EXPECT_EQ(Count(Play(lying), kRed), 100);
    // A point count larger than its record: the points there are may be
    // drawn (the portable player) or the record left out (what the Windows
    // backend hands the system); nothing is drawn beyond them.
    Bytes poly;
    Put32(poly, 86), Put32(poly, 44);  // EMR_POLYGON16 with room for 3 points
    for (uint32_t v : {0u, 0u, 99u, 49u, 0x7FFFFFFFu}) Put32(poly, v);
    for (uint32_t v : {0x00000000u, 0x00000050u, 0x00280050u}) Put32(poly, v);  // (0,0) (80,0) (80,40)
    const px::Bitmap t = Play(base().Raw(poly).Build());
    EXPECT_EQ(Count(t, kRed, 0, 0, 10, 10), 100);
    EXPECT_EQ(Count(t, kRed) - Count(t, kRed, 0, 0, 81, 41), 0);
}

namespace {

// An EMR_STRETCHDIBITS record with a 24-bit bottom-up bitmap of w x h
// pixels whose colours come from colorAt(x, y) (y from the top).
template <class F>
Bytes StretchDib(int32_t xd, int32_t yd, int32_t wd, int32_t hd, int32_t w, int32_t h, F colorAt,
                 uint32_t bitsShortBy = 0) {
    const uint32_t stride = (uint32_t(w) * 3 + 3) & ~3u, bits = stride * uint32_t(h);
    Bytes r;
    Put32(r, kEmrStretchDiBits);
    Put32(r, 80 + 40 + bits - bitsShortBy);
    for (uint32_t v : {0u, 0u, 0u, 0u}) Put32(r, v);  // bounds
    for (int32_t v : {xd, yd, 0, 0, w, h}) Put32(r, uint32_t(v));
    Put32(r, 80), Put32(r, 40), Put32(r, 120), Put32(r, bits);  // offBmi, cbBmi, offBits, cbBits
    Put32(r, 0), Put32(r, 0xCC0020);                           // DIB_RGB_COLORS, SRCCOPY
    Put32(r, uint32_t(wd)), Put32(r, uint32_t(hd));
    Put32(r, 40), Put32(r, uint32_t(w)), Put32(r, uint32_t(h)), Put16(r, 1), Put16(r, 24);
    for (int i = 0; i < 6; ++i) Put32(r, 0);
    for (int32_t y = h - 1; y >= 0; --y) {
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t c = colorAt(x, y);
            r.push_back(uint8_t(c >> 16)), r.push_back(uint8_t(c >> 8)), r.push_back(uint8_t(c));
        }
        for (uint32_t p = uint32_t(w) * 3; p < stride; ++p) r.push_back(0);
    }
    r.resize(r.size() - bitsShortBy);
    return r;
}

}  // namespace

TEST(MetafilePlay, StretchDibitsCopiesAndStretchesItsBitmap) {
    auto colour = [](int32_t x, int32_t y) { return x < 2 ? kRed : (y < 1 ? kBlue : kBlack); };
    const px::Bitmap b = Play(Emf().Raw(StretchDib(10, 10, 8, 4, 4, 2, colour)).Build());
    // Each source pixel becomes 2 x 2.
    EXPECT_EQ(Count(b, kRed, 10, 10, 14, 14), 16);
    EXPECT_EQ(Count(b, kBlue, 14, 10, 18, 12), 8);
    EXPECT_EQ(Count(b, kBlack, 14, 12, 18, 14), 8);
    EXPECT_EQ(Count(b, kWhite), 100 * 50 - 32);
    // Bits fewer than the header needs: nothing is drawn outside the
    // destination, and nothing is read outside the record (the portable
    // player skips the record; the system may draw what it has).
    const px::Bitmap s = Play(Emf().Raw(StretchDib(10, 10, 8, 4, 4, 2, colour, 4)).Build());
    EXPECT_EQ(Count(s, kWhite) - Count(s, kWhite, 10, 10, 18, 14), 100 * 50 - 32);
}

TEST(MetafilePlay, TextIsDrawnWithAnInstalledFont) {
    Bytes font;
    Put32(font, 82), Put32(font, 332);  // EMR_EXTCREATEFONTINDIRECTW
    Put32(font, 1);
    for (int32_t v : {-30, 0, 0, 0, 700}) Put32(font, uint32_t(v));
    Put32(font, 0);  // italic, underline, strike-out, charset
    Put32(font, 0);
    const std::u16string face = u"Arial";
    for (size_t i = 0; i < 32; ++i) Put16(font, i < face.size() ? face[i] : 0);
    font.resize(332, 0);
    Bytes text;
    const std::u16string hello = u"Hello";
    Put32(text, 84), Put32(text, 76 + 12 + 20);  // EMR_EXTTEXTOUTW
    for (uint32_t v : {0u, 0u, 99u, 49u, 1u}) Put32(text, v);
    PutF(text, 1), PutF(text, 1);
    Put32(text, 5), Put32(text, 5);             // reference point
    Put32(text, 5), Put32(text, 76), Put32(text, 0);  // chars, offString, options
    for (int i = 0; i < 4; ++i) Put32(text, 0);
    Put32(text, 0);  // offDx: none
    for (char16_t c : hello) Put16(text, c);
    Put16(text, 0);
    text.resize(76 + 12 + 20, 0);
    const px::Bitmap b = Play(Emf()
                                  .Raw(font)
                                  .Record(kEmrSelectObject, {1})
                                  .Record(18, {1})  // EMR_SETBKMODE TRANSPARENT
                                  .Record(24, {kBlue})
                                  .Raw(text)
                                  .Build());
    // Glyphs in the text colour below and right of the reference point.
    const int ink = Count(b, kBlue, 5, 5, 100, 50);
    EXPECT_GT(ink, 60);
    EXPECT_EQ(Count(b, kBlue) - ink, 0);
}

TEST(MetafilePlay, PlaceableWindowsMetafileMapsItsWindowOntoTheTarget) {
    // Box 0..1440 at 1440 per inch: 96 x 96 px. The window 0..100 fills it.
    const std::vector<std::vector<uint16_t>> records = {
        {0x020B, 0, 0},             // META_SETWINDOWORG y, x
        {0x020C, 100, 100},         // META_SETWINDOWEXT y, x
        {0x02FC, 0, 0x00FF, 0, 0},  // META_CREATEBRUSHINDIRECT solid red
        {0x012D, 0},                // META_SELECTOBJECT 0
        {0x02FA, 5, 0, 0, 0, 0},    // META_CREATEPENINDIRECT PS_NULL
        {0x012D, 1},                // META_SELECTOBJECT 1
        {0x041B, 50, 50, 25, 25},   // META_RECTANGLE bottom, right, top, left
    };
    const px::Bitmap b = Play(Wmf(0, 0, 1440, 1440, 1440, records));
    ASSERT_EQ(b.Width(), 96);
    // 24 to 48 on both axes; the system's conversion through an enhanced
    // metafile may lose the last row and column to rounding.
    const int red = Count(b, kRed);
    EXPECT_GE(red, 23 * 23);
    EXPECT_LE(red, 24 * 24);
    EXPECT_EQ(Count(b, kRed, 24, 24, 48, 48), red);
}

// The parameters of META_STRETCHDIB drawing a 4 x 4 4-bit DIB onto
// (0, 0, 100, 100): the left half colour 1 (red), the right half colour 2
// (blue). `stated` is the header's count of used colours (0: all 16),
// `table` the colour entries the record holds.
std::vector<uint16_t> StretchDib4(uint32_t stated, uint32_t table) {
    std::vector<uint16_t> p = {0x0020, 0x00CC, 0, 4, 4, 0, 0, 100, 100, 0, 0};  // SRCCOPY, DIB_RGB_COLORS
    for (uint32_t v : {40u, 4u, 4u}) p.push_back(uint16_t(v)), p.push_back(uint16_t(v >> 16));
    p.push_back(1), p.push_back(4);                  // planes, bits
    for (int i = 0; i < 4; ++i) p.push_back(0), p.push_back(0);  // compression, image size, resolution
    p.push_back(uint16_t(stated)), p.push_back(uint16_t(stated >> 16));
    p.push_back(0), p.push_back(0);                  // important colours
    for (uint32_t i = 0; i < table; ++i) {
        const uint32_t stored = i == 1 ? 0x00FF0000u : i == 2 ? 0x000000FFu : 0x00FFFFFFu;  // B, G, R, 0
        p.push_back(uint16_t(stored)), p.push_back(uint16_t(stored >> 16));
    }
    for (int row = 0; row < 4; ++row) p.push_back(0x2211), p.push_back(0);
    p.insert(p.begin(), 0x0F43);
    return p;
}

// A sound 4-bit DIB whose header counts its colours as 0 (all 16): the
// system's player of one Windows release under test corrupted its own heap
// on it and ended the process; it is drawn.
TEST(MetafilePlay, FourBitBitmapOfImpliedColourCountIsDrawn) {
    const px::Bitmap b = Play(Wmf(0, 0, 1440, 1440, 1440, {{0x020C, 100, 100}, StretchDib4(0, 16)}));
    ASSERT_EQ(b.Width(), 96);
    const int red = Count(b, kRed), blue = Count(b, kBlue);
    EXPECT_GE(red, 46 * 94);
    EXPECT_GE(blue, 46 * 94);
    EXPECT_EQ(Count(b, kRed, 0, 0, 49, 96), red);
    EXPECT_EQ(Count(b, kBlue, 47, 0, 96, 96), blue);
}

// META_STRETCHDIB of a 16 x 16 run-length bitmap onto (0, 0, 100, 100): the
// left half colour 1 (red), the right half colour 2 (blue), the stream
// ending in an end of bitmap and two bytes of padding (98 bytes: no multiple
// of 4). The system's player of the Windows build under test stopped the
// process on such a bitmap (its converted record of a size not a multiple
// of 4); it now sees a plain bitmap.
std::vector<uint16_t> StretchDibRle(int bits) {
    Bytes stream;
    for (int row = 0; row < 16; ++row) {
        const uint8_t left = bits == 8 ? 1 : 0x11, right = bits == 8 ? 2 : 0x22;
        for (uint8_t v : {uint8_t(8), left, uint8_t(8), right}) stream.push_back(v);
        if (row < 15) stream.push_back(0), stream.push_back(0);  // end of line
    }
    for (uint8_t v : {0, 1, 0, 0}) stream.push_back(v);  // end of bitmap, padding
    std::vector<uint16_t> p = {0x0F43, 0x0020, 0x00CC, 0, 16, 16, 0, 0, 100, 100, 0, 0};
    auto put32 = [&](uint32_t v) { p.push_back(uint16_t(v)), p.push_back(uint16_t(v >> 16)); };
    for (uint32_t v : {40u, 16u, 16u}) put32(v);
    p.push_back(1), p.push_back(uint16_t(bits));
    put32(bits == 8 ? 1 : 2), put32(uint32_t(stream.size())), put32(0), put32(0), put32(3), put32(0);
    for (uint32_t c : {0x00FFFFFFu, 0x00FF0000u, 0x000000FFu}) put32(c);  // white, red, blue (B, G, R, 0)
    for (size_t i = 0; i < stream.size(); i += 2) p.push_back(uint16_t(stream[i] | stream[i + 1] << 8));
    return p;
}

TEST(MetafilePlay, RunLengthBitmapsEndingInPaddingAreDrawn) {
    for (int bits : {8, 4}) {
        const px::Bitmap b = Play(Wmf(0, 0, 1440, 1440, 1440, {{0x020C, 100, 100}, StretchDibRle(bits)}));
        ASSERT_EQ(b.Width(), 96) << bits;
        const int red = Count(b, kRed), blue = Count(b, kBlue);
        EXPECT_GE(red, 46 * 94) << bits;
        EXPECT_GE(blue, 46 * 94) << bits;
        EXPECT_EQ(Count(b, kRed, 0, 0, 49, 96), red) << bits;
        EXPECT_EQ(Count(b, kBlue, 47, 0, 96, 96), blue) << bits;
    }
}

// What the system's player is given: bitmaps written plain, with the pixels
// they had.
TEST(MetafileRebuild, BitmapsAreWrittenPlainWithTheirPixels) {
    // A 3 x 2 picture: top row red, green, blue; bottom row white, black, red.
    const uint32_t top[3] = {0xFF0000, 0x00FF00, 0x0000FF}, bottom[3] = {0xFFFFFF, 0x000000, 0xFF0000};
    auto header = [](uint32_t size, int32_t h, uint16_t bpp, uint32_t compression, uint32_t used) {
        Bytes b;
        Put32(b, size), Put32(b, 3), Put32(b, uint32_t(h)), Put16(b, 1), Put16(b, bpp), Put32(b, compression);
        Put32(b, 0), Put32(b, 0), Put32(b, 0), Put32(b, used), Put32(b, 0);
        b.resize(size, 0);
        return b;
    };
    Bytes table;  // white, black, red, green, blue
    for (uint32_t c : {0xFFFFFFu, 0u, 0xFF0000u, 0x00FF00u, 0x0000FFu}) Put32(table, c);
    struct Case {
        const char* what;
        Bytes info, bits;
        uint32_t bpp, colours;
    };
    std::vector<Case> cases;
    {   // 24 bits stored top-down
        Bytes bits;
        for (const uint32_t* row : {top, bottom}) {
            for (int x = 0; x < 3; ++x) bits.push_back(uint8_t(row[x])), bits.push_back(uint8_t(row[x] >> 8)),
                                        bits.push_back(uint8_t(row[x] >> 16));
            for (int i = 0; i < 3; ++i) bits.push_back(0);
        }
        cases.push_back({"24 bits top-down", header(40, -2, 24, 0, 0), bits, 24, 0});
    }
    {   // 16 bits 5-6-5 in bit fields (masks after the header), bottom-up
        Bytes info = header(40, 2, 16, 3, 0), bits;
        Put32(info, 0xF800), Put32(info, 0x07E0), Put32(info, 0x001F);
        auto to565 = [](uint32_t c) { return uint16_t((c >> 8 & 0xF800) | (c >> 5 & 0x07E0) | (c >> 3 & 0x1F)); };
        for (const uint32_t* row : {bottom, top}) {
            for (int x = 0; x < 3; ++x) Put16(bits, to565(row[x]));
            Put16(bits, 0);
        }
        cases.push_back({"16 bits 5-6-5", info, bits, 32, 0});
    }
    {   // RLE8 with a delta that leaves a pixel undrawn (index 0: white) and padding
        Bytes info = header(40, 2, 8, 1, 5);
        info.insert(info.end(), table.begin(), table.end());
        const Bytes bits = {0, 2, 1, 0, 1, 1, 1, 2, 0, 0, 0, 3, 2, 3, 4, 0, 0, 1, 0, 0};
        cases.push_back({"RLE8", info, bits, 8, 5});
    }
    {   // RLE4, all 16 colours implied, a short table given
        Bytes info = header(40, 2, 4, 2, 0);
        info.insert(info.end(), table.begin(), table.end());
        info.resize(40 + 16 * 4, 0);
        const Bytes bits = {2, 0x01, 1, 0x22, 0, 0, 2, 0x23, 1, 0x44, 0, 1, 0, 0};
        cases.push_back({"RLE4", info, bits, 4, 16});
    }
    for (const Case& c : cases) {
        px::detail::PlainDib out;
        ASSERT_TRUE(px::detail::RewriteDib(c.info.data(), c.info.size(), c.bits.data(), c.bits.size(), 0, UINT64_MAX,
                                           out))
            << c.what;
        ASSERT_EQ(out.info.size(), 40 + 4 * c.colours) << c.what;
        const uint8_t* h = out.info.data();
        EXPECT_EQ(px::detail::U32(h), 40u) << c.what;
        EXPECT_EQ(int32_t(px::detail::U32(h + 8)), 2) << c.what;  // bottom-up
        EXPECT_EQ(px::detail::U16(h + 14), c.bpp) << c.what;
        EXPECT_EQ(px::detail::U32(h + 16), 0u) << c.what;         // BI_RGB
        EXPECT_EQ(px::detail::U32(h + 32), c.colours) << c.what;
        const uint32_t stride = (3 * c.bpp + 31) / 32 * 4;
        EXPECT_EQ(px::detail::U32(h + 20), 2 * stride) << c.what;
        ASSERT_EQ(out.bits.size(), 2 * stride) << c.what;
        px::dib::RowFormat format;
        format.bitCount = c.bpp;
        format.masks = px::ColorMasks::Rgb888();
        std::vector<uint32_t> palette(256, 0);
        for (uint32_t i = 0; i < c.colours; ++i) palette[i] = px::detail::U32(h + 40 + 4 * i);
        format.palette = palette.data();
        for (int row = 0; row < 2; ++row) {
            uint32_t got[3];
            px::dib::RowTo32(out.bits.data() + row * stride, format, 3, got);
            for (int x = 0; x < 3; ++x) EXPECT_EQ(got[x] & 0xFFFFFF, (row ? top : bottom)[x]) << c.what << row << x;
        }
    }
    // What cannot be read whole is refused: bits short of the rows, a JPEG.
    const Bytes info24 = header(40, 2, 24, 0, 0), shortBits(23, 0), jpeg = header(40, 2, 24, 4, 0);
    px::detail::PlainDib out;
    EXPECT_FALSE(px::detail::RewriteDib(info24.data(), info24.size(), shortBits.data(), 23, 0, UINT64_MAX, out));
    EXPECT_FALSE(px::detail::RewriteDib(jpeg.data(), jpeg.size(), shortBits.data(), 23, 0, UINT64_MAX, out));
}

// Coordinates and origins far outside any picture, and pens far wider, are
// held to their bounds;
// records unknown to us and comments do not reach the system, nor the
// offsets of a STRETCHDIBITS of no bitmap (at its record's end: the system
// reads a header there all the same).
TEST(MetafileRebuild, FarCoordinatesAreBoundedAndUnknownRecordsLeftOut) {
    const uint32_t far = uint32_t(-2030043136);
    Bytes noBitmap;
    Put32(noBitmap, kEmrStretchDiBits), Put32(noBitmap, 80);
    for (uint32_t v : {0u, 0u, 9u, 9u, 1u, 1u, 0u, 0u, 0u, 0u, 80u, 0u, 80u, 0u, 0u, 0xF00021u, 9u, 9u})
        Put32(noBitmap, v);
    const Bytes file = Emf()
                           .Record(12, {5, far})                            // EMR_SETVIEWPORTORGEX
                           .Record(12827, {5, 5})                            // unknown
                           .Record(70, {4, 0})                               // EMR_GDICOMMENT
                           .Record(kEmrRectangle, {uint32_t(-2000000000), 10, 2000000000, 1644167180})
                           .Record(kEmrCreatePen, {1, 0, 1u << 22, 0, 0})  // faulted in the system's player
                           .Raw(noBitmap)
                           .Build();
    const std::vector<uint8_t> out = px::detail::RebuildEmf(file, px::detail::ParseEmfHeader(file));
    std::vector<std::vector<int32_t>> records;
    for (size_t at = 0; at + 8 <= out.size(); at += px::detail::U32(out.data() + at + 4)) {
        std::vector<int32_t> r;
        for (size_t i = 0; i < px::detail::U32(out.data() + at + 4) / 4; ++i) r.push_back(px::detail::S32(out.data() + at + 4 * i));
        records.push_back(r);
    }
    const int32_t m = px::kMaxMetafileCoordinate;
    ASSERT_EQ(records.size(), 6u);
    EXPECT_EQ(records[1], (std::vector<int32_t>{12, 16, 5, -m}));
    EXPECT_EQ(records[2], (std::vector<int32_t>{kEmrRectangle, 24, -m, 10, m, m}));
    EXPECT_EQ(records[3], (std::vector<int32_t>{kEmrCreatePen, 28, 1, 0, int32_t(px::kMaxMetafilePenWidth), 0, 0}));
    EXPECT_EQ(records[4].size(), 20u);
    EXPECT_EQ(records[4][12], 0);  // offBmiSrc
    EXPECT_EQ(records[4][14], 0);  // offBitsSrc
    EXPECT_EQ(records[5][0], 14);  // EMR_EOF
    EXPECT_EQ(px::detail::U32(out.data() + 48), out.size());
    EXPECT_EQ(px::detail::U32(out.data() + 52), 6u);
}

// What the Windows backend hands the system: records whose inner counts,
// offsets and object indices fit.
TEST(MetafileRecordCheck, InnerCountsAndOffsetsMustFitTheRecord) {
    auto record = [](uint32_t type, std::initializer_list<uint32_t> params) {
        Bytes r;
        Put32(r, type), Put32(r, uint32_t(8 + 4 * params.size()));
        for (uint32_t p : params) Put32(r, p);
        return r;
    };
    struct Case {
        const char* what;
        Bytes r;
        bool sound;
    } cases[] = {
        {"polygon16 with its 2 points", record(86, {0, 0, 9, 9, 2, 0x00010001, 0x00050005}), true},
        {"polygon16 claiming 3 points", record(86, {0, 0, 9, 9, 3, 0x00010001, 0x00050005}), false},
        {"polygon16 claiming 2^31 points", record(86, {0, 0, 9, 9, 0x80000000u, 0, 0}), false},
        {"polypolygon16 whose counts exceed the total", record(91, {0, 0, 9, 9, 1, 1, 2, 0}), false},
        {"create pen in slot 3 of 8", record(38, {3, 0, 1, 0, 0}), true},
        {"create pen beyond the table", record(38, {8, 0, 1, 0, 0}), false},
        {"create pen in the metafile's own slot 0", record(38, {0, 0, 1, 0, 0}), false},
        {"select a stock object", record(37, {0x80000007u}), true},
        {"delete a stock object", record(40, {0x80000007u}), false},
        {"rectangle without its last field", record(43, {0, 0, 10}), false},
        {"clip region of no data (reset)", record(75, {0, 5}), true},
        {"clip region claiming more rectangles than it has",
         record(75, {48, 5, 32, 1, 2, 32, 0, 0, 9, 9, 0, 0, 9, 9}), false},
        {"comment longer than its record", record(70, {100, 0}), false},
        {"comment that fits: never handed on", record(70, {4, 0}), false},
        {"MASKBLT: never handed on", record(78, {0, 0, 0, 0, 0, 0, 0, 0}), false},
        {"unknown record", record(200, {1, 2, 3}), true},
        {"restore one level back", record(34, {uint32_t(-1)}), true},
        {"restore 2^31 levels back", record(34, {0x80000000u}), false},
        {"restore to level 0", record(34, {0}), false},
        // STRETCHDIBITS of no bitmap (a pattern operation): its header's
        // offset must still lie inside, also when the header is empty.
        {"stretchdibits of no bitmap", record(81, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 80, 0, 80, 0, 0, 0xF00021, 9, 9}),
         true},
        {"stretchdibits of no bitmap, header offset outside",
         record(81, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x7FFFFFF0u, 0, 80, 0, 0, 0xF00021, 9, 9}), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(px::detail::EmfRecordSound(c.r.data(), uint32_t(c.r.size()), 8), c.sound) << c.what;
    // What the Windows build keeps at all: the records we know, not the
    // reserved numbers, escapes and colour profiles.
    for (uint32_t type : {43u, 70u, 115u, 122u}) EXPECT_TRUE(px::detail::EmfRecordKnown(type)) << type;
    for (uint32_t type : {0u, 69u, 102u, 105u, 112u, 117u, 121u, 123u}) EXPECT_FALSE(px::detail::EmfRecordKnown(type)) << type;
}

TEST(MetafileRecordCheck, WindowsMetafileRecordsToo) {
    struct Case {
        const char* what;
        uint16_t function;
        std::vector<uint16_t> params;
        bool sound;
    } cases[] = {
        {"polygon with its 2 points", 0x0324, {2, 0, 0, 5, 5}, true},
        {"polygon claiming 9 points", 0x0324, {9, 0, 0, 5, 5}, false},
        {"text longer than its record", 0x0521, {40, 0x6968, 0, 0}, false},
        {"select object 3 of 4", 0x012D, {3}, true},
        {"select object beyond the table", 0x012D, {4}, false},
        {"rectangle without its last field", 0x041B, {1, 2, 3}, false},
        {"rectangle", 0x041B, {1, 2, 3, 4}, true},
    };
    auto params = [](std::vector<uint16_t> r) { return std::vector<uint16_t>(r.begin() + 1, r.end()); };
    const Case dibs[] = {
        {"4-bit DIB of 16 implied colours", 0x0F43, params(StretchDib4(0, 16)), true},
        {"4-bit DIB of 16 stated colours", 0x0F43, params(StretchDib4(16, 16)), true},
        {"4-bit DIB of 3 stated colours", 0x0F43, params(StretchDib4(3, 3)), true},
        {"4-bit DIB of 16 implied colours, 15 there", 0x0F43, params(StretchDib4(0, 15)), false},
        {"4-bit DIB stating 17 colours", 0x0F43, params(StretchDib4(17, 17)), false},
        {"4-bit DIB stating 2^31 colours", 0x0F43, params(StretchDib4(0x80000000u, 16)), false},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    all.insert(all.end(), std::begin(dibs), std::end(dibs));
    for (const Case& c : all) {
        Bytes raw;
        for (uint16_t w : c.params) Put16(raw, w);
        px::detail::WmfRecord r;
        r.function = c.function;
        r.words = uint32_t(3 + c.params.size());
        r.params = raw.data();
        r.paramBytes = raw.size();
        EXPECT_EQ(px::detail::WmfRecordSound(r, 4), c.sound) << c.what;
    }
}

// ---- The work budget ------------------------------------------------------

namespace {

// A 1000 x 1000 picture (the reference device's pixels are the picture's).
Emf Square() { return Emf(25000, 25000, 0, 0, 4); }

Bytes Repeated(Emf e, uint32_t type, std::initializer_list<uint32_t> params, int times) {
    for (int i = 0; i < times; ++i) e.Record(type, params);
    return e.Build();
}

// EMR_POLYGON16 or EMR_POLYLINE16 of n points at random in 0..999.
Bytes Poly16(uint32_t type, uint32_t n, uint32_t seed) {
    Bytes r;
    Put32(r, type), Put32(r, 28 + 4 * n);
    for (int i = 0; i < 4; ++i) Put32(r, 0);
    Put32(r, n);
    for (uint32_t i = 0; i < 2 * n; ++i) {
        seed = seed * 1103515245u + 12345u;
        Put16(r, (seed >> 16) % 1000);
    }
    return r;
}

Bytes WmfRectangles(int times) {
    std::vector<std::vector<uint16_t>> records(size_t(times), {0x041B, 14400, 14400, 0, 0});
    return Wmf(0, 0, 1440 * 10, 1440 * 10, 1440, records);  // 960 x 960
}

}  // namespace

// Bombs of a few hundred kilobytes that asked the players for minutes or
// gigabytes are refused before anything is drawn, with the reason, at once
// and in little memory.
TEST(MetafileBudget, FilesPastTheBudgetAreRefusedAtOnceWithTheReason) {
    const Bytes widePen = [] {
        Emf e = Square();
        e.Record(kEmrCreatePen, {1, 0, 50, 0, 0}).Record(kEmrSelectObject, {1});
        return e.Raw(Poly16(87, 200000, 7)).Build();
    }();
    const Bytes manyPoints = [] { return Square().Raw(Poly16(87, 1000001, 3)).Build(); }();
    struct Case {
        const char* name;
        Bytes file;
        const char* why;
    } cases[] = {
        {"20,000 full-picture rectangles", Repeated(Square(), kEmrRectangle, {0, 0, 1000, 1000}, 20000),
         "закрашиваемая площадь больше 400 площадей рисунка"},
        {"20,000 full-picture ellipses", Repeated(Square(), 42, {0, 0, 1000, 1000}, 20000),
         "закрашиваемая площадь больше 400 площадей рисунка"},
        {"a 200,000-point polyline 50 pixels wide", widePen, "закрашиваемая площадь больше 400 площадей рисунка"},
        {"30,000 WMF rectangles", WmfRectangles(30000), "закрашиваемая площадь больше 400 площадей рисунка"},
        {"a polyline of 1,000,001 points", manyPoints, "точек и знаков больше 1 000 000"},
        {"250,001 records", Repeated(Square(), 18, {1}, 250001), "записей больше 250 000"},
        {"a polygon of 20,000 points at random", Square().Raw(Poly16(86, 20000, 1)).Build(),
         "рёбра закрашиваемой фигуры пересекают больше 300 000 строк рисунка"},
        {"10,001 clip rectangles", Repeated(Square(), 30, {0, 0, 10, 10}, 10001),
         "операций и прямоугольников отсечения больше 10 000"},
    };
    for (const Case& c : cases) {
        const auto t0 = std::chrono::steady_clock::now();
        size_t peak = 0;
        {
            pxtest::HeapMeter meter;
            try {
                Play(c.file);
                ADD_FAILURE() << c.name << ": drawn";
            } catch (const px::WorkRefused& f) {
                EXPECT_EQ(f.Message(), px::Cp1251("Метафайл требует слишком много работы: ") + px::Cp1251(c.why))
                    << c.name;
            }
            peak = meter.Peak();
        }
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0) << c.name;
        // The picture (4 MB) and the count's own few vectors.
        if (pxtest::HeapMeter::Available()) {
            EXPECT_LT(peak, size_t(16) << 20) << c.name;
        }
    }
}

// A polygon of 800 points at random, every edge crossing many others, is
// within the budget and drawn in memory bounded by the picture (one of
// 20,000 took 1.27 GB: each pixel of its outline a rectangle of its own in
// the drawing library's path).
TEST(MetafileBudget, ACrossingPolygonIsDrawnInMemoryOfThePicture) {
    const Bytes file = Square().Raw(Poly16(86, 800, 1)).Build();
    const auto t0 = std::chrono::steady_clock::now();
    px::Bitmap b;
    size_t peak = 0;
    {
        pxtest::HeapMeter meter;
        b = Play(file);
        peak = meter.Peak();
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 2.0);
    ASSERT_EQ(b.Width(), 1000);
    // The white stock brush fills it, the black pen outlines it.
    EXPECT_GT(Count(b, kBlack), 50000);
    if (pxtest::HeapMeter::Available()) {
        EXPECT_LT(peak, size_t(4 + 16) << 20);
    }
}
