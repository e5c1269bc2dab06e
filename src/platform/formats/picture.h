// The picture class: a decoded picture file of any kind the component reads,
// its decoder chosen by the file's extension.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "formats/formats.h"
#include "graphics/bitmap.h"

namespace px {

class Picture {
public:
    Picture(PictureKind kind, Bitmap image) : kind_(kind), image_(std::move(image)) {}

    PictureKind Kind() const { return kind_; }
    int32_t Width() const { return image_.Width(); }
    int32_t Height() const { return image_.Height(); }
    const Bitmap& Image() const { return image_; }
    // Hands the decoded bitmap over; the picture is empty afterwards.
    Bitmap TakeImage() { return std::move(image_); }

private:
    PictureKind kind_;
    Bitmap image_;
};

// Decodes a picture by its extension as FileExtension gives it, looked up in
// the table of formats (formats/formats.h) without the dot and without
// regard to case. An extension of no format fails with "Unknown picture file extension (.<ext>)". The gate
// sees the picture's size before its pixels are decoded.
Picture DecodePicture(ByteSpan file, const std::string& extension, SizeGate gate = {});

// Reads the file and decodes it by its name's extension; the extension is
// checked before the file is read.
Picture LoadPicture(const std::string& path, SizeGate gate = {});

// The kind of picture that a file's first bytes (kPictureHeadBytes of them,
// or all of a shorter file) show by their format's signature. Nothing for
// bytes of no signature.
std::optional<PictureKind> KindOfContent(ByteSpan head);

// A photo: a picture decoded by the kind its content shows, whatever its
// name, with a JPEG's EXIF orientation applied (DecodeJpeg's `upright`).
// Fails with "Данные не являются изображением: их начало не похоже на BMP,
// JPEG, PNG, GIF, EMF или WMF" when the content shows no kind, else with the
// decoder's message.
Picture DecodePhoto(ByteSpan file, SizeGate gate = {});

// A metafile played onto a white bitmap of its natural size, in the screen's
// colour format; the gate sees the natural size before the bitmap is made.
// Memory that runs out while it plays fails as the bitmap's would.
Bitmap DecodeMetafilePicture(ByteSpan file, SizeGate gate = {});

// Whether a file that begins with these bytes (kPictureHeadBytes of them)
// may be read by the decoder of its extension or by the GIF decoder, a
// load's fallback: false only when the bytes show that both refuse it (each
// refuses a file that does not begin with its signature), so that such a
// file need not be read whole. True for an extension of no decoder, and of a
// format without a signature.
bool MayHoldPicture(const std::string& extension, ByteSpan head);

}  // namespace px
