// Helpers shared by the tests: temporary folders, fixtures made in code,
// the corpus location.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "rtl/text.h"

namespace pxtest {

// Whether the tests run in the Windows build (under wine here), where the
// system's regional settings rule and the portable switches do nothing.
#ifdef _WIN32
constexpr bool kWindows = true;
#else
constexpr bool kWindows = false;
#endif

// A fresh folder removed with everything in it at the end of the test.
class TempDir {
public:
    TempDir() {
        // A name nobody has taken: create_directory fails on an existing one.
        std::random_device random;
        for (int attempt = 0; attempt < 64 && path_.empty(); ++attempt) {
            char name[48];
            std::snprintf(name, sizeof name, "pixolantra-test-%08x%08x", unsigned(random()), unsigned(random()));
            const std::filesystem::path p = std::filesystem::temp_directory_path() / name;
            std::error_code ec;
            if (std::filesystem::create_directory(p, ec)) path_ = p.string();
        }
        if (path_.empty()) throw std::runtime_error("cannot create a temporary folder");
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

// Sets the portable backend's ANSI code page or decimal separator for the
// test; false where the system's own setting rules and differs (the Windows
// build), so that a test that needs the setting can skip:
//   if (!pxtest::UseCodePage(1252)) GTEST_SKIP() << "needs ANSI code page 1252";
inline bool UseCodePage(unsigned codePage) {
    px::SetAnsiCodePage(codePage);
    return px::AnsiCodePage() == codePage;
}
inline bool UseDecimalSeparator(char separator) {
    px::SetDecimalSeparator(separator);
    return px::DecimalSeparator() == separator;
}

// Sets an environment variable for one test and puts the old value back.
class EnvVar {
public:
    EnvVar(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        Set(value);
    }
    ~EnvVar() { Set(old_ ? old_->c_str() : nullptr); }

private:
    void Set(const char* value) {
#ifdef _WIN32
        _putenv_s(name_, value ? value : "");
#else
        if (value) ::setenv(name_, value, 1);
        else ::unsetenv(name_);
#endif
    }
    const char* name_;
    std::optional<std::string> old_;
};

// The shared corpus of real-world files, when this checkout has it.
inline std::string CorpusDir() { return PX_CORPUS; }
inline bool HaveCorpus() { return std::filesystem::is_directory(PX_CORPUS); }

}  // namespace pxtest
