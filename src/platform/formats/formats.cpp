#include "formats/formats.h"

#include <cctype>
#include <cstring>

#include "formats/bmp.h"
#include "formats/gif.h"
#include "formats/icon.h"
#include "formats/jpeg.h"
#include "formats/picture.h"
#include "formats/png.h"
#include "metafile/metafile_format.h"
#include "rtl/failure.h"
#include "rtl/text.h"

namespace px {

namespace {

template <size_t N>
bool Begins(ByteSpan head, const char (&signature)[N]) {
    return head.size >= N - 1 && std::memcmp(head.data, signature, N - 1) == 0;
}

const FormatExtension kBmpExtensions[] = {{"bmp", true}, {nullptr, false}};
const FormatExtension kJpegExtensions[] = {{"jpg", true}, {"jpeg", false}, {nullptr, false}};
const FormatExtension kPngExtensions[] = {{"png", true}, {nullptr, false}};
const FormatExtension kGifExtensions[] = {{"gif", true}, {nullptr, false}};
const FormatExtension kMetafileExtensions[] = {{"emf", true}, {"wmf", true}, {nullptr, false}};
const FormatExtension kIconExtensions[] = {{"ico", false}, {nullptr, false}};

const Format kFormats[] = {
    {PictureKind::Bitmap, kBmpExtensions, [](ByteSpan head) { return Begins(head, "BM"); },
     [](ByteSpan file, const SizeGate& gate, bool) { return DecodeBmp(file, gate); },
     [](const Bitmap& image, int) { return EncodeBmp(image); }},
    {PictureKind::Jpeg, kJpegExtensions, [](ByteSpan head) { return Begins(head, "\xFF\xD8"); },
     [](ByteSpan file, const SizeGate& gate, bool upright) { return DecodeJpeg(file, gate, upright); },
     [](const Bitmap& image, int quality) { return EncodeJpeg(image, JpegSettings{quality}); }},
    {PictureKind::Png, kPngExtensions, [](ByteSpan head) { return Begins(head, "\x89PNG\r\n\x1A\n"); },
     [](ByteSpan file, const SizeGate& gate, bool) { return DecodePng(file, gate); },
     [](const Bitmap& image, int level) { return EncodePng(image, PngSettings{level}); }},
    {PictureKind::Gif, kGifExtensions, [](ByteSpan head) { return Begins(head, "GIF"); },
     [](ByteSpan file, const SizeGate& gate, bool) { return DecodeGif(file, gate); }, nullptr},
    // An enhanced metafile's header record, or a placeable metafile's key.
    {PictureKind::Metafile, kMetafileExtensions,
     [](ByteSpan head) {
         return detail::LooksLikeEmf(head) || (head.size >= 4 && detail::U32(head.data) == detail::kPlaceableKey);
     },
     [](ByteSpan file, const SizeGate& gate, bool) { return DecodeMetafilePicture(file, gate); }, nullptr},
    {PictureKind::Icon, kIconExtensions, nullptr,
     [](ByteSpan file, const SizeGate& gate, bool) { return DecodeIcon(file, gate); }, nullptr},
};

bool SameLetters(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i])) return false;
    return i == a.size() && !b[i];
}

}  // namespace

const Format& FormatOf(PictureKind kind) {
    for (const Format& f : kFormats)
        if (f.kind == kind) return f;
    throw Failure(Cp1251("Внутренняя ошибка: неизвестный вид картинки"));
}

const Format* FormatForExtension(const std::string& extension) {
    const std::string letters = !extension.empty() && extension[0] == '.' ? extension.substr(1) : extension;
    for (const Format& f : kFormats)
        for (const FormatExtension* e = f.extensions; e->letters; ++e)
            if (SameLetters(letters, e->letters)) return &f;
    return nullptr;
}

const Format* FormatLoadedByName(const std::string& extension) {
    if (extension.empty() || extension[0] != '.') return nullptr;
    for (const Format& f : kFormats)
        for (const FormatExtension* e = f.extensions; e->letters; ++e)
            if (e->loadedByName && extension.compare(1, std::string::npos, e->letters) == 0) return &f;
    return nullptr;
}

std::string ExtensionsLoadedByName() {
    std::string list;
    for (const Format& f : kFormats)
        for (const FormatExtension* e = f.extensions; e->letters; ++e)
            if (e->loadedByName) list += (list.empty() ? "." : " .") + std::string(e->letters);
    return list;
}

const Format* FormatOfContent(ByteSpan head) {
    for (const Format& f : kFormats)
        if (f.signature && f.signature(head)) return &f;
    return nullptr;
}

}  // namespace px
