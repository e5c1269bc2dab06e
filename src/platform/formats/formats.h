// The table of formats: a row for each kind of picture the component reads,
// with its file name extensions, the test of its signature, its decoder and,
// where there is one, its encoder. Whatever asks which format a name or a
// file's first bytes stand for looks it up here; adding a format is adding
// its row (and its files in formats/).
#pragma once

#include <cstdint>
#include <string>

#include "formats/codecs.h"
#include "formats/extensions.h"
#include "graphics/bitmap.h"

namespace px {

enum class PictureKind : uint8_t { Bitmap, Jpeg, Png, Gif, Metafile, Icon };

// A file name extension of a format: its letters, lower case and without the
// dot, and whether GetImage's loader takes a name that ends in it, spelt
// exactly so with its dot (the picture class takes every extension of the
// table in any case).
struct FormatExtension {
    const char* letters;
    bool loadedByName;
};

struct Format {
    PictureKind kind;
    // Ends with a row whose letters are null.
    const FormatExtension* extensions;
    // Whether the first bytes of a file (kPictureHeadBytes of them, or all of
    // a shorter one) begin with the format's signature; null for a format
    // that has none its decoder insists on (the icon).
    bool (*signature)(ByteSpan head);
    // The decoder; `upright` makes a JPEG upright by its EXIF orientation and
    // means nothing to the others.
    Bitmap (*decode)(ByteSpan file, const SizeGate& gate, bool upright);
    // The encoder, with the format's one setting (a JPEG's quality, a PNG's
    // deflate level; nothing to a BMP); null where the format is read only.
    Encoding (*encode)(const Bitmap& image, int setting);
};

// How many first bytes of a file a signature test looks at (fewer when the
// file is shorter).
constexpr size_t kPictureHeadBytes = 88;

// The row of a kind.
const Format& FormatOf(PictureKind kind);
// The format of an extension, with or without its dot, without regard to
// case, as the picture class takes it; null for an extension of none.
const Format* FormatForExtension(const std::string& extension);
// The format of an extension, with its dot, by exact comparison, as GetImage
// selects its loader; null for an extension the load does not take.
const Format* FormatLoadedByName(const std::string& extension);
// The first format, in the table's order, whose signature the bytes begin
// with; null when none.
const Format* FormatOfContent(ByteSpan head);

}  // namespace px
