// The file service's shared half, written once over the native-file
// interface each backend gives (system/native_file.h): its messages, the
// checks of a file opened for reading, the read-ahead of ByteRecordFile, the
// scratch file, the save's decision and its overwrite in place, reading a
// whole file, the names of the saves' temporary files and the rule of a
// stale one.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/files.h"
#include "system/native_file.h"
#include "system/save_target.h"

namespace px {

namespace {
constexpr char kTempPrefix[] = ".pixolantra-";
constexpr char kTempSuffix[] = ".tmp";
constexpr size_t kTempDigits = 8;

// An open native file, closed on the way out unless it is handed on.
class OpenFile {
public:
    OpenFile() = default;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (file_ != detail::kNoFile) detail::NativeClose(file_);
    }
    detail::NativeFile& Get() { return file_; }
    // Gives the file up without closing it.
    detail::NativeFile Release() {
        const detail::NativeFile file = file_;
        file_ = detail::kNoFile;
        return file;
    }

private:
    detail::NativeFile file_ = detail::kNoFile;
};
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
void OverwriteFile(const std::string& path, const ByteSpan* pieces, size_t count) {
    detail::SaveTarget target = detail::FindSaveTarget(path);
    switch (target.kind) {
    case detail::SaveKind::kSpecial:
        return detail::WriteIntoSpecial(path, *target.place, pieces, count);
    case detail::SaveKind::kNoFolderEntry:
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

// ---- Messages ----

namespace detail {

void OpenFailed(const std::string& path, const std::string& reason) {
    throw Failure("Cannot open file \"" + FullPath(path) + "\". " + reason);
}

void CreateFailed(const std::string& path, NativeError error) {
    throw Failure("Cannot create file \"" + FullPath(path) + "\". " + NativeReason(error));
}

void ReadFailed(const std::string& path, NativeError error) {
    throw Failure("Cannot read file \"" + FullPath(path) + "\". " + NativeReason(error));
}

NativeError Injected(FileOperation operation) {
    const FileFault fault = NextFileFault(operation);
    return fault == FileFault::kNone ? 0 : NativeErrorOf(fault);
}

bool StaleByNameAndAge(const std::string& name, int64_t secondsSinceWritten) {
    return IsSaveTemporaryName(name) && secondsSinceWritten >= kStaleTemporarySeconds;
}

// Writes the file itself, for a folder that refuses a new file. The complete
// new contents are at hand, the room for them is reserved first, and the old
// contents are written back if anything fails: a file that cannot be read
// as well, and so not put back, is not written (the open's reason is told).
void OverwriteInPlace(const std::string& path, const SavePlace& place, const ByteSpan* pieces, size_t count) {
    const uint64_t size = TotalSize(pieces, count);
    OpenFile opened;
    if (const NativeError error = OpenInPlace(place, opened.Get())) CreateFailed(path, error);
    const NativeFile file = opened.Get();
    bool regular = false;
    uint64_t oldSize = 0;
    if (const NativeError error = NativeRegularSize(file, regular, oldSize)) CreateFailed(path, error);
    std::vector<uint8_t> old(static_cast<size_t>(oldSize));
    size_t have = 0;
    while (have < old.size()) {
        size_t got = 0;
        if (const NativeError error = NativeRead(file, old.data() + have, old.size() - have, got))
            CreateFailed(path, error);
        if (got == 0) break;
        have += got;
    }
    old.resize(have);
    if (size > oldSize) {
        if (const NativeError error = NativeReserve(file, oldSize, size)) {
            NativeSetEnd(file, oldSize, false);  // what a partial reservation added
            CreateFailed(path, error);
        }
    }
    NativeError error = NativeRewind(file);
    if (!error) error = NativeWrite(file, pieces, count);
    if (!error) error = NativeSetEnd(file, size);
    if (!error) error = NativeFlush(file);
    if (error) {
        const ByteSpan oldContents{old.data(), old.size()};
        if (NativeRewind(file) == 0 && NativeWrite(file, &oldContents, 1) == 0) {
            NativeSetEnd(file, old.size(), false);
            NativeFlush(file, false);
        }
        CreateFailed(path, error);
    }
    NativeClose(opened.Release());  // written and on the medium: the close can lose nothing now
}

}  // namespace detail

// ---- Reading ----

FileReader::FileReader(const std::string& path) : path_(path) {
    OpenFile opened;
    if (const detail::NativeError error = detail::NativeOpen(path, detail::OpenKind::kReading, opened.Get()))
        detail::OpenFailed(path, detail::NativeReason(error));
    const detail::NativeFile file = opened.Get();
    // Folders, pipes and devices are refused by their kind before anything
    // is read; so is a file above the ceiling.
    bool regular = false;
    uint64_t size = 0;
    std::string reason;
    if (const detail::NativeError error = detail::NativeRegularSize(file, regular, size))
        reason = detail::NativeReason(error);
    else if (!regular) reason = Cp1251(kNotRegularFileReason);
    else if (size > kMaxWholeFileBytes) reason = Cp1251(kFileTooLargeReason);
    if (!reason.empty()) detail::OpenFailed(path, reason);
    size_ = size;
    handle_ = opened.Release();
}

FileReader::~FileReader() {
    if (handle_ != detail::kNoFile) detail::NativeClose(handle_);
}

void FileReader::ReadFailed(uint32_t error) const { detail::ReadFailed(path_, error); }

size_t FileReader::ReadAt(uint64_t offset, const WritableByteSpan* spans, size_t count) {
    size_t got = 0;
    if (const detail::NativeError error = detail::NativeReadAt(handle_, size_, offset, spans, count, got)) ReadFailed(error);
    return got;
}

FileBytes ReadWholeFile(const std::string& path) {
    FileReader file(path);
    return file.ReadAll();
}

FileBytes FileReader::ReadAll() {
    // The file's size when it was opened: bytes that a writer appends later
    // are not read, and a file that shrinks meanwhile gives what it holds.
    FileBytes data;
    try {
        data = FileBytes(static_cast<size_t>(size_));
    } catch (const std::bad_alloc&) {
        throw OutOfMemory(Cp1251("Недостаточно памяти для чтения файла ") + path_ + " (" + std::to_string(size_) +
                          Cp1251(" байт)"));
    }
    const WritableByteSpan whole{data.data(), data.size()};
    data.Shrink(ReadAt(0, &whole, 1));
    return data;
}

ByteRecordFile::~ByteRecordFile() {
    if (handle_ != detail::kNoFile) detail::NativeClose(handle_);
}

bool ByteRecordFile::Open(const std::string& path) {
    if (handle_ != detail::kNoFile) detail::NativeClose(handle_);
    handle_ = detail::kNoFile;
    begin_ = end_ = 0;
    detail::NativeFile file = detail::kNoFile;
    if (detail::NativeOpen(path, detail::OpenKind::kReadingWriting, file) != 0) return false;
    handle_ = file;
    if (!buffer_) buffer_.reset(new uint8_t[kBufferSize]);
    return true;
}

size_t ByteRecordFile::Read(uint8_t* buffer, size_t size) {
    if (handle_ == detail::kNoFile) throw Failure("File not open");
    size_t total = 0;
    while (total < size) {
        if (begin_ < end_) {
            const size_t n = std::min(end_ - begin_, size - total);
            std::memcpy(buffer + total, buffer_.get() + begin_, n);
            begin_ += n;
            total += n;
            continue;
        }
        // Large requests go straight to the caller's memory.
        const bool direct = size - total >= kBufferSize;
        size_t got = 0;
        const detail::NativeError error = detail::NativeRead(handle_, direct ? buffer + total : buffer_.get(),
                                                             direct ? size - total : kBufferSize, got);
        if (error) throw Failure(detail::NativeReason(error));
        if (got == 0) break;
        if (direct) {
            total += got;
        } else {
            begin_ = 0;
            end_ = got;
        }
    }
    return total;
}

void ByteRecordFile::Close() {
    if (handle_ == detail::kNoFile) return;
    const detail::NativeFile file = handle_;
    handle_ = detail::kNoFile;
    begin_ = end_ = 0;
    if (const detail::NativeError error = detail::NativeClose(file)) throw Failure(detail::NativeReason(error));
}

// ---- Writing ----

ScratchFile::ScratchFile(const std::string& path) : path_(path) {
    detail::NativeFile file = detail::kNoFile;
    if (const detail::NativeError error = detail::NativeOpen(path, detail::OpenKind::kScratch, file))
        detail::CreateFailed(path, error);
    handle_ = file;
}

void ScratchFile::Write(const ByteSpan* pieces, size_t count) {
    // On failure the destructor takes the file away.
    if (const detail::NativeError error = detail::NativeWrite(handle_, pieces, count)) detail::CreateFailed(path_, error);
}

ScratchFile::~ScratchFile() {
    if (named_) detail::NativeDropScratchName(path_);  // a failed removal is silent
    detail::NativeClose(handle_);
}

void ScratchFile::ReaderOpened() {
    // The reader's handle keeps the contents; a removal refused now is tried
    // again by the destructor.
    if (named_ && detail::NativeDropScratchName(path_)) named_ = false;
}

bool RemoveFile(const std::string& path) { return detail::NativeDelete(path) == 0; }

namespace detail {

std::string SaveTemporaryName(uint32_t random) {
    char digits[kTempDigits + 1];
    std::snprintf(digits, sizeof digits, "%08x", unsigned(random));
    return kTempPrefix + std::string(digits) + kTempSuffix;
}

size_t TotalSize(const ByteSpan* pieces, size_t count) {
    size_t total = 0;
    for (size_t i = 0; i < count; ++i) total += pieces[i].size;
    return total;
}

}  // namespace detail

}  // namespace px
