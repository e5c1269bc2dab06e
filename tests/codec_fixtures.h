// Picture files made in code for the codec and loading tests: GIFs written
// byte by byte (with uncompressed LZW, so a test controls every code, or
// compressed as an encoder compresses), PNGs
// and JPEGs written straight through libpng and libjpeg with settings our
// own encoders never use (grey, CMYK, progressive, 16-bit, alpha, tRNS,
// interlace), and small readers of the chunk and marker structure.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

namespace pxtest {

// ---- GIF ----

struct GifFrame {
    int left = 0, top = 0, width = 1, height = 1;
    bool interlaced = false;
    std::vector<uint8_t> localPalette;  // R, G, B triples; empty for none
    int transparent = -1;               // graphic control extension when >= 0
    std::vector<uint8_t> indices;       // width x height, top row first
    std::vector<uint16_t> wideIndices;  // instead of indices: values up to 2^minCodeSize - 1
    int minCodeSize = 0;                // 0: from the palette sizes, at least 2
    long endAfter = -1;                 // write the end code after this many pixels
    bool compressed = false;            // LZW with a growing table instead of literals
};

struct GifFile {
    int width = 1, height = 1;
    std::vector<uint8_t> globalPalette;  // R, G, B triples; empty for none
    std::vector<GifFrame> frames;
};

inline void PutWord(std::vector<uint8_t>& out, int v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}

// The size field of a colour table: tables are padded to a power of two.
inline int TableBits(const std::vector<uint8_t>& palette) {
    int bits = 1;
    while ((3u << bits) < palette.size()) ++bits;
    return bits;
}

inline void PutTable(std::vector<uint8_t>& out, const std::vector<uint8_t>& palette) {
    std::vector<uint8_t> padded = palette;
    padded.resize(size_t(3) << TableBits(palette), 0);
    out.insert(out.end(), padded.begin(), padded.end());
}

// LZW codes packed least significant bit first.
class CodeWriter {
public:
    void Put(uint32_t code, int width) {
        acc_ |= code << held_;
        held_ += width;
        while (held_ >= 8) bytes_.push_back(uint8_t(acc_)), acc_ >>= 8, held_ -= 8;
    }
    std::vector<uint8_t> Finish() {
        if (held_) bytes_.push_back(uint8_t(acc_));
        held_ = 0;
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
    uint32_t acc_ = 0;
    int held_ = 0;
};

// Codes of width n + 1, with a clear code before each run of 2^n - 2
// literals so that the width never grows.
inline std::vector<uint8_t> LiteralCodes(const std::vector<uint16_t>& pixels, int n, size_t count) {
    CodeWriter out;
    const int width = n + 1;
    const uint32_t clear = 1u << n, end = clear + 1;
    const size_t run = (size_t(1) << n) - 2;
    for (size_t i = 0; i < count; ++i) {
        if (i % run == 0) out.Put(clear, width);
        out.Put(pixels[i], width);
    }
    out.Put(end, width);
    return out.Finish();
}

// Compressed codes as an encoder writes them: the table grows from the end
// code up, a code is a bit wider once the next entry no longer fits its width,
// up to 12 bits, and a clear code starts a new table when it is full.
inline std::vector<uint8_t> CompressedCodes(const std::vector<uint16_t>& pixels, int n, size_t count) {
    CodeWriter out;
    const uint32_t clear = 1u << n, end = clear + 1;
    std::map<uint32_t, uint32_t> table;  // (prefix code << 16 | pixel) -> code
    uint32_t next = end + 1;
    int width = n + 1;
    out.Put(clear, width);
    long string = -1;  // the code of the pixels read but not yet written
    for (size_t i = 0; i < count; ++i) {
        const uint32_t pixel = pixels[i];
        if (string < 0) {
            string = pixel;
            continue;
        }
        const auto found = table.find(uint32_t(string) << 16 | pixel);
        if (found != table.end()) {
            string = found->second;
            continue;
        }
        out.Put(uint32_t(string), width);
        if (next < 4095) {
            table[uint32_t(string) << 16 | pixel] = next++;
            if (next > (1u << width) && width < 12) ++width;
        } else {
            out.Put(clear, width);
            table.clear();
            next = end + 1;
            width = n + 1;
        }
        string = pixel;
    }
    if (string >= 0) out.Put(uint32_t(string), width);
    out.Put(end, width);
    return out.Finish();
}

// The codes in sub-blocks of up to 255 bytes and the block of size 0.
inline std::vector<uint8_t> SubBlocks(const std::vector<uint8_t>& bits) {
    std::vector<uint8_t> blocks;
    for (size_t i = 0; i < bits.size(); i += 255) {
        const size_t k = std::min<size_t>(255, bits.size() - i);
        blocks.push_back(uint8_t(k));
        blocks.insert(blocks.end(), bits.begin() + long(i), bits.begin() + long(i + k));
    }
    blocks.push_back(0);
    return blocks;
}

inline std::vector<uint8_t> MakeGif(const GifFile& g) {
    std::vector<uint8_t> out = {'G', 'I', 'F', '8', '9', 'a'};
    PutWord(out, g.width);
    PutWord(out, g.height);
    out.push_back(uint8_t(g.globalPalette.empty() ? 0 : 0x80 | (TableBits(g.globalPalette) - 1)));
    out.push_back(0);
    out.push_back(0);
    if (!g.globalPalette.empty()) PutTable(out, g.globalPalette);
    for (const GifFrame& f : g.frames) {
        if (f.transparent >= 0) {
            const uint8_t gce[] = {0x21, 0xF9, 4, 1, 0, 0, uint8_t(f.transparent), 0};
            out.insert(out.end(), gce, gce + sizeof gce);
        }
        out.push_back(0x2C);
        PutWord(out, f.left);
        PutWord(out, f.top);
        PutWord(out, f.width);
        PutWord(out, f.height);
        uint8_t flags = f.interlaced ? 0x40 : 0;
        if (!f.localPalette.empty()) flags |= uint8_t(0x80 | (TableBits(f.localPalette) - 1));
        out.push_back(flags);
        if (!f.localPalette.empty()) PutTable(out, f.localPalette);
        int n = f.minCodeSize;
        if (!n) n = std::max(2, TableBits(f.localPalette.empty() ? g.globalPalette : f.localPalette));
        out.push_back(uint8_t(n));
        // Interlaced data are written in pass order.
        const std::vector<uint16_t> pixels =
            f.wideIndices.empty() ? std::vector<uint16_t>(f.indices.begin(), f.indices.end()) : f.wideIndices;
        std::vector<uint16_t> stream;
        if (f.interlaced) {
            const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4; ++pass)
                for (int y = start[pass]; y < f.height; y += step[pass])
                    stream.insert(stream.end(), pixels.begin() + long(y) * f.width,
                                  pixels.begin() + long(y + 1) * f.width);
        } else {
            stream = pixels;
        }
        const size_t count = f.endAfter < 0 ? stream.size() : size_t(f.endAfter);
        const std::vector<uint8_t> data =
            SubBlocks(f.compressed ? CompressedCodes(stream, n, count) : LiteralCodes(stream, n, count));
        out.insert(out.end(), data.begin(), data.end());
    }
    out.push_back(0x3B);
    return out;
}

// ---- PNG written by libpng ----

struct PngRecipe {
    uint32_t width = 1, height = 1;
    int colorType = PNG_COLOR_TYPE_RGB, depth = 8;
    bool interlaced = false;
    std::vector<png_color> palette;
    std::vector<uint8_t> trnsAlpha;    // palette alpha
    bool trnsColor = false;            // grey or RGB transparent colour
    png_color_16 trnsValue{};
    std::vector<std::vector<uint8_t>> rows;  // packed, big-endian for 16 bits
};

inline void PngAppend(png_structp png, png_bytep data, size_t n) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

inline std::vector<uint8_t> MakePng(const PngRecipe& s) {
    std::vector<uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        ADD_FAILURE() << "libpng could not write the fixture";
        return {};
    }
    png_set_write_fn(png, &out, PngAppend, nullptr);
    png_set_IHDR(png, info, s.width, s.height, s.depth, s.colorType,
                 s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!s.palette.empty()) png_set_PLTE(png, info, s.palette.data(), int(s.palette.size()));
    if (!s.trnsAlpha.empty()) png_set_tRNS(png, info, s.trnsAlpha.data(), int(s.trnsAlpha.size()), nullptr);
    if (s.trnsColor) png_set_tRNS(png, info, nullptr, 0, &s.trnsValue);
    png_write_info(png, info);
    std::vector<png_bytep> rows;
    for (const auto& r : s.rows) rows.push_back(const_cast<png_bytep>(r.data()));
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return out;
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
};

