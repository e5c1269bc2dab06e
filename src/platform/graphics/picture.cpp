#include "graphics/picture.h"

#include <cctype>
#include <cstring>
#include <new>

#include "graphics/codec_support.h"
#include "graphics/icon.h"
#include "graphics/metafile.h"
#include "graphics/metafile_format.h"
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

bool Begins(ByteView head, const char* signature, size_t n) {
    return head.size >= n && std::memcmp(head.data, signature, n) == 0;
}

bool IsMetafileHead(ByteView head) {
    return detail::LooksLikeEmf(head) || (head.size >= 4 && detail::U32(head.data) == detail::kPlaceableKey);
}

Bitmap Decode(PictureKind kind, ByteView file, SizeGate gate, bool upright = false) {
    switch (kind) {
    case PictureKind::Bitmap:
        return DecodeBmp(file, gate);
    case PictureKind::Jpeg:
        return DecodeJpeg(file, gate, upright);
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
    const std::string extension = FileExtension(path);
    const PictureKind kind = KindOf(extension);
    FileReader reader(path);
    // A decoder's failure names the file; running out of memory is told as
    // it is.
    auto decode = [&](ByteView bytes) {
        try {
            return Decode(kind, bytes, gate);
        } catch (const OutOfMemory&) {
            throw;
        } catch (const Failure& f) {
            throw Failure(f.Message() + Cp1251(" (файл ") + FullPath(path) + ")");
        }
    };
    // A file that its decoder refuses from its first bytes is refused from
    // them alone, with the decoder's own message, without being read whole.
    uint8_t head[kPictureHeadBytes];
    const FileSpan headSpan{head, sizeof head};
    const ByteView first(head, reader.ReadAt(0, &headSpan, 1));
    if (!MayHoldPicture(extension, first)) decode(first);
    const PixelBuffer file = reader.ReadAll();
    return Picture(kind, decode(file));
}

Bitmap DecodeMetafilePicture(ByteView file, SizeGate gate) {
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

std::optional<PictureKind> KindOfContent(ByteView head) {
    if (Begins(head, "BM", 2)) return PictureKind::Bitmap;
    if (Begins(head, "\xFF\xD8", 2)) return PictureKind::Jpeg;
    if (Begins(head, "\x89PNG\r\n\x1A\n", 8)) return PictureKind::Png;
    if (Begins(head, "GIF", 3)) return PictureKind::Gif;
    if (IsMetafileHead(head)) return PictureKind::Metafile;
    return std::nullopt;
}

Picture DecodePhoto(ByteView file, SizeGate gate) {
    const std::optional<PictureKind> kind = KindOfContent(file);
    if (!kind)
        throw Failure(Cp1251("Данные не являются изображением: их начало не похоже на BMP, JPEG, PNG, GIF, EMF или WMF"));
    return Picture(*kind, Decode(*kind, file, gate, true));
}

bool MayHoldPicture(const std::string& extension, ByteView head) {
    auto begins = [&](const char* signature, size_t n) { return Begins(head, signature, n); };
    if (begins("GIF", 3)) return true;
    const std::string name = !extension.empty() && extension[0] == '.' ? extension.substr(1) : extension;
    for (const Decoder& d : kDecoders) {
        if (!SameLetters(name, d.extension)) continue;
        switch (d.kind) {
        case PictureKind::Bitmap: return begins("BM", 2);
        case PictureKind::Jpeg: return begins("\xFF\xD8", 2);
        case PictureKind::Png: return begins("\x89PNG\r\n\x1A\n", 8);
        case PictureKind::Gif: return false;
        case PictureKind::Metafile:
            return IsMetafileHead(head);
        case PictureKind::Icon: return true;
        }
    }
    return true;
}

}  // namespace px
