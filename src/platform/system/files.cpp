// What both file backends share: reading a whole file, the names of the
// saves' temporary files, and the size of contents in pieces.
#include <cstdio>
#include <new>

#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/files.h"

namespace px {

namespace {
constexpr char kTempPrefix[] = ".pixolantra-";
constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kTempDigits = 8;
}  // namespace

bool IsSaveTemporaryName(const std::string& name) {
    const size_t prefix = sizeof kTempPrefix - 1, suffix = sizeof kTempSuffix - 1;
    if (name.size() != prefix + kTempDigits + suffix) return false;
    if (name.compare(0, prefix, kTempPrefix) != 0 || name.compare(prefix + kTempDigits, suffix, kTempSuffix) != 0)
        return false;
    for (size_t i = prefix; i < prefix + kTempDigits; ++i) {
        const char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

PixelBuffer ReadWholeFile(const std::string& path) {
    FileReader file(path);
    return file.ReadAll();
}

PixelBuffer FileReader::ReadAll() {
    // The file's size when it was opened: bytes that a writer appends later
    // are not read, and a file that shrinks meanwhile gives what it holds.
    PixelBuffer data;
    try {
        data = PixelBuffer(static_cast<size_t>(size_));
    } catch (const std::bad_alloc&) {
        throw OutOfMemory(Cp1251("Недостаточно памяти для чтения файла ") + path_ + " (" + std::to_string(size_) +
                          Cp1251(" байт)"));
    }
    const FileSpan whole{data.data(), data.size()};
    data.Shrink(ReadAt(0, &whole, 1));
    return data;
}

namespace detail {

std::string SaveTemporaryName(uint32_t random) {
    char digits[kTempDigits + 1];
    std::snprintf(digits, sizeof digits, "%08x", unsigned(random));
    return kTempPrefix + std::string(digits) + kTempSuffix;
}

size_t TotalSize(const FilePiece* pieces, size_t count) {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += pieces[i].size;
    return total;
}

}  // namespace detail

}  // namespace px
