// Helpers shared by the tests: temporary folders, fixtures made in code,
// the corpus location.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "graphics/bitmap.h"

namespace pxtest {

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string templ = (std::filesystem::temp_directory_path() / "pixolantra-test-XXXXXX").string();
        std::vector<char> buf(templ.begin(), templ.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
        path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string Path(const std::string& name = "") const { return name.empty() ? path_ : path_ + "/" + name; }

private:
    std::string path_;
};

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A bitmap whose every pixel has a colour made from its coordinates.
inline px::Bitmap Pattern(int32_t w, int32_t h, px::PixelFormat format = px::PixelFormat::Bits32) {
    px::Bitmap b(w, h, format);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            b.SetPixel(x, y, px::ColorValue(uint8_t(x * 7 + y), uint8_t(y * 13 + x * 3), uint8_t(x ^ y)));
    return b;
}

// The shared corpus of real-world files, when this checkout has it.
inline std::string CorpusDir() { return PX_CORPUS; }
inline bool HaveCorpus() { return std::filesystem::is_directory(PX_CORPUS); }

}  // namespace pxtest
