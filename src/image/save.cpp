// SaveImage: encode the current image, write it, then (when asked) delete
// the file the image was loaded from.
#include "image/save.h"

#include "rtl/arith.h"
#include "formats/formats.h"
#include "image/vk_object.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/files.h"

namespace px {

int JpegQualityFor(uint8_t quality) {
    if (quality == 0) return 90;
    return quality > 100 ? 100 : quality;
}

int PngLevelFor(uint8_t quality) {
    if (quality == 0) return 7;
    if (quality < 10) return quality;
    const int64_t level = RoundEven(Divide(Extended(quality), Extended(10)));
    return level > 9 ? 9 : int(level);
}

// The file of a format code; BMP rows are written from where they lie.
Encoding EncodeForSave(const Bitmap& image, uint8_t format, uint8_t quality) {
    switch (format) {
    case kSaveBmp:
        return FormatOf(PictureKind::Bitmap).encode(image, 0);
    case kSaveJpeg:
        return FormatOf(PictureKind::Jpeg).encode(image, JpegQualityFor(quality));
    case kSavePng:
        return FormatOf(PictureKind::Png).encode(image, PngLevelFor(quality));
    default:
        throw Failure(Cp1251("Недопустимый код формата: ") + std::to_string(format) +
                      Cp1251(" (допустимы 0 - BMP, 1 - JPEG и 2 - PNG)"));
    }
}

void SaveImageFile(const Bitmap& image, const std::string& path, uint8_t format, uint8_t quality) {
    const Encoding file = EncodeForSave(image, format, quality);
    OverwriteFile(path, file.Pieces(), file.PieceCount());
}

void DeleteSourceFile(const std::string& source) {
    if (!FileExists(source)) return;
    if (!RemoveFile(source)) throw Failure(Cp1251("Не удалось удалить файл ") + source);
}

void T_vk_object::SaveImage() {
    if (FCurrentImage.Empty()) throw Failure(Cp1251("Нет изображения для сохранения"));
    const std::string target = FileNameParam(0);
    const uint8_t format = ByteParam(1);
    const uint8_t quality = ByteParam(2);
    const bool deleteSource = BoolParam(3);
    // An empty name asks for nothing, so its format code is never looked
    // at; any other name with a code of no format fails before a file is
    // touched, and so before the delete step.
    if (target.empty()) return;
    // Whether the target is the source is decided before the write, on the
    // files the names lead to: a save through a link keeps the link, so
    // afterwards the source's name would lead to the new file.
    const bool overSource = deleteSource && SameFile(FSourcePath, target);
    SaveImageFile(FCurrentImage, target, format, quality);
    if (deleteSource && !overSource) DeleteSourceFile(FSourcePath);
}

}  // namespace px
