// Helpers shared by the tests: temporary folders, fixtures made in code,
// comparisons of pixels, an independent Base64 decoder, the x87 control word,
// the corpus location.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "graphics/bitmap.h"
#include "memory/file_bytes.h"
#include "rtl/failure.h"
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

// The bytes of a buffer, to compare with a vector.
inline std::vector<uint8_t> Bytes(const px::FileBytes& buffer) {
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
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

// What an action fails with: the failure's message, or "(no failure)".
inline std::string MessageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const px::Failure& failure) {
        return failure.Message();
    }
    return "(no failure)";
}

// The largest difference of any of the three colour channels (the low three
// bytes) between two colours.
inline int ChannelDifference(uint32_t p, uint32_t q) {
    int worst = 0;
    for (int shift = 0; shift < 24; shift += 8)
        worst = std::max(worst, std::abs(int(p >> shift & 0xFF) - int(q >> shift & 0xFF)));
    return worst;
}

// Whether two bitmaps have one size and the same colour at every pixel.
inline bool SamePixels(const px::Bitmap& a, const px::Bitmap& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) return false;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x)
            if (a.Pixel(x, y) != b.Pixel(x, y)) return false;
    return true;
}

// The largest channel difference between two bitmaps of one size.
inline int MaxDifference(const px::Bitmap& a, const px::Bitmap& b) {
    EXPECT_EQ(a.Width(), b.Width());
    EXPECT_EQ(a.Height(), b.Height());
    int worst = 0;
    for (int32_t y = 0; y < std::min(a.Height(), b.Height()); ++y)
        for (int32_t x = 0; x < std::min(a.Width(), b.Width()); ++x)
            worst = std::max(worst, ChannelDifference(a.Pixel(x, y), b.Pixel(x, y)));
    return worst;
}

// An independent Base64 decoder (the standard alphabet), to check that a text
// carries the bytes. Anything but the alphabet is a test failure, except CR
// and LF when lineBreaks; after the first '=' only padding may follow.
inline std::vector<uint8_t> DecodeBase64(const std::string& text, bool lineBreaks = false) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<uint8_t> out;
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (const char c : text) {
        if (lineBreaks && (c == '\r' || c == '\n')) continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        const size_t v = alphabet.find(c);
        if (padding || v == std::string::npos) {
            ADD_FAILURE() << (padding ? "after the padding: " : "not Base64: ") << int(c);
            continue;
        }
        acc = acc << 6 | uint32_t(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(uint8_t(acc >> bits));
        }
    }
    return out;
}

// The x87 unit's control word: read it, load one, and load one for a scope
// (as a host leaves it) with the previous one given back at the end.
inline uint16_t ControlWord() {
    uint16_t cw;
    __asm__ __volatile__("fnstcw %0" : "=m"(cw));
    return cw;
}
inline void LoadControlWord(uint16_t cw) { __asm__ __volatile__("fldcw %0" : : "m"(cw)); }

class HostControlWord {
public:
    explicit HostControlWord(uint16_t host) : saved_(ControlWord()) { LoadControlWord(host); }
    ~HostControlWord() { LoadControlWord(saved_); }
    HostControlWord(const HostControlWord&) = delete;
    HostControlWord& operator=(const HostControlWord&) = delete;

private:
    uint16_t saved_;
};

// The same for the SSE unit's MXCSR.
inline uint32_t SseControl() {
    uint32_t csr;
    __asm__ __volatile__("stmxcsr %0" : "=m"(csr));
    return csr;
}
inline void LoadSseControl(uint32_t csr) { __asm__ __volatile__("ldmxcsr %0" : : "m"(csr)); }

class HostSseControl {
public:
    explicit HostSseControl(uint32_t host) : saved_(SseControl()) { LoadSseControl(host); }
    ~HostSseControl() { LoadSseControl(saved_); }
    HostSseControl(const HostSseControl&) = delete;
    HostSseControl& operator=(const HostSseControl&) = delete;

private:
    uint32_t saved_;
};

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
        // "NAME=" removes it; XP's msvcrt has no _putenv_s. The text is copied.
        _putenv((std::string(name_) + "=" + (value ? value : "")).c_str());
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
