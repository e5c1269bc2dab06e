// What both file backends share: the save's decision, reading a whole file,
// the names of the saves' temporary files, and the size of contents in
// pieces.
#include <cstdio>
#include <new>

#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/files.h"
#include "system/save_target.h"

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

// What a save does to its target, as a plain overwrite of the name would:
// a device is written into; a file that no folder entry stands for, and one
// of several names, in place (a new file would take the place of one name
// only); any other file is replaced through a temporary one, or written in
// place where the folder refuses a new file.
void OverwriteFile(const std::string& path, const FilePiece* pieces, size_t count) {
    detail::SaveTarget target = detail::FindSaveTarget(path);
    switch (target.kind) {
    case detail::SaveKind::kSpecial:
        return detail::WriteIntoSpecial(path, *target.place, pieces, count);
    case detail::SaveKind::kLinkOnly:
        return detail::OverwriteInPlace(path, *target.place, pieces, count);
    case detail::SaveKind::kFile:
        if (target.severalNames) return detail::OverwriteInPlace(path, *target.place, pieces, count);
        if (!detail::ReplaceThroughTemporary(path, *target.place, pieces, count))
            detail::OverwriteInPlace(path, *target.place, pieces, count);
        return;
    case detail::SaveKind::kAbsent:
        detail::ReplaceThroughTemporary(path, *target.place, pieces, count);
        return;
    }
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
