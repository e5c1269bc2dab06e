// Loading a picture file as the image object's new current image.
#pragma once

#include <cstdint>
#include <string>

#include "graphics/bitmap.h"
#include "formats/codecs.h"

namespace px {

// Pictures above this many pixels in width or height are refused.
constexpr int32_t kMaxLoadSide = 4000;

// Loads the file as GetImage does and returns the new image; nothing else
// changes, also when it fails. The loader is the one the file name's
// extension (with its dot, as FileExtension gives it) selects by exact
// comparison (FormatLoadedByName in formats/formats.h: the picture loader,
// the GIF loader or the metafile loader); when it fails, the fallback loader
// tries the picture class by the extension, then the GIF decoder. Fails with
//   "Неизвестное расширение файла (<extension>)" for an extension of no loader;
//   "Файл <path> слишком большого размера. Открытие в Pixolantra невозможно!"
//     for a picture above 4000 pixels a side, found from its header before
//     any pixel is decoded;
//   "Не удалось получить изображение (неизвестный формат данных файла)" when
//     the loader and the fallback loader both fail, a missing or unreadable
//     file included;
//   "Метафайл требует слишком много работы: <what>" for a metafile past its
//     work budget (formats/decoder_limits.h), no further decoder tried;
//   "Недостаточно памяти для изображения <w>x<h>" (or "Out of memory" where
//     no size is known) when memory runs out in any step, and the decoder's
//     own message for a file that asks for far more work than its picture
//     needs (WorkRefused): no further decoder is tried then.
Bitmap LoadImageFile(const std::string& path);

// The fallback loader's GIF step, after the loader for the extension failed:
// the GIF decoder on the file's bytes whatever the extension, without the
// size check. (The fallback's first step, the picture class by the
// extension, is the decoder that has just failed on the same bytes.) Fails
// with the memory messages or the unknown-format message.
Bitmap LoadGifFallback(ByteSpan file);

// The largest picture LoadPhoto and LoadBinaryData make: 200 million
// pixels (a 24-bit JPEG of that size is 600 MB of pixels, about a third of
// what a 32-bit process can address). Below it, the memory the process can
// still find decides.
constexpr uint64_t kMaxPhotoPixels = 200'000'000;

// Loads a photo as a viewer shows it (LoadPhoto): the file's content
// decides its format, whatever its name; a JPEG is made upright by its EXIF
// orientation; no limit a side, only kMaxPhotoPixels. Nothing else changes,
// also when it fails. Fails with
//   the file service's messages for a name that is no regular file or
//     cannot be read;
//   "Изображение в файле <path> размером <w>x<h> больше предела в 200
//     мегапикселей" beyond the cap, found from the header;
//   the decoder's message with " (файл <full path>)", DecodePhoto's for
//     content of no picture among them;
//   the memory messages when the picture cannot be held.
Bitmap LoadPhotoFile(const std::string& path);

// The same from a picture file's bytes (LoadBinaryData), its messages
// without a file: "Изображение из текста Base64 размером <w>x<h> больше
// предела в 200 мегапикселей", the decoder's message as it is.
Bitmap LoadPhotoBytes(ByteSpan file);

}  // namespace px
