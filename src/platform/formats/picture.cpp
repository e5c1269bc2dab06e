#include "formats/picture.h"

#include <new>

#include "formats/codec_support.h"
#include "metafile/metafile.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/files.h"
#include "system/paths.h"

namespace px {

namespace {

const Format& FormatFor(const std::string& extension) {
    if (const Format* format = FormatForExtension(extension)) return *format;
    throw Failure("Unknown picture file extension (." +
                  (!extension.empty() && extension[0] == '.' ? extension.substr(1) : extension) + ")");
}

}  // namespace

Picture DecodePicture(ByteSpan file, const std::string& extension, SizeGate gate) {
    const Format& format = FormatFor(extension);
    return Picture(format.kind, format.decode(file, gate, false));
}

// A decoder's message says what is wrong with the data; the file it was read
// from is named after it. Memory that ran out passes as it is.
Picture LoadPicture(const std::string& path, SizeGate gate) {
    const std::string extension = FileExtension(path);
    const Format& format = FormatFor(extension);
    FileReader reader(path);
    // A decoder's failure names the file; running out of memory is told as
    // it is.
    auto decode = [&](ByteSpan bytes) {
        try {
            return format.decode(bytes, gate, false);
        } catch (const OutOfMemory&) {
            throw;
        } catch (const Failure& f) {
            throw Failure(f.Message() + Cp1251(" (файл ") + FullPath(path) + ")");
        }
    };
    // A file that its decoder refuses from its first bytes is refused from
    // them alone, with the decoder's own message, without being read whole.
    uint8_t head[kPictureHeadBytes];
    const WritableByteSpan headSpan{head, sizeof head};
    const ByteSpan first(head, reader.ReadAt(0, &headSpan, 1));
    if (!MayHoldPicture(extension, first)) decode(first);
    const FileBytes file = reader.ReadAll();
    return Picture(format.kind, decode(file));
}

Bitmap DecodeMetafilePicture(ByteSpan file, SizeGate gate) {
    const MetafileSize size = ReadMetafileSize(file, gate);
    Bitmap image = detail::NewScreenBitmap(size.width, size.height);
    try {
        PlayMetafile(file, image);
    } catch (const std::bad_alloc&) {
        FailBitmapMemory(size.width, size.height);
    } catch (const OutOfMemory& f) {
        if (f.Message() != kOutOfMemoryMessage) throw;
        FailBitmapMemory(size.width, size.height);  // the drawing's own memory, of this picture
    }
    return image;
}

std::optional<PictureKind> KindOfContent(ByteSpan head) {
    if (const Format* format = FormatOfContent(head)) return format->kind;
    return std::nullopt;
}

Picture DecodePhoto(ByteSpan file, SizeGate gate) {
    const Format* format = FormatOfContent(file);
    if (!format)
        throw Failure(Cp1251("Данные не являются изображением: их начало не похоже на BMP, JPEG, PNG, GIF, EMF или WMF"));
    return Picture(format->kind, format->decode(file, gate, true));
}

bool MayHoldPicture(const std::string& extension, ByteSpan head) {
    if (FormatOf(PictureKind::Gif).signature(head)) return true;
    const Format* format = FormatForExtension(extension);
    return !format || !format->signature || format->signature(head);
}

}  // namespace px
