#include "image/clipboard_load.h"

#include <cstdint>
#include <vector>

#include "formats/bmp.h"
#include "formats/gif.h"
#include "formats/decoder_messages.h"
#include "formats/icon.h"
#include "metafile/metafile.h"
#include "graphics/pixel_rows.h"
#include "rtl/failure.h"
#include "system/clipboard.h"

namespace px {

namespace {

enum class ClipKind : uint8_t { None, Metafile, Bitmap, Gif, Icon };

ClipKind KindOf(uint32_t format) {
    if (format == kCfEnhMetafile || format == kCfMetafilePict) return ClipKind::Metafile;
    if (format == kCfBitmap) return ClipKind::Bitmap;
    if (format == Clipboard::GifFormat()) return ClipKind::Gif;
    if (format == Clipboard::IconFormat()) return ClipKind::Icon;
    return ClipKind::None;
}

Bitmap PlayedMetafile(const std::vector<uint8_t>& emf) {
    const MetafileSize size = ReadMetafileSize(emf);
    Bitmap image(size.width, size.height, ScreenPixelFormat());
    PlayMetafile(emf, image);
    return image;
}

}  // namespace

void ClipboardLoad(Bitmap& currentImage, std::string& sourcePath) {
    ClipKind kind = ClipKind::None;
    std::vector<uint8_t> bytes;
    Bitmap image;
    {
        const Clipboard clipboard;
        uint32_t format = 0;
        for (uint32_t f : clipboard.Formats()) {
            kind = KindOf(f);
            if (kind != ClipKind::None) {
                format = f;
                break;
            }
        }
        switch (kind) {
            case ClipKind::None: return;
            case ClipKind::Metafile:
                if (!clipboard.ReadMetafile(format, bytes)) throw Failure(Cp1251("Метафайл повреждён или это не EMF и не WMF"));
                break;
            case ClipKind::Bitmap:
                if (!clipboard.ReadBitmap(bytes)) throw Failure(detail::InvalidBitmapMessage());
                break;
            case ClipKind::Gif: case ClipKind::Icon:
                if (!clipboard.ReadBytes(format, bytes)) throw Failure(kind == ClipKind::Gif ? Cp1251("Картинка GIF в буфере обмена повреждена")
                                                                             : Cp1251("Значок повреждён или это не файл ICO"));
                break;
        }
    }  // the clipboard is closed before anything is decoded
    switch (kind) {
        case ClipKind::Metafile: image = PlayedMetafile(bytes); break;
        case ClipKind::Gif: image = DecodeGif(bytes); break;
        case ClipKind::Icon: image = DecodeIcon(bytes); break;
        // The picture's bitmap is drawn onto a new bitmap, which has the
        // screen's colour format whatever the clipboard's bitmap had.
        case ClipKind::Bitmap: image = detail::InScreenFormat(DecodeBmp(bytes)); break;
        default: break;
    }
    // A picture from the clipboard has no file of its own to be written back
    // as it came.
    image.Origin().rleFile.clear();
    currentImage.Swap(image);
    sourcePath.clear();
}

}  // namespace px