inline uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

inline std::vector<Chunk> PngChunks(const std::vector<uint8_t>& file) {
    std::vector<Chunk> chunks;
    for (size_t pos = 8; pos + 12 <= file.size();) {
        const uint32_t length = Be32(&file[pos]);
        if (length > file.size() - pos - 12) break;
        chunks.push_back({std::string(file.begin() + long(pos) + 4, file.begin() + long(pos) + 8),
                          std::vector<uint8_t>(file.begin() + long(pos) + 8, file.begin() + long(pos + 8 + length))});
        pos += 12 + length;
    }
    return chunks;
}

// The inflated image data of a PNG.
inline std::vector<uint8_t> PngImageData(const std::vector<uint8_t>& file) {
    std::vector<uint8_t> compressed;
    for (const Chunk& c : PngChunks(file))
        if (c.type == "IDAT") compressed.insert(compressed.end(), c.data.begin(), c.data.end());
    std::vector<uint8_t> raw(1 << 20);
    z_stream z{};
    inflateInit(&z);
    z.next_in = compressed.data();
    z.avail_in = uInt(compressed.size());
    std::vector<uint8_t> out;
    int rc;
    do {
        z.next_out = raw.data();
        z.avail_out = uInt(raw.size());
        rc = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), raw.data(), raw.data() + (raw.size() - z.avail_out));
    } while (rc == Z_OK);
    inflateEnd(&z);
    EXPECT_EQ(rc, Z_STREAM_END);
    return out;
}

