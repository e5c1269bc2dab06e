// A metafile written anew from the records our reader checked, for a player
// that trusts what it is given (the system's): every record's counts and
// offsets checked against it, every embedded bitmap decoded and written back
// plain (a 40-byte header, BI_RGB, bottom-up rows, its exact colour count and
// size), coordinates, origins, extents and pen widths held within
// kMaxMetafileCoordinate, records unknown to us or that draw nothing here
// left out. A sound file draws the same; an unsound one never reaches the
// player as it came.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "metafile/metafile_format.h"

namespace px {
namespace detail {

// A bitmap's information (header and colour table) and rows, written plain.
struct PlainDib {
    std::vector<uint8_t> info;
    std::vector<uint8_t> bits;
};
// Rewrites the bitmap of `info` (header, masks, colour table; infoBytes of
// them there) and `bits`: usage 1 means a table of 16-bit palette indices,
// any other value colours. `scans` bounds the rows the bits hold (the rest of
// the picture not given, as a partial SETDIBITSTODEVICE has it). False for a
// bitmap we cannot read whole: an unknown header, compression or depth, bits
// short of its rows, a run-length stream with rows not given.
bool RewriteDib(const uint8_t* info, size_t infoBytes, const uint8_t* bits, size_t bitsBytes, uint32_t usage,
                uint64_t scans, PlainDib& out);

// The metafiles rebuilt: an enhanced metafile (its header record, the
// records kept, an end record), and a Windows metafile without its placeable
// header (the metafile header, the records kept, an end record).
std::vector<uint8_t> RebuildEmf(ByteSpan file, const EmfHeader& h);
std::vector<uint8_t> RebuildWmf(ByteSpan file, const PlaceableHeader& h);

}  // namespace detail
}  // namespace px
