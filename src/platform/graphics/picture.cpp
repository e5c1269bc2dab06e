#include "graphics/picture.h"

#include <cctype>

#include "graphics/codec_support.h"
#include "graphics/icon.h"
#include "graphics/metafile.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/files.h"
#include "system/paths.h"

namespace px {

namespace {

struct Decoder {
    const char* extension;
    PictureKind kind;
};

const Decoder kDecoders[] = {
    {"bmp", PictureKind::Bitmap}, {"jpg", PictureKind::Jpeg},     {"jpeg", PictureKind::Jpeg},
    {"png", PictureKind::Png},    {"gif", PictureKind::Gif},      {"emf", PictureKind::Metafile},
    {"wmf", PictureKind::Metafile}, {"ico", PictureKind::Icon},
};

bool SameLetters(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i])) return false;
    return i == a.size() && !b[i];
}

PictureKind KindOf(const std::string& extension) {
    const std::string name = !extension.empty() && extension[0] == '.' ? extension.substr(1) : extension;
    for (const Decoder& d : kDecoders)
        if (SameLetters(name, d.extension)) return d.kind;
    throw Failure("Unknown picture file extension (." + name + ")");
}

Bitmap Decode(PictureKind kind, ByteView file, SizeGate gate) {
    switch (kind) {
    case PictureKind::Bitmap:
        return DecodeBmp(file, gate);
    case PictureKind::Jpeg:
        return DecodeJpeg(file, gate);
    case PictureKind::Png:
        return DecodePng(file, gate);
    case PictureKind::Gif:
        return DecodeGif(file, gate);
    case PictureKind::Metafile:
        return DecodeMetafilePicture(file, gate);
    case PictureKind::Icon:
        return DecodeIcon(file, gate);
    }
    throw Failure(Cp1251("Внутренняя ошибка: неизвестный вид картинки"));
}

}  // namespace

Picture DecodePicture(ByteView file, const std::string& extension, SizeGate gate) {
    const PictureKind kind = KindOf(extension);
    return Picture(kind, Decode(kind, file, gate));
}

// A decoder's message says what is wrong with the data; the file it was read
// from is named after it. Memory that ran out passes as it is.
Picture LoadPicture(const std::string& path, SizeGate gate) {
    const PictureKind kind = KindOf(FileExtension(path));
    const PixelBuffer file = ReadWholeFile(path);
    try {
        return Picture(kind, Decode(kind, file, gate));
    } catch (const OutOfMemory&) {
        throw;
    } catch (const Failure& f) {
        throw Failure(f.Message() + Cp1251(" (файл ") + FullPath(path) + ")");
    }
}

Bitmap DecodeMetafilePicture(ByteView file, SizeGate gate) {
    const MetafileSize size = ReadMetafileSize(file);
    gate(size.width, size.height);
    Bitmap image = detail::NewScreenBitmap(size.width, size.height);
    PlayMetafile(file, image);
    return image;
}

}  // namespace px
