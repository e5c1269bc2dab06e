// The 32-bit working form of a bitmap's rows, shared by the decoders and the
// editing operations (resample, rotate), and the new bitmaps in the screen's
// format that they fill. Bitmap itself converts rows and spans to and from
// the form (RowTo32, SpanTo32, SpanFrom32); this header reads and writes
// whole images through it.
//
// The working form is one uint32_t per pixel with the bytes B, G, R, 0 in
// memory, which is also the layout of a Bits32 row with B, G, R, X bytes
// (Bitmap::IsBgrx). Such a source may carry anything in its fourth byte (a
// loaded file's alpha): whoever copies its pixels masks them with kColorBits.
#pragma once

#include <cstdint>
#include <vector>

#include "graphics/bitmap.h"

namespace px::detail {

constexpr uint32_t kColorBits = 0x00FFFFFFu;

// A new white bitmap "in the screen's colour format", with the screen's
// colour masks when that is 16 bits. A palette screen (8 bits or fewer) has
// no colour format that could be filled without choosing colours; such
// screens get 32-bit bitmaps.
Bitmap NewScreenBitmap(int32_t width, int32_t height);
// The same for a result that writes every one of its pixels through
// TargetRows, Bitmap::SpanFrom32 or, in Bits32, directly: the white fill is
// left out where the format has no row padding that those writes would miss.
Bitmap NewScreenResult(int32_t width, int32_t height);
// The picture of a bitmap of any format drawn pixel for pixel onto a new
// bitmap of its size in the screen's colour format (a fourth byte of the
// source is not carried over).
Bitmap InScreenFormat(const Bitmap& source);

// Reads the rows of a bitmap in the working form, one at a time: a B, G, R, X
// bitmap's own rows (fourth byte as stored), any other format converted into
// a buffer that the next Get overwrites.
class SourceRows {
public:
    explicit SourceRows(const Bitmap& image);
    const uint32_t* Get(int32_t y);

private:
    const Bitmap& image_;
    bool direct_;
    std::vector<uint32_t> buffer_;
};

// Rows of a bitmap that is being written in the working form: a B, G, R, X
// bitmap's own rows, or a buffer that Commit stores into the bitmap's format.
// Write every pixel of a row, with the fourth byte 0, before committing it.
class TargetRows {
public:
    explicit TargetRows(Bitmap& image);
    uint32_t* Get(int32_t y);
    // Makes row y (y > 0, after Get(y)) a copy of row y - 1, which was
    // committed last.
    void RepeatPrevious(int32_t y);
    void Commit(int32_t y);

private:
    Bitmap& image_;
    bool direct_;
    std::vector<uint32_t> buffer_;
};

// All rows of a bitmap in the working form at once, for operations that read
// columns: the bitmap's own pixels when they are B, G, R, X, otherwise a
// converted copy.
class SourceImage32 {
public:
    explicit SourceImage32(const Bitmap& image);
    const uint32_t* Row(int32_t y) const { return base_ + size_t(y) * strideWords_; }
    size_t StrideWords() const { return strideWords_; }

private:
    Bitmap copy_;
    const uint32_t* base_;
    size_t strideWords_;
};

}  // namespace px::detail
