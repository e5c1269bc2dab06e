// Files, named by 8-bit paths in the thread's ANSI code page, as the script
// gives them. Failures carry the platform's English messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "memory/byte_span.h"
#include "memory/file_bytes.h"

namespace px {

// Whether a regular file (not a folder) exists at the path.
bool FileExists(const std::string& path);

// The largest file ReadWholeFile reads: a picture of 4000 x 4000 pixels at
// 32 bits is 64 MB as a BMP; no file the component reads needs more.
constexpr uint64_t kMaxWholeFileBytes = uint64_t(256) << 20;

// The whole of a regular file. Only a regular file is read: the name is
// opened without waiting (a pipe without writer does not block), its kind is
// checked before anything is read, and a file above kMaxWholeFileBytes is
// refused before it is read, as is a folder, a pipe or a device. Fails with
//   "Cannot open file \"<full path>\". <reason>", the reason being the
//     system's, kNotRegularFileReason or kFileTooLargeReason (below);
//   "Cannot read file \"<full path>\". <reason>" when a read fails;
//   OutOfMemory "Недостаточно памяти для чтения файла <path> (<size> байт)"
//     when the file's bytes cannot be allocated.
// The bytes are in pixel memory: a large file's storage is reused as the
// pictures' is, and is not cleared before the file is read into it.
FileBytes ReadWholeFile(const std::string& path);

// The reasons ReadWholeFile gives of its own.
// In UTF-8; NotRegularFileReason() and FileTooLargeReason() give them in the
// component's code page.
constexpr const char* kNotRegularFileReason = "Это не обычный файл (канал, устройство или папка)";
constexpr const char* kFileTooLargeReason = "Файл больше 256 МБ";


// A regular file open for reading at chosen places, for a reader that puts
// a large file's bytes straight where they belong instead of into one block
// first. It opens the file as ReadWholeFile does, with the same checks and
// failures; the destructor closes it.
class FileReader {
public:
    explicit FileReader(const std::string& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    // The file's size when it was opened.
    uint64_t Size() const { return size_; }
    // Reads the bytes from offset on into the spans, one after another,
    // until they are full or the file ends, and gives the number read: fewer
    // only when the file holds fewer (it may shrink meanwhile). Fails with
    // "Cannot read file \"<full path>\". <reason>".
    size_t ReadAt(uint64_t offset, const WritableByteSpan* spans, size_t count);
    // All of it (as far as Size), as ReadWholeFile gives it.
    FileBytes ReadAll();

private:
    [[noreturn]] void ReadFailed(uint32_t error) const;
    std::string path_;
    intptr_t handle_ = -1;
    uint64_t size_ = 0;
};

// The save's contract, stated here once (SaveImage, TextToFile and the
// architecture's description point here). Writes a file as a plain
// overwrite of that name would (hence the name),
// adding only what each kind of target allows: a regular file replaced
// through a temporary is either the complete new file or untouched; one
// written in place gets its old contents back on failure; a device or pipe
// simply receives the bytes. By kind:
// - a symbolic link is followed to its target, which is replaced (the link
//   stays); a dangling link creates its target;
// - a regular file is replaced by a new file written beside it under a short
//   temporary name (see below) and moved over it once complete; the new file
//   keeps the replaced one's permission bits (and owner where the system
//   allows; on Windows its attributes and security);
// - where the folder refuses a new file but the file itself may be read and
//   written, and where the file has more than one name (hard links), the
//   file is overwritten in place, its old contents put back if the write
//   fails;
// - on Windows, a replace that meets another writer's replace of the same
//   file is tried again a few times before its failure is told;
// - a device or a pipe is written into directly (a pipe without a reader
//   fails rather than waiting for one).
// After a successful save, stale temporary files of earlier saves in the
// same folder are removed (IsSaveTemporaryName, kStaleTemporarySeconds)
// when their writer is gone. Fails with
// "Cannot create file \"<full path>\". <reason>", the system's reason.
//
// The contents are the pieces one after another: a picture's rows are
// written from where they lie, without being gathered into one block first.
void OverwriteFile(const std::string& path, const ByteSpan* pieces, size_t count);
inline void OverwriteFile(const std::string& path, const uint8_t* data, size_t size) {
    const ByteSpan whole{data, size};
    OverwriteFile(path, &whole, 1);
}

// The temporary files of saves are named ".pixolantra-" + 8 lower-case hex
// digits + ".tmp". One is stale when it was last written this many seconds
// ago or earlier and no writer holds it (an open, locked handle).
constexpr int kStaleTemporarySeconds = 300;
bool IsSaveTemporaryName(const std::string& name);
namespace detail {
std::string SaveTemporaryName(uint32_t random);  // the backends' names
size_t TotalSize(const ByteSpan* pieces, size_t count);
}  // namespace detail

// A file of passing use: a new file that must not exist yet, readable by
// its owner only, for a reader to open by its name (with ByteRecordFile) while the
// object lives. It is gone when the object is, and is not left behind
// either when the process is killed: on Windows the system deletes it once
// its last handle is closed, however the process ends (the name stays while
// the reader reads); the portable backend takes the name away as soon as
// ReaderOpened says the reader has the file open. So that the name stands
// for as short a time as possible there, the file is made empty and given
// its contents once the reader has it open:
//   ScratchFile file(path); reader.Open(path); file.ReaderOpened(); file.Write(...);
// Both fail as OverwriteFile does, leaving no file.
class ScratchFile {
public:
    explicit ScratchFile(const std::string& path);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    // The reader has opened the file: its name is no longer needed.
    void ReaderOpened();
    // The contents, from the start of the file.
    void Write(const ByteSpan* pieces, size_t count);
    void Write(const uint8_t* data, size_t size) {
        const ByteSpan whole{data, size};
        Write(&whole, 1);
    }

private:
    std::string path_;
    intptr_t handle_ = -1;
    bool named_ = true;
};

// Deletes a file; false when the system refuses.
bool RemoveFile(const std::string& path);

// The full form of a path, as the platform's messages show it.
std::string FullPath(const std::string& path);

// Whether two paths name the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// A file read in records of one byte (the Base64 encoder's source), opened
// with read and write access as the platform's file of bytes is, and closed
// by its destructor. Reads go through a fixed read-ahead buffer, so that reading a few bytes at
// a time costs one system call per buffer, not one per call.
class ByteRecordFile {
public:
    ByteRecordFile() = default;
    ByteRecordFile(const ByteRecordFile&) = delete;
    ByteRecordFile& operator=(const ByteRecordFile&) = delete;
    ~ByteRecordFile();
    // Opens an existing file for read and write access, shared for reading
    // and writing; false when it cannot be opened so.
    bool Open(const std::string& path);
    bool IsOpen() const { return handle_ != -1; }
    // Reads up to size bytes; fails with the platform's message (a Failure).
    size_t Read(uint8_t* buffer, size_t size);
    // Closes the file; fails with the platform's message when the close fails.
    void Close();

private:
    static constexpr size_t kBufferSize = 65536;
    intptr_t handle_ = -1;
    std::unique_ptr<uint8_t[]> buffer_;
    size_t begin_ = 0, end_ = 0;  // the buffered bytes not yet handed out
};

}  // namespace px
