// Saving the current image to a file as BMP, JPEG or PNG.
#pragma once

#include <cstdint>
#include <string>

#include "graphics/bitmap.h"

namespace px {

// SaveImage's format codes.
enum SaveFormat : uint8_t { kSaveBmp = 0, kSaveJpeg = 1, kSavePng = 2 };

// The JPEG quality of a quality parameter: 0 keeps the default 90, 1 to 100
// are themselves, above 100 acts as 100.
int JpegQualityFor(uint8_t quality);

// The deflate level of a quality parameter: 0 keeps the default 7, 1 to 9
// are themselves, 10 and more give quality / 10 rounded to the nearest whole
// number, halves to the even neighbour; levels above 9 (qualities of 95 and
// more) are level 9, the highest that deflate has.
int PngLevelFor(uint8_t quality);

// Writes the image in the format of the code to path with OverwriteFile
// (system/files.h, the save's contract). Fails,
// touching no file, for a code that names no format with "Недопустимый код
// формата: <code> (допустимы 0 - BMP, 1 - JPEG и 2 - PNG)"; with the
// encoder's message or the platform's "Cannot create file ..." message, the
// target then as it was.
void SaveImageFile(const Bitmap& image, const std::string& path, uint8_t format, uint8_t quality);

// The delete step after a file has been written to a target other than the
// source (the caller decides that before writing): removes the file at
// source when a file (not a folder) is there. Fails with
// "Не удалось удалить файл <source>" when the system refuses.
void DeleteSourceFile(const std::string& source);

}  // namespace px
