// The two record walkers of the portable metafile player.
#pragma once

#include <string>

#include "graphics/bitmap.h"
#include "metafile/metafile_format.h"

namespace px {
namespace detail {

// 8-bit text of a font's character set (Cyrillic, Central European, Greek,
// Turkish, Baltic; Western otherwise) in UTF-16.
std::u16string DecodeAnsi(const uint8_t* s, size_t n, uint8_t charset);

// Plays the records onto the whole of a 32-bit target.
void PlayEmf(ByteSpan file, const EmfHeader& h, Bitmap& target);
void PlayWmf(ByteSpan file, const PlaceableHeader& h, Bitmap& target);

}  // namespace detail
}  // namespace px
