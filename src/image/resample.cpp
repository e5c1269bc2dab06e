#include "image/resample.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "image/rows_pvt.h"
#include "image/vk_object.h"
#include "rtl/arith.h"
#include "rtl/convert.h"
#include "rtl/failure.h"
#include "rtl/text.h"

namespace px {

namespace {

// Stores through memory, so that the value is rounded to single or double
// precision even where the FPU keeps wider intermediates (x87).
float StoreSingle(Extended x) {
    volatile float stored = static_cast<float>(x);
    return stored;
}

double StoreDouble(Extended x) {
    volatile double stored = static_cast<double>(x);
    return stored;
}

// A target size computed in 64 bits: negative or beyond the bitmap's limit
// fails with the bitmap's own message for that size.
void CheckTargetSize(int64_t width, int64_t height) {
    if (width < 0 || height < 0 || width > kMaxBitmapSide || height > kMaxBitmapSide)
        throw Failure(Cp1251("Недопустимый размер изображения: ") + std::to_string(width) + "x" +
                      std::to_string(height));
}

struct Span {
    int32_t first, last;
    bool operator==(const Span& o) const { return first == o.first && last == o.last; }
};

// The next span of a side of `side` pixels: start at the previous end, end a
// step further in single precision, clamped at the last pixel.
Span NextSpan(float& end, float step, int32_t side) {
    const float start = end;
    end = StoreSingle(Extended(start) + Extended(step));
    if (Extended(end) > Extended(side - 1)) end = StoreSingle(side - 1);
    return {RoundHalfAway(start), RoundHalfAway(end)};
}

uint32_t Average(int64_t sum, int64_t count) {
    const double mean = StoreDouble(Extended(sum) / Extended(count));
    return uint32_t(RoundHalfAway(mean)) & 0xFF;
}

// One target row from the per-column lane sums of its row span (four lanes
// per source pixel: B, G, R and the unused fourth byte).
template <typename Lane>
void AverageRow(const Lane* lanes, int64_t rows, const std::vector<Span>& columns, uint32_t* out) {
    const size_t width = columns.size();
    for (size_t tx = 0; tx < width; ++tx) {
        const Span c = columns[tx];
        int64_t b = 0, g = 0, r = 0;
        for (const Lane* p = lanes + 4 * size_t(c.first); p <= lanes + 4 * size_t(c.last); p += 4)
            b += p[0], g += p[1], r += p[2];
        const int64_t count = rows * (int64_t(c.last) - c.first + 1);
        out[tx] = Average(b, count) | Average(g, count) << 8 | Average(r, count) << 16;
    }
}

}  // namespace

int32_t RoundHalfAway(double x) {
    const double t = std::trunc(x);
    const double r = x - t;
    const int64_t whole = static_cast<int64_t>(t);
    if (r >= 0.5) return static_cast<int32_t>(whole + 1);
    if (r <= -0.5) return static_cast<int32_t>(whole - 1);
    return static_cast<int32_t>(whole);
}

Bitmap Resampled(const Bitmap& source, int32_t height, int32_t width) {
    Bitmap target = detail::NewScreenBitmap(width, height);
    const int32_t w = source.Width(), h = source.Height();
    const float xStep = StoreSingle(Divide(w, width));
    const float yStep = StoreSingle(Divide(h, height));
    // Without source pixels every span is empty and the first average is 0 / 0.
    if (w == 0 || h == 0) (void)Divide(0, 0);

    // Every target row has the same column spans.
    std::vector<Span> columns(static_cast<size_t>(width));
    float xEnd = 0;
    for (Span& c : columns) c = NextSpan(xEnd, xStep, w);

    detail::SourceRows rows(source);
    detail::TargetRows out(target);
    std::vector<uint32_t> lanes(size_t(w) * 4);
    Span previous{-1, -1};
    float yEnd = 0;
    for (int32_t ty = 0; ty < height; ++ty) {
        const Span span = NextSpan(yEnd, yStep, h);
        uint32_t* row = out.Get(ty);
        if (span == previous) {
            out.RepeatPrevious(ty);
        } else if (span.first == span.last) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(rows.Get(span.first));
            AverageRow(bytes, 1, columns, row);
        } else {
            const size_t n = lanes.size();
            const auto* bytes = reinterpret_cast<const uint8_t*>(rows.Get(span.first));
            uint32_t* sums = lanes.data();
            for (size_t i = 0; i < n; ++i) sums[i] = bytes[i];
            for (int32_t y = span.first + 1; y <= span.last; ++y) {
                bytes = reinterpret_cast<const uint8_t*>(rows.Get(y));
                for (size_t i = 0; i < n; ++i) sums[i] += bytes[i];
            }
            AverageRow(sums, int64_t(span.last) - span.first + 1, columns, row);
        }
        out.Commit(ty);
        previous = span;
    }
    return target;
}