// ---- JPEG written by libjpeg ----

struct JpegRecipe {
    int width = 16, height = 16;
    J_COLOR_SPACE inSpace = JCS_RGB;
    int components = 3;
    bool progressive = false;
    int quality = 95;
    bool adobe = true;             // the Adobe marker of a CMYK file
    bool floatDct = false;
    std::vector<uint8_t> samples;  // width x height x components
};

inline std::vector<uint8_t> MakeJpeg(const JpegRecipe& s) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &buffer, &size);
    c.image_width = JDIMENSION(s.width);
    c.image_height = JDIMENSION(s.height);
    c.input_components = s.components;
    c.in_color_space = s.inSpace;
    jpeg_set_defaults(&c);  // CMYK input: a CMYK file with Adobe's marker
    jpeg_set_quality(&c, s.quality, TRUE);
    if (s.components == 4) c.write_Adobe_marker = s.adobe ? TRUE : FALSE;
    if (s.progressive) jpeg_simple_progression(&c);
    if (s.floatDct) c.dct_method = JDCT_FLOAT;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&s.samples[size_t(c.next_scanline) * size_t(s.width * s.components)]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::vector<uint8_t> out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

struct Marker {
    uint8_t code;
    std::vector<uint8_t> data;  // the segment after its length field
};

// The markers of a JPEG up to the first scan (and the SOS itself).
inline std::vector<Marker> JpegHeaderMarkers(const std::vector<uint8_t>& f) {
    std::vector<Marker> markers;
    size_t p = 2;
    while (p + 4 <= f.size() && f[p] == 0xFF) {
        const uint8_t code = f[p + 1];
        const size_t length = size_t(f[p + 2]) << 8 | f[p + 3];
        markers.push_back({code, std::vector<uint8_t>(f.begin() + long(p) + 4, f.begin() + long(p + 2 + length))});
        if (code == 0xDA) break;
        p += 2 + length;
    }
    return markers;
}

// Where each scan of a JPEG lies: from the tables that come just before its
// SOS (a progressive encoder writes each scan's Huffman tables before it)
// to the end of its entropy-coded data.
struct ScanSpan {
    size_t begin, end;
};

inline std::vector<ScanSpan> JpegScans(const std::vector<uint8_t>& f) {
    std::vector<ScanSpan> scans;
    size_t p = 2, tables = 0;
    bool inTables = false;
    while (p + 4 <= f.size() && f[p] == 0xFF && f[p + 1] != 0xD9) {
        const uint8_t code = f[p + 1];
        const size_t length = size_t(f[p + 2]) << 8 | f[p + 3];
        if (code == 0xC4 || code == 0xDD) {  // DHT, DRI
            if (!inTables) tables = p, inTables = true;
            p += 2 + length;
            continue;
        }
        if (code != 0xDA) {
            inTables = false;
            p += 2 + length;
            continue;
        }
        size_t q = p + 2 + length;  // the data end at a marker other than a stuffed 0 or a restart
        while (q + 1 < f.size() && !(f[q] == 0xFF && f[q + 1] != 0 && (f[q + 1] < 0xD0 || f[q + 1] > 0xD7))) ++q;
        scans.push_back({inTables ? tables : p, q});
        inTables = false;
        p = q;
    }
    return scans;
}

