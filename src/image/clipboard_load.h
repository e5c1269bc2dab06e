// Loading the current image from the clipboard.
#pragma once

#include <string>

#include "graphics/bitmap.h"

namespace px {

// Reads the first format, in the clipboard's own order, that the picture
// class reads (CF_ENHMETAFILE and CF_METAFILEPICT as a metafile, CF_BITMAP,
// "GIF Image", the icon format) and makes it the current image:
//   a metafile  played onto a white bitmap of its natural size;
//   a bitmap    its pixels copied exactly, at any size, into the screen's
//               colour format (whatever format the clipboard's bitmap has);
//   a GIF       its first frame at its own size, transparent parts white;
//   an icon     drawn over white at its own size.
// No size limit applies. The new image replaces currentImage only once it
// is complete, and then sourcePath is cleared: the image came from no file,
// so a later save that deletes its source file deletes nothing. A clipboard
// with nothing readable changes nothing. Fails with "Cannot open clipboard"
// when another program holds the clipboard, or with the decoder's message;
// a failure leaves both arguments as they were.
void ClipboardLoad(Bitmap& currentImage, std::string& sourcePath);

}  // namespace px
