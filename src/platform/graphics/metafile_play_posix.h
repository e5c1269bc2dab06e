// The two record walkers of the portable metafile player.
#pragma once

#include "graphics/bitmap.h"
#include "graphics/metafile_format.h"

namespace px {
namespace detail {

// Plays the records onto the whole of a 32-bit target.
void PlayEmf(ByteView file, const EmfHeader& h, Bitmap& target);
void PlayWmf(ByteView file, const PlaceableHeader& h, Bitmap& target);

}  // namespace detail
}  // namespace px
