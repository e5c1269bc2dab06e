// Every cap the decoders put on what a file may make them allocate or do,
// beyond the picture itself, with the reason for its value. The picture's
// own bounds are the bitmap's (kMaxBitmapSide, kMaxBitmapBytes in
// graphics/bitmap.h); a load's 4000 pixels a side is the component's
// (kMaxLoadSide in image/load.h), and LoadPhoto's 200 megapixels too
// (kMaxPhotoPixels there); a whole file read into memory is capped by the
// file service (kMaxWholeFileBytes in system/files.h), and a file carried
// through Base64 text by the codec (kMaxTextBytes in codec/uBase64.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

// ---- PNG ----
// deflate cannot expand its input more than about 1032 times: a header that
// claims more pixels than its compressed data can hold is refused.
constexpr uint64_t kMaxDeflateRatio = 1032;
// What libpng may allocate for one chunk, decompressed text and profiles
// included; the chunks the decoder reads (PLTE, tRNS) need a few hundred
// bytes.
constexpr size_t kMaxPngChunkBytes = size_t(1) << 20;

// The file data libpng may still read once every row is complete: enough
// for the end of the zlib stream, its checksum and the chunk's CRC, which
// follow the last row in every sound file. Past it the decoder stops with
// the rows it has, whatever the stream goes on to inflate (4 MB of it can
// inflate to 4 GiB that no row uses: 7.7 s of work before this bound).
constexpr size_t kMaxPngBytesAfterRows = 4096;

// ---- GIF ----
// An LZW code of 12 bits yields at most 4096 pixels: 2731 pixels a byte.
constexpr uint64_t kMaxGifPixelsPerByte = 2731;

// ---- JPEG ----
// Working memory libjpeg may take beyond the picture itself, before the
// picture's size is known: enough for the header and its tables. Once the
// size is known the ceiling grows with it (jpeg.cpp, WorkingMemoryFor).
constexpr long kJpegHeaderWorkingMemory = 4L << 20;
// Scans a JPEG may hold. Each scan is a pass over the whole of at least one
// component, whatever few bytes it takes (an end-of-band run covers a whole
// component in a handful), so a file of thousands of scans holds the decoder
// for seconds: 2,000 repeated refinement scans of a 4000 x 4000 grey picture
// (170 KB) took 10 s. Real encoders write 1 (sequential) to about 10
// (libjpeg's progressive script), and the most in the shared corpus is 11;
// a scan past this bound is refused before it is decoded (at the bound that
// picture costs 0.5 s).
constexpr int kMaxJpegScans = 100;

// ---- Metafiles ----
// Largest natural size a bitmap is made for: 32768 on a side and 1 GiB of
// 32-bit pixels, refused before anything is allocated.
constexpr int32_t kMaxMetafileSide = 32768;
constexpr uint64_t kMaxMetafileBytes = uint64_t(1) << 30;
// Largest bitmap a record may carry: as many pixels as the largest picture
// a load accepts (4000 x 4000), some 80 MB while it is drawn.
constexpr int64_t kMaxDibPixels = int64_t(1) << 24;
// A run-length bitmap gives at most 255 pixels for every 2 bytes of its data
// when it spells its rows out; one that claims far more pixels than its data
// could give is refused before its pixels are allocated.
constexpr int64_t kMaxRlePixelsPerByte = 256;
// The work a metafile may ask for (metafile/metafile_work.h), set from the
// shared corpus and the fuzz inputs: each bound is more than ten times the
// most any of their files asks for (in brackets), and far below what makes a
// player take seconds or gigabytes. A covering is the picture's whole area
// drawn once; the portable player fills about 3 * 10^9 pixels a second, so
// 400 coverings of the largest picture a load makes (4000 x 4000) take it
// about 2 s, and the system's player under wine under 1 s. 20,000
// full-picture rectangles (20,000 coverings) took 6 s at 1000 x 1000 on the
// first and 40 s at 4000 x 4000 on the second. An embedded bitmap counts its
// own pixels too, a covering for every 2^24 (kMaxDibPixels) of them or every
// picture's area, whichever is more.
struct MetafileBudget {
    uint64_t records;
    uint64_t points;
    double coverings;
    uint64_t clipRects;
    double edgeRows;
};
constexpr MetafileBudget kMetafileBudget = {
    250000,    // records (23,877)
    1000000,   // points and characters (80,765)
    400,       // coverings (38)
    10000,     // clip operations and the rectangles of clip regions (336)
    300000,    // rows crossed by the edges of one filled figure (26,398): a polygon
               // of 20,000 points at random over 1000 x 1000 crosses 6.7 million,
               // and took the system's player under wine 107 s
};
// Coordinates a record may give, in logical units: a picture is at most
// 32768 pixels a side, so nothing drawn needs more than 2^20 (32 times that;
// no file of the shared corpus comes near). The system's player takes
// seconds over coordinates near 2^31, and under wine faulted on a pie of
// 2^21 inside an open path; the portable one bounds device coordinates at
// 2^21 (cairo's range).
constexpr int32_t kMaxMetafileCoordinate = 1 << 20;
// A pen's width in logical units: the system's player under wine faulted or
// took minutes over a pen of 2^20 to 2^22 units; 2^16 units draw as fast as
// a thin pen, and cover any picture already at a scale of 1.
constexpr uint32_t kMaxMetafilePenWidth = 1 << 16;
constexpr int32_t BoundedCoordinate(int32_t v) {
    return v < -kMaxMetafileCoordinate ? -kMaxMetafileCoordinate : v > kMaxMetafileCoordinate ? kMaxMetafileCoordinate : v;
}
// The bound of the portable player's save stack: deeper saves are ignored,
// as their restores.
constexpr size_t kMaxSavedStates = 256;

}  // namespace px
