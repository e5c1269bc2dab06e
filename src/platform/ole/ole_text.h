// A host string (BSTR) built from ASCII text that comes in pieces, for a
// property's value: the text widens byte by byte (every ANSI code page maps
// ASCII to the same characters). Its exact length is known before the first
// piece, so the string is written once: the one begun ahead when the text
// fits it (cut to the text at the end, where it stands), else one allocated
// at that length.
#pragma once

#include <cstddef>

#include "ole/ole.h"

namespace px {

class OleText {
public:
    // Begins a string of about the length the text will have, to be ready
    // when the text is (on a pool thread, where there is one); a short one
    // needs no head start.
    void BeginAhead(size_t length);
    // The text's exact length, before the first piece.
    void Reserve(size_t length);
    void Append(const char* chars, size_t count);
    // Puts the string into the value, cut to the text first.
    void StoreIn(Variant& value);

private:
    // From a text of 1M characters (a JPEG of about 750 KB) to one of 16M
    // (the guess for 33 megapixels; beyond that, the guess alone would take
    // a large part of a 32-bit process's memory).
    static constexpr size_t kAheadFrom = size_t(1) << 20;
    static constexpr size_t kAheadUpTo = size_t(16) << 20;

    void Grow(size_t capacity);

    StringAhead ahead_;
    Bstr text_;
    size_t length_ = 0, capacity_ = 0;
};

}  // namespace px
