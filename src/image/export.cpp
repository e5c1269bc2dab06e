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
// is written once: the one begun ahead when the text fits it (cut to the
// text at the end, where it stands), else one allocated at that length.
class OleText {
public:
    // A large image's string is begun ahead, at the length of the text of
    // its JPEG size guess, to be ready when the encoding is; a small one's
    // needs no head start.
    void Prepare(const Bitmap& image) {
        if (image.Empty()) return;
        const size_t length = TextLength(JpegSizeGuess(image.Width(), image.Height()));
        if (length >= kAheadFrom && length <= kAheadUpTo) ahead_.Start(length);
    }
    void Reserve(size_t length) {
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
    void Append(const char* chars, size_t count) {
        if (count > capacity_ - length_) Grow(length_ + count > capacity_ * 2 ? length_ + count : capacity_ * 2);
        const auto* from = reinterpret_cast<const unsigned char*>(chars);
        std::copy(from, from + count, text_.Get() + length_);
        length_ += count;
    }
    // Puts the string into the value, cut to the text first.
    void StoreIn(Variant& value) {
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

private:
    // From a text of 1M characters (a JPEG of about 750 KB) to one of 16M
    // (the guess for 33 megapixels; beyond that, the guess alone would take
    // a large part of a 32-bit process's memory).
    static constexpr size_t kAheadFrom = size_t(1) << 20;
    static constexpr size_t kAheadUpTo = size_t(16) << 20;

    void Grow(size_t capacity) {
        BSTR s = capacity <= 0x3FFFFFF0u ? SysAllocStringLen(nullptr, uint32_t(capacity)) : nullptr;
        if (!s) throw Failure("Out of memory");
        Bstr grown = Bstr::Attach(s);
        if (length_) std::copy(text_.Get(), text_.Get() + length_, s);
        text_ = std::move(grown);
        capacity_ = capacity;
    }

    StringAhead ahead_;
    Bstr text_;
    size_t length_ = 0, capacity_ = 0;
};

// Appends the lines of Image's export to text (StringText or OleText).
template <class Text>
void AppendExport(const Bitmap& Image, Text& text) {
    const std::string path = TempFolder() + CreateGuidText() + ".b64";
    const EncodedBytes jpeg = EncodeJpegForFile(Image);

    // Created new: a file of that name that is not ours is never replaced
    // nor, on the way out, deleted. Gone on every way out, a killed
    // process's included; its contents come once the encoder has it open.
    ScratchFile file(path);
    T_Base64 encoder;
    encoder.OpenDataFile(path);
    file.ReaderOpened();
    file.Write(jpeg.data(), jpeg.size());

    text.Reserve(TextLength(jpeg.size()));
    // The lines come in batches, each line followed by CR LF, up to the
    // empty line at the end, which is written too.
    char lines[T_Base64::kBatchChars];
    for (bool last = false; !last;) {
        const size_t count = encoder.ReadLines(lines, last);
        text.Append(lines, count);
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
    text.Prepare(FCurrentImage);
    AppendExport(FCurrentImage, text);
    text.StoreIn(FResultValue);
}

}  // namespace px
