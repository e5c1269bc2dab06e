// The Base64 export of an image: its JPEG encoding as lines of Base64 text.
#pragma once

#include <string>

#include "graphics/bitmap.h"

namespace px {

// Appends to Text the Base64 lines of Image's JPEG encoding (the encoder's
// default settings): 72 characters (54 bytes) a line, the last line shorter,
// each followed by CR LF, then one more CR LF. An image with no pixels gives
// a single CR LF.
//
// The encoding passes through a temporary file in the temporary folder,
// named by a new GUID and ".b64", created new and readable by its owner only;
// it is removed before the call returns, also when it fails. A failure leaves
// Text as it was.
void ExportBase64(const Bitmap& Image, std::string& Text);

// Appends to text the file's own bytes as Base64 lines, laid out as
// ExportBase64's. Fails with the file service's messages for a name that is
// no regular file or cannot be read, and with "Файл <path> больше 64 МБ: в
// текст переводятся файлы до 64 МБ" above kMaxTextBytes (codec/uBase64.h);
// a failure leaves text as it was.
void FileToText(const std::string& path, std::string& text);

// Writes the bytes of Base64 text (DecodeBase64) to the file with
// OverwriteFile (system/files.h, the save's contract). Text
// that DecodeBase64 refuses writes nothing.
void TextToFile(const std::string& text, const std::string& path);

}  // namespace px
