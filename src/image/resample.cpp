#include "image/resample.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "graphics/pixel_rows.h"
#include "image/vk_object.h"
#include "rtl/arith.h"
#include "rtl/convert.h"
#include "rtl/failure.h"
#include "rtl/text.h"

namespace px {

namespace {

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

// The average of a span's channel is RoundHalfAway(m), m = sum / count in
// extended precision stored as a double; for m >= 0 that is floor(m + 1/2).
// With sum <= 255 * count the two roundings move m less than 2^-44 from the
// exact sum / count, which is either a half-integer (m is then exact) or at
// least 1 / (2 * count) from every half-integer. For counts below 2^43 (a
// bitmap holds at most 2^32 pixels) the average is therefore exactly
// floor(v), v = (2 * sum + count) / (2 * count) = sum / count + 1/2.
//
// That floor is computed without a division per channel, as
// trunc(sum * (1 / count) + 1/2 + 2^-40) in double precision: the product
// and the sum are within 2^-43 of v, so adding 2^-40 lifts a whole v above
// itself, while a v that is not whole lies at least 1 / (2 * count) below
// the next integer, more than the error and the 2^-40 together (for counts
// up to 2^32).
//
// A sum that fits in 31 bits is converted from 32 bits, and the average
// (below 257) through a signed 32-bit integer: both are single instructions
// on every x86 target, where 64-bit and unsigned conversions are not on the
// 32-bit one.
template <typename Sum>
double AverageOf(Sum sum, double inverseCount) {
    return double(sum) * inverseCount + (0.5 + 0x1p-40);
}

uint32_t Low8(double average) { return uint32_t(int32_t(average)) & 0xFF; }

// The horizontal half of the resampler: the column spans, the same for every
// target row, and the averages of one target row from the per-column sums of
// its row span. Span sums come from running sums along the row, so a span
// costs the same whatever its width; they are 32-bit while a whole row's
// sum fits in 31 bits, 64-bit beyond.
class ColumnPass {
public:
    ColumnPass(const std::vector<Span>& spans, int32_t sourceWidth)
        : columns_(size_t(sourceWidth)), first_(spans.size()), end_(spans.size()), widthIndex_(spans.size()) {
        std::vector<int32_t> indexOfWidth(size_t(sourceWidth) + 1, -1);
        for (size_t tx = 0; tx < spans.size(); ++tx) {
            first_[tx] = 3 * size_t(spans[tx].first);
            end_[tx] = 3 * (size_t(spans[tx].last) + 1);
            const int32_t width = spans[tx].last - spans[tx].first + 1;
            int32_t& index = indexOfWidth[size_t(width)];
            if (index < 0) index = int32_t(widths_.size()), widths_.push_back(width);
            widthIndex_[tx] = uint32_t(index);
        }
        inverses_.resize(widths_.size());
    }

    // `lanes` holds four per source pixel (B, G, R, unused), each the sum of
    // `rows` source rows.
    template <typename Lane>
    void Run(const Lane* lanes, int64_t rows, uint32_t* out) {
        for (size_t k = 0; k < widths_.size(); ++k) inverses_[k] = 1.0 / double(rows * widths_[k]);
        if (rows * 255 * int64_t(columns_) <= std::numeric_limits<int32_t>::max()) {
            if (running32_.empty()) running32_.resize(3 * (columns_ + 1));
            Averages(lanes, running32_.data(), out);
        } else {
            if (running64_.empty()) running64_.resize(3 * (columns_ + 1));
            Averages(lanes, running64_.data(), out);
        }
    }

private:
    template <typename Lane, typename Sum>
    void Averages(const Lane* lanes, Sum* running, uint32_t* out) {
        Sum b = 0, g = 0, r = 0;
        for (size_t x = 0; x < columns_; ++x) {
            b += Sum(lanes[4 * x]), g += Sum(lanes[4 * x + 1]), r += Sum(lanes[4 * x + 2]);
            running[3 * x + 3] = b, running[3 * x + 4] = g, running[3 * x + 5] = r;
        }
        for (size_t tx = 0; tx < first_.size(); ++tx) {
            const Sum* from = running + first_[tx];
            const Sum* to = running + end_[tx];
            const double inverse = inverses_[widthIndex_[tx]];
            out[tx] = Low8(AverageOf(to[0] - from[0], inverse)) | Low8(AverageOf(to[1] - from[1], inverse)) << 8 |
                      Low8(AverageOf(to[2] - from[2], inverse)) << 16;
        }
    }

