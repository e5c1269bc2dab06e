// libFuzzer target for the BMP reader: any input either decodes or fails
// with a Failure; whatever decodes survives a write and a second read
// unchanged. The gate caps the picture as the image loader does, so that
// the fuzzer explores the decoder rather than the allocator. The input, made
// longer than the head that the reading from a file looks at, is also read
// from a file: what that gives must be what the whole file's bytes give.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "formats/bmp.h"
#include "rtl/failure.h"

namespace {

void Cap(int32_t width, int32_t height) {
    if (width > 4000 || height > 4000) throw px::Failure("too large");
}

bool SameImage(const px::Bitmap& a, const px::Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.Format() != b.Format()) return false;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x)
            if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
    return true;
}

bool SameBytes(const px::Bitmap& a, const px::Bitmap& b) {
    return SameImage(a, b) && a.ByteSize() == b.ByteSize() && std::memcmp(a.Bits(), b.Bits(), a.ByteSize()) == 0 &&
           a.Palette().size() == b.Palette().size() &&
           (a.Palette().empty() ||
            std::memcmp(a.Palette().data(), b.Palette().data(), a.Palette().size() * sizeof(px::PaletteEntry)) == 0);
}

// A file of this process's own, rewritten for every input and removed at
// the end.
struct Scratch {
    std::string path = (std::filesystem::temp_directory_path() /
                        ("pixolantra-bmp-fuzz-" + std::to_string(std::random_device()()) + ".bmp"))
                           .string();
    ~Scratch() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

const std::string& ScratchPath() {
    static const Scratch scratch;
    return scratch.path;
}

void ReadFromAFile(const uint8_t* data, size_t size) {
    constexpr size_t kLonger = (size_t(64) << 10) + 1;
    std::vector<uint8_t> bytes(data, data + size);
    if (bytes.size() < kLonger) bytes.resize(kLonger, 0);
    {
        std::ofstream out(ScratchPath(), std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        if (!out) return;  // no room for the file: nothing to compare
    }
    std::optional<px::Bitmap> fromFile;
    try {
        px::FileReader reader(ScratchPath());
        fromFile = px::DecodeBmpFile(reader, px::SizeGate(Cap));
    } catch (const px::Failure&) {
        return;  // the gate's refusal
    }
    if (!fromFile) return;
    try {
        if (!SameBytes(px::DecodeBmp(px::ByteSpan(bytes.data(), bytes.size()), px::SizeGate(Cap)), *fromFile))
            std::abort();
    } catch (const px::Failure&) {
        std::abort();  // read from the file, refused as bytes
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ReadFromAFile(data, size);
    px::Bitmap image;
    try {
        image = px::DecodeBmp(px::ByteSpan(data, size), px::SizeGate(Cap));
    } catch (const px::Failure&) {
        return 0;
    }
    const std::vector<uint8_t> file = px::EncodeBmp(image).Bytes();
    px::Bitmap again;
    try {
        again = px::DecodeBmp(file);
    } catch (const px::Failure&) {
        std::abort();  // our own output must read back
    }
    if (!SameImage(image, again)) std::abort();
    return 0;
}
