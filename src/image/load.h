// Loading a picture file as the image object's new current image.
#pragma once

#include <cstdint>
#include <string>

#include "graphics/bitmap.h"
#include "graphics/codecs.h"

namespace px {

// Pictures above this many pixels in width or height are refused.
constexpr int32_t kMaxLoadSide = 4000;

// The loader that a file name's extension (with its dot, as FileExtension
// gives it) selects, by exact comparison: ".bmp", ".jpg", ".png" the picture
// loader, ".gif" the GIF loader, ".emf", ".wmf" the metafile loader.
enum class Loader : uint8_t { None, Picture, Gif, Metafile };
Loader LoaderFor(const std::string& extension);

// Loads the file as GetImage does and returns the new image; nothing else
// changes, also when it fails. Fails with
//   "Неизвестное расширение файла (<extension>)" for an extension of no loader;
//   "Файл <path> слишком большого размера. Открытие в Pixolantra невозможно!"
//     for a picture above 4000 pixels a side, found from its header before
//     any pixel is decoded;
//   "Не удалось получить изображение (неизвестный формат данных файла)" when
//     the loader and the fallback loader both fail, a missing or unreadable
//     file included;
//   "Метафайл требует слишком много работы: <what>" for a metafile past its
//     work budget (graphics/decoder_limits.h), no further decoder tried;
//   "Недостаточно памяти для изображения <w>x<h>" (or "Out of memory" where
//     no size is known) when memory runs out in any step: no further
//     decoder is tried then.
Bitmap LoadImageFile(const std::string& path);

// The fallback loader's GIF step, after the loader for the extension failed:
// the GIF decoder on the file's bytes whatever the extension, without the
// size check. (The fallback's first step, the picture class by the
// extension, is the decoder that has just failed on the same bytes.) Fails
// with the memory messages or the unknown-format message.
Bitmap LoadGifFallback(ByteView file);

}  // namespace px