    size_t columns_;
    std::vector<size_t> first_, end_;  // offsets into the running sums
    std::vector<uint32_t> widthIndex_;
    std::vector<int64_t> widths_;      // the distinct span widths
    std::vector<double> inverses_;     // 1 / pixel count, per distinct width
    // B, G, R sums of columns 0 .. x - 1, for x = 0 .. w
    std::vector<int32_t> running32_;
    std::vector<int64_t> running64_;
};

}  // namespace

namespace detail {

uint32_t BoxAverage(int64_t sum, int64_t count) { return Low8(AverageOf(sum, 1.0 / double(count))); }

}  // namespace detail

Bitmap Resampled(const Bitmap& source, int32_t width, int32_t height) {
    Bitmap target = detail::NewScreenResult(width, height);
    const int32_t w = source.Width(), h = source.Height();
    const float xStep = StoreSingle(Divide(w, width));
    const float yStep = StoreSingle(Divide(h, height));
    // Without source pixels every span is empty and the first average is 0 / 0.
    if (w == 0 || h == 0) (void)Divide(0, 0);

    // Every target row has the same column spans.
    std::vector<Span> spans(static_cast<size_t>(width));
    float xEnd = 0;
    for (Span& c : spans) c = NextSpan(xEnd, xStep, w);
    ColumnPass columns(spans, w);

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
            columns.Run(bytes, 1, row);
        } else {
            const size_t n = lanes.size();
            const auto* bytes = reinterpret_cast<const uint8_t*>(rows.Get(span.first));
            uint32_t* sums = lanes.data();
            for (size_t i = 0; i < n; ++i) sums[i] = bytes[i];
            for (int32_t y = span.first + 1; y <= span.last; ++y) {
                bytes = reinterpret_cast<const uint8_t*>(rows.Get(y));
                for (size_t i = 0; i < n; ++i) sums[i] += bytes[i];
            }
            columns.Run(sums, int64_t(span.last) - span.first + 1, row);
        }
        out.Commit(ty);
        previous = span;
    }
    return target;
}

void ResampleTo(Bitmap& image, int32_t width, int32_t height) {
    Bitmap result = Resampled(image, width, height);
    image.Swap(result);
}

Bitmap Stretched(const Bitmap& source, int32_t width, int32_t height) {
    if (source.Empty()) return detail::NewScreenBitmap(width, height);
    Bitmap target = detail::NewScreenResult(width, height);
    const int32_t w = source.Width(), h = source.Height();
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
        CheckBitmapSize(w + growX, h + growY);
        Bitmap result = Stretched(image, int32_t(w + growX), int32_t(h + growY));
        image.Swap(result);
        return;
    }
    if (percent < 0) {
        const Extended amount = -Extended(percent);
        const int64_t cutX = RoundEven(Extended(w) / 100 * amount);
        const int64_t cutY = RoundEven(Extended(h) / 100 * amount);
        CheckBitmapSize(w - cutX, h - cutY);
        ResampleTo(image, int32_t(w - cutX), int32_t(h - cutY));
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
        CheckBitmapSize(newWidth, newHeight);
        ResampleTo(image, int32_t(newWidth), int32_t(newHeight));
        return;
    }
    if (width != 0 && height != 0) ResampleTo(image, width, height);
}

void T_vk_object::ResizeImage() {
    const int32_t width = IntParam(0);
    const int32_t height = IntParam(1);
    const int32_t percent = IntParam(2);
    const bool keepProportions = BoolParam(3);
    ResizeBitmap(FCurrentImage, width, height, percent, keepProportions);
}

}  // namespace px
