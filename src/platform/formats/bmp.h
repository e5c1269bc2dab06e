// BMP files: our own reader (bmp_read.cpp, over the DIB reader of dib.h) and
// writer (bmp_write.cpp); their structs and constants are bmp_format.h.
#pragma once

#include <optional>

#include "formats/codecs.h"
#include "graphics/bitmap.h"

namespace px {

// BMP, our own reader and writer. The decoded bitmap keeps the file's pixel
// format, palette, masks, header form, and (run-length files) the file bytes.
Bitmap DecodeBmp(ByteSpan file, SizeGate gate = {});
// The same straight from an open file, for a large uncompressed picture whose
// headers and colour table lie in the file's first 64 KB: its rows are read
// into the bitmap's rows, with no copy of the whole file in memory. Gives
// what DecodeBmp gives for the file's contents, or nothing (and asks the gate
// nothing, or only what DecodeBmp would) when the file is another or would be
// refused: small, compressed, not a valid BMP, or shorter meanwhile than it
// was. Read failures are the reader's.
std::optional<Bitmap> DecodeBmpFile(FileReader& file, SizeGate gate = {});
// The file's headers, then each row of the bitmap itself (bottom-up) with
// its padding; an unchanged run-length picture's file as it was read. A
// bitmap without pixels gives no bytes.
Encoding EncodeBmp(const Bitmap& image);

}  // namespace px
