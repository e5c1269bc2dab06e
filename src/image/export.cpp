#include "image/export.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "codec/uBase64.h"
#include "com/guid.h"
#include "graphics/codecs.h"
#include "image/vk_object.h"
#include "ole/ole.h"
#include "rtl/failure.h"
#include "system/files.h"
#include "system/tempdir.h"

namespace px {

namespace {

constexpr char kLineEnd[] = "\r\n";

// Removes a file that this operation created, on every way out.
class TempFileGuard {
public:
    explicit TempFileGuard(std::string path) : path_(std::move(path)) {}
    ~TempFileGuard() { RemoveFile(path_); }  // a failed removal is silent
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;

private:
    std::string path_;
};

// The length of the text for a file of `bytes` bytes: 4 characters for
// every started group of 3 bytes, CR LF after every line of 54 bytes (the
// last one shorter), and the CR LF of the empty line that ends the text.
size_t TextLength(size_t bytes) {
    const size_t lines = (bytes + T_Base64::kLineBytes - 1) / T_Base64::kLineBytes;
    return (bytes + 2) / 3 * 4 + (lines + 1) * 2;
}

// The caller's 8-bit text, appended to only when the whole text is made, so
// that a failure leaves it as it was.
class StringText {
public:
    explicit StringText(std::string& text) : text_(text) {}
    void Reserve(size_t length) { made_.reserve(length); }
    void Append(const char* chars, size_t count) { made_.append(chars, count); }
    void Finish() {
        if (text_.empty())
            text_.swap(made_);  // the usual case: a 4000 x 3000 image gives megabytes
        else
            text_ += made_;
    }

private:
    std::string& text_;
    std::string made_;
};

// The host's string itself, filled as the lines come: the text is ASCII,
// which every ANSI code page maps to the same characters, so it widens byte
// by byte. Its exact length is known before the first line, so the string
// is allocated once and written once.
class OleText {
public:
    void Reserve(size_t length) { Grow(length); }
    void Append(const char* chars, size_t count) {
        if (count > capacity_ - length_) Grow(length_ + count > capacity_ * 2 ? length_ + count : capacity_ * 2);
        std::copy(chars, chars + count, text_.Get() + length_);
        length_ += count;
    }
    // Puts the string into the value; a string made longer than its text
    // (not expected: the length is exact) is cut to the text first.
    void StoreIn(Variant& value) {
        if (length_ != capacity_) Grow(length_);
        value.Clear();
        value->vt = VT_BSTR;
        value->bstrVal = text_.Detach();
    }

private:
    void Grow(size_t capacity) {
        BSTR s = capacity <= 0x3FFFFFF0u ? SysAllocStringLen(nullptr, uint32_t(capacity)) : nullptr;
        if (!s) throw Failure("Out of memory");
        Bstr grown = Bstr::Attach(s);
        if (length_) std::copy(text_.Get(), text_.Get() + length_, s);
        text_ = std::move(grown);
        capacity_ = capacity;
    }

    Bstr text_;
    size_t length_ = 0, capacity_ = 0;
};

// Appends the lines of Image's export to text (StringText or OleText).
template <class Text>
void AppendExport(const Bitmap& Image, Text& text) {
    const std::string path = TempFolder() + CreateGuidText() + ".b64";
    const EncodedBytes jpeg = EncodeJpegForFile(Image);

    // Created new: a file of that name that is not ours is never replaced
    // nor, on the way out, deleted.
    CreateExclusiveFile(path, jpeg.data(), jpeg.size());
    TempFileGuard guard(path);

    text.Reserve(TextLength(jpeg.size()));
    T_Base64 encoder;
    encoder.OpenDataFile(path);
    for (bool last = false; !last;) {
        ShortString line = encoder.ReadLine();
        last = line.empty();  // the empty line at the end is written too
        line.Append(kLineEnd);  // at most 72 characters: room for CR LF
        text.Append(line.data(), line.size());
    }
}

}  // namespace

void ExportBase64(const Bitmap& Image, std::string& Text) {
    StringText text(Text);
    AppendExport(Image, text);
    text.Finish();
}

void T_vk_object::ReadBinaryData() {
    OleText text;
    AppendExport(FCurrentImage, text);
    text.StoreIn(FResultValue);
}

}  // namespace px
