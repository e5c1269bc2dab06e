#include "ole/ole_text.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "rtl/failure.h"

namespace px {

void OleText::BeginAhead(size_t length) {
    if (length >= kAheadFrom && length <= kAheadUpTo) ahead_.Start(length);
}

void OleText::Reserve(size_t length) {
    const size_t ahead = ahead_.Length();
    Bstr made = ahead_.Take();
    if (made.Get() && ahead >= length) {
        text_ = std::move(made);
        capacity_ = ahead;
        return;
    }
    made = Bstr();  // too short: given back before the other is allocated
    Grow(length);
}

void OleText::Append(const char* chars, size_t count) {
    if (count > capacity_ - length_) Grow(length_ + count > capacity_ * 2 ? length_ + count : capacity_ * 2);
    const auto* from = reinterpret_cast<const unsigned char*>(chars);
    std::copy(from, from + count, text_.Get() + length_);
    length_ += count;
}

void OleText::StoreIn(Variant& value) {
    if (length_ != capacity_) {
        BSTR s = text_.Get();
        if (SysReAllocStringLen(&s, s, uint32_t(length_))) {
            text_.Detach();
            text_ = Bstr::Attach(s);
            capacity_ = length_;
        } else {
            Grow(length_);
        }
    }
    value.Clear();
    value->vt = VT_BSTR;
    value->bstrVal = text_.Detach();
}

void OleText::Grow(size_t capacity) {
    BSTR s = capacity <= 0x3FFFFFF0u ? SysAllocStringLen(nullptr, uint32_t(capacity)) : nullptr;
    if (!s) throw Failure("Out of memory");
    Bstr grown = Bstr::Attach(s);
    if (length_) std::copy(text_.Get(), text_.Get() + length_, s);
    text_ = std::move(grown);
    capacity_ = capacity;
}

}  // namespace px
