#include "image/export.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "codec/uBase64.h"
#include "com/guid.h"
#include "formats/jpeg.h"
#include "image/vk_object.h"
#include "ole/ole.h"
#include "ole/ole_text.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/files.h"
#include "system/tempdir.h"

namespace px {

namespace {

size_t TextLength(size_t bytes) { return T_Base64::TextLength(bytes); }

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

// Appends the lines of the file's bytes to text, in batches straight from
// the file: no copy of the whole file is held.
template <class Text>
void AppendFileText(const std::string& path, Text& text) {
    FileReader reader(path);
    if (reader.Size() > kMaxTextBytes)
        throw Failure(Cp1251("Файл ") + path + Cp1251(" больше 64 МБ: в текст переводятся файлы до 64 МБ"));
    text.Reserve(TextLength(size_t(reader.Size())));
    uint8_t bytes[T_Base64::kBatchLines * T_Base64::kLineBytes];
    char lines[T_Base64::kBatchChars];
    for (uint64_t at = 0; at < reader.Size();) {
        const WritableByteSpan span{bytes, size_t(std::min<uint64_t>(sizeof bytes, reader.Size() - at))};
        const size_t n = reader.ReadAt(at, &span, 1);
        if (n == 0) break;  // shorter than when it was opened
        text.Append(lines, T_Base64::EncodeLines(bytes, n, lines));
        at += n;
    }
    text.Append("\r\n", 2);
}

}  // namespace

void FileToText(const std::string& path, std::string& text) {
    StringText made(text);
    AppendFileText(path, made);
    made.Finish();
}

void TextToFile(const std::string& text, const std::string& path) {
    const FileBytes bytes = DecodeBase64(text);
    OverwriteFile(path, bytes.data(), bytes.size());
}

void T_vk_object::FileToText() {
    const std::string path = FileNameParam(0);
    OleText text;
    AppendFileText(path, text);
    text.StoreIn(FResultValue);
}

void T_vk_object::TextToFile() {
    const std::string text = TextParam(0);
    const std::string path = FileNameParam(1);
    px::TextToFile(text, path);
}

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