// The JPEG with its scan `which` (with its tables) repeated `times` more
// times before the end-of-image marker.
inline std::vector<uint8_t> WithScanRepeated(const std::vector<uint8_t>& f, size_t which, size_t times) {
    const std::vector<ScanSpan> scans = JpegScans(f);
    const ScanSpan s = scans.at(which);
    std::vector<uint8_t> out(f.begin(), f.begin() + long(scans.back().end));
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), f.begin() + long(s.begin), f.begin() + long(s.end));
    out.push_back(0xFF), out.push_back(0xD9);
    return out;
}

// A PNG chunk with its length and CRC.
inline std::vector<uint8_t> PngChunk(const std::string& type, const uint8_t* data, size_t size) {
    std::vector<uint8_t> c(8 + size);
    for (int i = 0; i < 4; ++i) c[size_t(i)] = uint8_t(size >> (24 - 8 * i)), c[size_t(4 + i)] = uint8_t(type.at(size_t(i)));
    if (size) std::memcpy(c.data() + 8, data, size);
    const uLong crc = crc32(0, c.data() + 4, uInt(c.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8) c.push_back(uint8_t(crc >> shift));
    return c;
}

// The PNG with its image data deflated again and followed, in the same zlib
// stream, by `trailingMiB` MiB of zeros, in IDAT chunks of 1 MiB. The zeros
// are one deflated MiB repeated (each copy starts a block on a byte of its
// own and refers to nothing before it), so that gigabytes cost megabytes and
// no time to make.
inline std::vector<uint8_t> WithZerosAfterRows(const std::vector<uint8_t>& png, uint32_t trailingMiB) {
    auto rawDeflate = [](const std::vector<uint8_t>& in) {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
        std::vector<uint8_t> out(deflateBound(&z, uLong(in.size())) + 64);
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = uInt(in.size());
        z.next_out = out.data();
        z.avail_out = uInt(out.size());
        deflate(&z, Z_SYNC_FLUSH);  // not final, ends on a byte boundary
        out.resize(out.size() - z.avail_out);
        deflateEnd(&z);
        return out;
    };
    const std::vector<uint8_t> rows = PngImageData(png);
    const std::vector<uint8_t> zeros(size_t(1) << 20, 0);
    const std::vector<uint8_t> zeroUnit = rawDeflate(zeros);
    std::vector<uint8_t> stream = {0x78, 0xDA};
    const std::vector<uint8_t> rowData = rawDeflate(rows);
    stream.insert(stream.end(), rowData.begin(), rowData.end());
    uLong adler = adler32(adler32(0, nullptr, 0), rows.data(), uInt(rows.size()));
    const uLong zerosAdler = adler32(adler32(0, nullptr, 0), zeros.data(), uInt(zeros.size()));
    for (uint32_t i = 0; i < trailingMiB; ++i) {
        stream.insert(stream.end(), zeroUnit.begin(), zeroUnit.end());
        adler = adler32_combine(adler, zerosAdler, z_off_t(zeros.size()));
    }
    const uint8_t end[6] = {0x03, 0x00, uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8), uint8_t(adler)};
    stream.insert(stream.end(), end, end + 6);  // an empty final block, the checksum

    std::vector<uint8_t> out(png.begin(), png.begin() + 8);
    bool idatDone = false;
    for (const Chunk& c : PngChunks(png)) {
        if (c.type != "IDAT") {
            const std::vector<uint8_t> chunk = PngChunk(c.type, c.data.data(), c.data.size());
            out.insert(out.end(), chunk.begin(), chunk.end());
        } else if (!idatDone) {
            idatDone = true;
            for (size_t at = 0; at < stream.size(); at += size_t(1) << 20) {
                const std::vector<uint8_t> chunk =
                    PngChunk("IDAT", stream.data() + at, std::min(stream.size() - at, size_t(1) << 20));
                out.insert(out.end(), chunk.begin(), chunk.end());
            }
        }
    }
    return out;
}

}  // namespace pxtest