void ResampleTo(Bitmap& image, int32_t height, int32_t width) {
    Bitmap result = Resampled(image, height, width);
    image.Swap(result);
}

Bitmap Stretched(const Bitmap& source, int32_t width, int32_t height) {
    Bitmap target = detail::NewScreenBitmap(width, height);
    const int32_t w = source.Width(), h = source.Height();
    if (source.Empty() || target.Empty()) return target;
    std::vector<int32_t> columns(static_cast<size_t>(width));
    for (int32_t tx = 0; tx < width; ++tx) columns[size_t(tx)] = int32_t(int64_t(tx) * w / width);
    detail::SourceRows rows(source);
    detail::TargetRows out(target);
    int32_t previous = -1;
    for (int32_t ty = 0; ty < height; ++ty) {
        const int32_t sy = int32_t(int64_t(ty) * h / height);
        uint32_t* row = out.Get(ty);
        if (sy == previous) {
            out.RepeatPrevious(ty);
        } else {
            const uint32_t* from = rows.Get(sy);
            for (int32_t tx = 0; tx < width; ++tx) row[tx] = from[columns[size_t(tx)]] & detail::kColorBits;
        }
        out.Commit(ty);
        previous = sy;
    }
    return target;
}

void ResizeBitmap(Bitmap& image, int32_t width, int32_t height, int32_t percent, bool keepProportions) {
    const int32_t w = image.Width(), h = image.Height();
    if (percent > 0) {
        const int64_t growX = int64_t(w / 100) * percent, growY = int64_t(h / 100) * percent;
        for (const int64_t grow : {growX, growY})
            if (grow > std::numeric_limits<int32_t>::max()) throw Failure(InvalidIntegerMessage(std::to_string(grow)));
        CheckTargetSize(w + growX, h + growY);
        Bitmap result = Stretched(image, int32_t(w + growX), int32_t(h + growY));
        image.Swap(result);
        return;
    }
    if (percent < 0) {
        const Extended amount = -Extended(percent);
        const int64_t cutX = RoundEven(Extended(w) / 100 * amount);
        const int64_t cutY = RoundEven(Extended(h) / 100 * amount);
        CheckTargetSize(w - cutX, h - cutY);
        ResampleTo(image, int32_t(h - cutY), int32_t(w - cutX));
        return;
    }
    if (keepProportions) {
        double factor;
        if (width != 0)
            factor = StoreDouble(Divide(width, w));
        else if (height != 0)
            factor = StoreDouble(Divide(height, h));
        else
            return;
        const int64_t newWidth = RoundEven(Extended(w) * Extended(factor));
        const int64_t newHeight = RoundEven(Extended(h) * Extended(factor));
        CheckTargetSize(newWidth, newHeight);
        ResampleTo(image, int32_t(newHeight), int32_t(newWidth));
        return;
    }
    if (width != 0 && height != 0) ResampleTo(image, height, width);
}

void T_vk_object::ResizeImage() {
    const int32_t width = IntParam(0);
    const int32_t height = IntParam(1);
    const int32_t percent = IntParam(2);
    const bool keepProportions = BoolParam(3);
    ResizeBitmap(FCurrentImage, width, height, percent, keepProportions);
}

}  // namespace px
