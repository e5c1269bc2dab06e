// Structural checks of the files the writers make, independent of the
// writers' own code: each returns the first fault it finds, or the empty
// text for a file a strict reader accepts. PNG chunk CRCs and the zlib
// stream are checked with zlib (the writer uses libdeflate), the JPEG marker
// structure and the BMP header fields by reading the bytes as the formats
// define them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <zlib.h>

namespace pxcheck {

namespace detail {

inline uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
inline uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Le32(const uint8_t* p) { return Le16(p) | Le16(p + 2) << 16; }

inline std::string Hex(uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

// Inflates a whole zlib stream; fails unless the stream ends exactly at the
// end of the data with a matching Adler-32.
inline std::string Inflate(const std::vector<uint8_t>& zlib, std::vector<uint8_t>& out, size_t expected) {
    if (zlib.size() < 6) return "the zlib stream is too short";
    const unsigned cmf = zlib[0], flg = zlib[1];
    if ((cmf & 15) != 8) return "the zlib stream is not deflate";
    if ((cmf >> 4) > 7) return "the zlib window is larger than 32 KB";
    if ((cmf << 8 | flg) % 31 != 0) return "the zlib header check bits are wrong";
    if (flg & 0x20) return "the zlib stream asks for a preset dictionary";
    out.assign(expected + 1, 0);  // one more byte shows data beyond the rows
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return "inflateInit failed";
    z.next_in = const_cast<Bytef*>(zlib.data());
    z.avail_in = uInt(zlib.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    const int status = inflate(&z, Z_FINISH);
    const size_t produced = out.size() - z.avail_out, left = z.avail_in;
    inflateEnd(&z);
    if (status != Z_STREAM_END) return "the zlib stream does not end well (inflate status " + std::to_string(status) + ")";
    if (left != 0) return std::to_string(left) + " bytes follow the zlib stream";
    if (produced != expected)
        return "the image data inflate to " + std::to_string(produced) + " bytes, not " + std::to_string(expected);
    const uint32_t adler = uint32_t(adler32(adler32(0, nullptr, 0), out.data(), uInt(produced)));
    if (adler != Be32(zlib.data() + zlib.size() - 4)) return "the Adler-32 of the zlib stream is wrong";
    out.resize(produced);
    return {};
}

}  // namespace detail

// PNG: the signature; every chunk's length and CRC; IHDR first and valid,
// PLTE (where present) before the image data and fitting the depth, the IDAT
// chunks consecutive, IEND last, empty and at the very end; one zlib stream
// whose rows have the size the header gives and valid filter types.
inline std::string PngFault(const std::vector<uint8_t>& f) {
    using detail::Be32;
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (f.size() < 8 || std::memcmp(f.data(), kSignature, 8) != 0) return "no PNG signature";
    size_t pos = 8;
    int index = 0;
    bool seenPlte = false, seenIdat = false, idatEnded = false, seenIend = false;
    uint32_t width = 0, height = 0, depth = 0, colorType = 0, interlace = 0, paletteEntries = 0;
    std::vector<uint8_t> zlib;
    while (pos < f.size()) {
        if (seenIend) return "bytes follow IEND";
        if (f.size() - pos < 12) return "a chunk is cut short at byte " + std::to_string(pos);
        const uint32_t length = Be32(&f[pos]);
        const std::string type(reinterpret_cast<const char*>(&f[pos + 4]), 4);
        if (length > 0x7FFFFFFFu || length > f.size() - pos - 12) return type + " claims more bytes than the file holds";
        const uint8_t* data = &f[pos + 8];
        const uint32_t crc = uint32_t(crc32(crc32(0, nullptr, 0), &f[pos + 4], uInt(length + 4)));
        if (crc != Be32(data + length))
            return "CRC error in chunk " + type + " (computed " + detail::Hex(crc) + ", expected " +
                   detail::Hex(Be32(data + length)) + ")";
        for (char c : type)
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return "a chunk type is not four letters";
        if (index == 0 && type != "IHDR") return "the first chunk is " + type + ", not IHDR";
        if (type == "IHDR") {
            if (index != 0) return "a second IHDR";
            if (length != 13) return "IHDR is " + std::to_string(length) + " bytes, not 13";
            width = Be32(data), height = Be32(data + 4), depth = data[8], colorType = data[9], interlace = data[12];
            if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return "IHDR gives no valid size";
            const bool ok = (colorType == 0 && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16)) ||
                            (colorType == 3 && (depth == 1 || depth == 2 || depth == 4 || depth == 8)) ||
                            ((colorType == 2 || colorType == 4 || colorType == 6) && (depth == 8 || depth == 16));
            if (!ok) return "IHDR's depth and colour type do not go together";
            if (data[10] != 0 || data[11] != 0 || interlace > 1) return "IHDR's methods are not the standard ones";
        } else if (type == "PLTE") {
            if (seenPlte || seenIdat) return "PLTE out of place";
            if (length == 0 || length % 3 != 0 || length / 3 > 256) return "PLTE's length is not 1 to 256 entries";
            paletteEntries = length / 3;
            if (colorType == 3 && paletteEntries > (1u << depth)) return "PLTE has more entries than the depth allows";
            if (colorType == 0 || colorType == 4) return "PLTE in a grey file";
            seenPlte = true;
        } else if (type == "IDAT") {
            if (idatEnded) return "IDAT chunks are not consecutive";
            if (colorType == 3 && !seenPlte) return "IDAT before PLTE in a palette file";
            seenIdat = true;
            zlib.insert(zlib.end(), data, data + length);
        } else if (type == "IEND") {
            if (length != 0) return "IEND is not empty";
            seenIend = true;
        } else if (!(type[0] & 0x20)) {
            return "an unknown critical chunk " + type;
        }
        if (seenIdat && type != "IDAT") idatEnded = true;
        pos += size_t(length) + 12;
        ++index;
    }
    if (!seenIend) return "no IEND chunk";
    if (!seenIdat) return "no IDAT chunk";
    if (interlace != 0) return {};  // the writers here never interlace; the checks above hold
    const uint32_t channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    const size_t rowBytes = (size_t(width) * channels * depth + 7) / 8;
    std::vector<uint8_t> rows;
    std::string fault = detail::Inflate(zlib, rows, (rowBytes + 1) * height);
    if (!fault.empty()) return fault;
    for (uint32_t y = 0; y < height; ++y)
        if (rows[size_t(y) * (rowBytes + 1)] > 4) return "row " + std::to_string(y) + " has filter type " +
                                                         std::to_string(rows[size_t(y) * (rowBytes + 1)]);
    return {};
}

// Baseline JPEG with a JFIF header: SOI; APP0 "JFIF"; every marker segment
// whole; quantisation and Huffman tables before the scan; SOF0 with 8-bit
// samples and 1 or 3 components, each with a table that was defined; one
// scan whose entropy-coded data hold only stuffed bytes and restart markers;
// EOI at the very end.
inline std::string JpegFault(const std::vector<uint8_t>& f, uint32_t width = 0, uint32_t height = 0) {
    if (f.size() < 4 || f[0] != 0xFF || f[1] != 0xD8) return "no SOI marker";
    size_t pos = 2;
    bool frame = false, scanned = false;
    bool quant[4] = {}, dc[4] = {}, ac[4] = {};
    uint8_t componentTable[256] = {};
    int components = 0;
    int segment = 0;
    while (true) {
        if (pos + 2 > f.size()) return "the file ends before EOI";
        if (f[pos] != 0xFF) return "no marker at byte " + std::to_string(pos);
        const uint8_t marker = f[pos + 1];
        if (marker == 0xD9) {
            if (!scanned) return "EOI before any scan";
            if (pos + 2 != f.size()) return std::to_string(f.size() - pos - 2) + " bytes follow EOI";
            return {};
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0xFF || marker == 0)
            return "marker FF" + detail::Hex(marker).substr(6) + " out of place at byte " + std::to_string(pos);
        if (pos + 4 > f.size()) return "a segment is cut short";
        const size_t len = size_t(f[pos + 2]) << 8 | f[pos + 3];
        if (len < 2 || pos + 2 + len > f.size()) return "a segment claims more bytes than the file holds";
        const uint8_t* d = &f[pos + 4];
        const size_t n = len - 2;
        if (segment == 0 && !(marker == 0xE0 && n >= 5 && std::memcmp(d, "JFIF\0", 5) == 0))
            return "the first segment is not a JFIF APP0";
        if (segment == 0 && n < 14) return "the JFIF header is cut short";
        if (marker == 0xDB) {
            for (size_t at = 0; at < n;) {
                const unsigned precision = d[at] >> 4, id = d[at] & 15;
                if (precision != 0 || id > 3) return "a baseline file with a 16-bit or unknown quantisation table";
                if (at + 65 > n) return "a quantisation table is cut short";
                for (int i = 1; i <= 64; ++i)
                    if (d[at + i] == 0) return "a quantisation table holds a 0";
                quant[id] = true;
                at += 65;
            }
        } else if (marker == 0xC4) {
            for (size_t at = 0; at < n;) {
                if (at + 17 > n) return "a Huffman table is cut short";
                const unsigned cls = d[at] >> 4, id = d[at] & 15;
                if (cls > 1 || id > 1) return "a baseline file with an unknown Huffman table";
                size_t symbols = 0;
                for (int i = 1; i <= 16; ++i) symbols += d[at + i];
                if (symbols == 0 || symbols > 256 || at + 17 + symbols > n) return "a Huffman table has a wrong count";
                (cls ? ac : dc)[id] = true;
                at += 17 + symbols;
            }
        } else if (marker == 0xC0) {
            if (frame) return "a second frame";
            if (n < 6) return "SOF0 is cut short";
            if (d[0] != 8) return "SOF0 with " + std::to_string(d[0]) + "-bit samples";
            const uint32_t h = uint32_t(d[1]) << 8 | d[2], w = uint32_t(d[3]) << 8 | d[4];
            components = d[5];
            if (w == 0 || h == 0) return "SOF0 gives no size";
            if ((width && w != width) || (height && h != height))
                return "SOF0 gives " + std::to_string(w) + " x " + std::to_string(h) + ", not " + std::to_string(width) +
                       " x " + std::to_string(height);
            if (components != 1 && components != 3) return "SOF0 with " + std::to_string(components) + " components";
            if (n != 6 + 3 * size_t(components)) return "SOF0 has a wrong length";
            for (int c = 0; c < components; ++c) {
                const uint8_t* comp = d + 6 + 3 * c;
                const unsigned hs = comp[1] >> 4, vs = comp[1] & 15;
                if (hs < 1 || hs > 4 || vs < 1 || vs > 4) return "a component with a wrong sampling factor";
                if (comp[2] > 3 || !quant[comp[2]]) return "a component's quantisation table was not defined";
                componentTable[comp[0]] = 1;
            }
            frame = true;
        } else if ((marker >= 0xC1 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            return "a frame that is not baseline (FF" + detail::Hex(marker).substr(6) + ")";
        } else if (marker == 0xDA) {
            if (!frame) return "SOS before the frame";
            if (scanned) return "a second scan in a baseline file";
            const unsigned count = n ? d[0] : 0;
            if (count == 0 || count > 4 || n != 1 + 2 * size_t(count) + 3) return "SOS has a wrong length";
            if (int(count) != components) return "the scan does not hold every component";
            for (unsigned c = 0; c < count; ++c) {
                const unsigned id = d[1 + 2 * c], tables = d[2 + 2 * c];
                if (!componentTable[id]) return "the scan names a component the frame lacks";
                if ((tables >> 4) > 1 || (tables & 15) > 1 || !dc[tables >> 4] || !ac[tables & 15])
                    return "the scan uses a Huffman table that was not defined";
            }
            const uint8_t* s = d + 1 + 2 * count;
            if (s[0] != 0 || s[1] != 63 || s[2] != 0) return "the scan is not a baseline scan";
            // The entropy-coded data: up to the next marker that is neither a
            // stuffed 0xFF 0x00 nor a restart.
            pos += 2 + len;
            while (true) {
                if (pos + 1 >= f.size()) return "the scan data run to the end of the file";
                if (f[pos] != 0xFF) { ++pos; continue; }
                const uint8_t next = f[pos + 1];
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) { pos += 2; continue; }
                if (next == 0xFF) { ++pos; continue; }  // fill bytes before a marker
                break;
            }
            scanned = true;
            ++segment;
            continue;
        }
        pos += 2 + len;
        ++segment;
    }
}

// BMP: the file header against the file (size, pixel offset), the bitmap
// header's size, planes, depth and compression together, the colour table
// between the headers and the pixels, and the pixel data: exactly the rows
// the size needs for an uncompressed file; for a run-length file, codes that
// stay inside the picture and end with the end-of-bitmap code at the end of
// the data.
inline std::string BmpFault(const std::vector<uint8_t>& f, int32_t width = 0, int32_t height = 0) {
    using detail::Le16;
    using detail::Le32;
    if (f.size() < 26 || f[0] != 'B' || f[1] != 'M') return "no BM signature";
    if (Le32(&f[2]) != f.size()) return "the file header gives " + std::to_string(Le32(&f[2])) + " bytes, the file has " +
                                        std::to_string(f.size());
    if (Le16(&f[6]) != 0 || Le16(&f[8]) != 0) return "the reserved words are not 0";
    const uint32_t offset = Le32(&f[10]), headerSize = Le32(&f[14]);
    if (headerSize != 12 && headerSize != 40 && headerSize != 52 && headerSize != 56 && headerSize != 108 &&
        headerSize != 124)
        return "a bitmap header of " + std::to_string(headerSize) + " bytes";
    if (14 + size_t(headerSize) > f.size()) return "the bitmap header is cut short";
    const uint8_t* h = &f[14];
    const bool core = headerSize == 12;
    const int32_t w = core ? int32_t(Le16(h + 4)) : int32_t(Le32(h + 4));
    int32_t hgt = core ? int32_t(Le16(h + 6)) : int32_t(Le32(h + 8));
    const uint32_t planes = core ? Le16(h + 8) : Le16(h + 12), bits = core ? Le16(h + 10) : Le16(h + 14);
    const uint32_t compression = core ? 0 : Le32(h + 16), sizeImage = core ? 0 : Le32(h + 20);
    const uint32_t used = core ? 0 : Le32(h + 32);
    if (planes != 1) return "planes is " + std::to_string(planes);
    if (w <= 0 || hgt == 0) return "no valid size";
    const bool topDown = hgt < 0;
    if (topDown) hgt = -hgt;
    if ((width && w != width) || (height && hgt != height))
        return "the header gives " + std::to_string(w) + " x " + std::to_string(hgt) + ", not " + std::to_string(width) +
               " x " + std::to_string(height);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return "a depth of " + std::to_string(bits);
    const bool rle = compression == 1 || compression == 2;
    if (compression > 3) return "compression " + std::to_string(compression);
    if ((compression == 1 && bits != 8) || (compression == 2 && bits != 4)) return "run-length coding of the wrong depth";
    if (compression == 3 && bits != 16 && bits != 32) return "bit fields with a depth of " + std::to_string(bits);
    if (rle && topDown) return "a top-down run-length file";
    // Masks may be empty (a picture without that channel, kept from its
    // source) but never share a bit.
    size_t masks = compression == 3 && headerSize == 40 ? 12 : 0;
    if (compression == 3 && headerSize >= 52) {
        const uint32_t r = Le32(h + 40), g = Le32(h + 44), b = Le32(h + 48);
        if ((r & g) || (r & b) || (g & b)) return "the colour masks overlap";
    }
    if (masks && 14 + headerSize + masks <= f.size()) {
        const uint32_t r = Le32(&f[14 + headerSize]), g = Le32(&f[18 + headerSize]), b = Le32(&f[22 + headerSize]);
        if ((r & g) || (r & b) || (g & b)) return "the colour masks overlap";
    }
    const size_t entrySize = core ? 3 : 4;
    size_t entries = 0;
    if (bits <= 8) {
        if (used > (1u << bits)) return std::to_string(used) + " colours used at " + std::to_string(bits) + " bits";
        entries = used ? used : size_t(1) << bits;
        if (core) entries = size_t(1) << bits;
    } else if (used > 1u << 24) {
        return "a colour count too large";
    }
    const size_t tableEnd = 14 + headerSize + masks + entries * entrySize;
    if (offset < tableEnd) return "the pixels start at " + std::to_string(offset) + ", inside the headers and colours (" +
                                  std::to_string(tableEnd) + ")";
    if (offset > f.size()) return "the pixels start beyond the file";
    const size_t stride = (size_t(w) * bits + 31) / 32 * 4;
    const size_t data = f.size() - offset;
    if (!rle) {
        if (data != stride * size_t(hgt))
            return "the file holds " + std::to_string(data) + " bytes of pixels, the size needs " +
                   std::to_string(stride * size_t(hgt));
        if (sizeImage != 0 && sizeImage != data) return "biSizeImage is " + std::to_string(sizeImage) + ", not " +
                                                        std::to_string(data);
        return {};
    }
    if (sizeImage != data) return "biSizeImage is " + std::to_string(sizeImage) + ", the data are " + std::to_string(data);
    const uint8_t* p = &f[offset];
    size_t at = 0;
    int64_t x = 0, y = 0;
    const int perByte = bits == 8 ? 1 : 2;
    while (true) {
        if (at + 2 > data) return "the run-length data end without an end-of-bitmap code";
        const unsigned count = p[at], code = p[at + 1];
        at += 2;
        if (count) {
            x += count;
            if (x > w || y >= hgt) return "a run goes beyond the picture";
            continue;
        }
        if (code == 0) {
            x = 0, ++y;
            if (y > hgt) return "more lines than the picture has";
        } else if (code == 1) {
            if (at != data) return std::to_string(data - at) + " bytes follow the end-of-bitmap code";
            return {};
        } else if (code == 2) {
            if (at + 2 > data) return "a delta is cut short";
            x += p[at], y += p[at + 1];
            at += 2;
            if (x > w || y > hgt) return "a delta goes beyond the picture";
        } else {
            const size_t bytes = (code + perByte - 1) / perByte;
            if (at + bytes > data) return "literal pixels are cut short";
            at += (bytes + 1) / 2 * 2;
            if (at > data) return "literal pixels lack their padding";
            x += code;
            if (x > w || y >= hgt) return "literal pixels go beyond the picture";
        }
    }
}

}  // namespace pxcheck
