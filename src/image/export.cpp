#include "image/export.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "codec/uBase64.h"
#include "com/guid.h"
#include "graphics/codecs.h"
#include "image/vk_object.h"
#include "ole/ole.h"
#include "ole/ole_text.h"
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

// Appends the lines of Image's export to text (StringText or OleText).
template <class Text>
void AppendExport(const Bitmap& Image, Text& text) {
    const std::string path = TempFolder() + CreateGuidText() + ".b64";
    const Encoding jpeg = EncodeJpeg(Image);

    // Created new: a file of that name that is not ours is never replaced
    // nor, on the way out, deleted. Gone on every way out, a killed
    // process's included; its contents come once the encoder has it open.
    ScratchFile file(path);
    T_Base64 encoder;
    encoder.OpenDataFile(path);
    file.ReaderOpened();
    file.Write(jpeg.Pieces(), jpeg.PieceCount());

    text.Reserve(TextLength(jpeg.Size()));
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
    // A large image's string is begun at the length of the text of its JPEG
    // size guess.
    if (!FCurrentImage.Empty())
        text.BeginAhead(TextLength(JpegSizeGuess(FCurrentImage.Width(), FCurrentImage.Height())));
    AppendExport(FCurrentImage, text);
    text.StoreIn(FResultValue);
}

}  // namespace px
