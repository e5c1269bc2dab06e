// The small native-file interface that each file backend gives
// (files_posix.cpp, files_win32.cpp), over which the file service's shared
// half (files.cpp) is written once: FileReader, ByteRecordFile, ScratchFile, the
// save's overwrite in place, and every message of the service. Each
// operation that can fail gives the system's error code (0 for success), and
// asks the fault seam (system/file_faults.h) first.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "system/file_faults.h"
#include "system/files.h"

namespace px {
namespace detail {

// An open file: a descriptor or a handle; kNoFile for none.
using NativeFile = intptr_t;
constexpr NativeFile kNoFile = -1;
// The system's error code (errno, GetLastError); 0 is success.
using NativeError = uint32_t;

enum class OpenKind : uint8_t {
    kReading,       // FileReader: reading only, without waiting for a pipe's writer
    kReadingWriting,  // ByteRecordFile: an existing file, read and write access, shared for both
    kScratch,       // ScratchFile: a new file that must not exist yet, its owner's alone
};

NativeError NativeOpen(const std::string& path, OpenKind kind, NativeFile& file);
// What a file opened for reading is: a regular file (and its size), or a
// folder (an error, the system's reason for it), or else a pipe or a device.
NativeError NativeRegularSize(NativeFile file, bool& regular, uint64_t& size);
// Up to size bytes from the current position; got is 0 at the end.
NativeError NativeRead(NativeFile file, uint8_t* buffer, size_t size, size_t& got);
// From offset on into the spans, until they are full or the file ends;
// fileSize is the file's size when it was opened.
NativeError NativeReadAt(NativeFile file, uint64_t fileSize, uint64_t offset, const WritableByteSpan* spans, size_t count,
                         size_t& got);
// The pieces one after another from the current position.
NativeError NativeWrite(NativeFile file, const ByteSpan* pieces, size_t count);
// Moves the position to the start.
NativeError NativeRewind(NativeFile file);
// Makes room for the file to grow from `size` to `grown` bytes, so that
// writing them cannot run out of space; 0 also where the system cannot
// reserve (the write then finds out for itself).
NativeError NativeReserve(NativeFile file, uint64_t size, uint64_t grown);
// Ends the file at `size` bytes. With `seam` false it does not ask the fault
// seam: for putting old contents back after a fault.
NativeError NativeSetEnd(NativeFile file, uint64_t size, bool seam = true);
// Hands what the file was given to the medium.
NativeError NativeFlush(NativeFile file, bool seam = true);
// Releases the file whatever the outcome.
NativeError NativeClose(NativeFile file);
NativeError NativeDelete(const std::string& path);
// A scratch file's name taken away once its reader has it open: true when
// the name is gone or goes by itself with the last handle (Windows).
bool NativeDropScratchName(const std::string& path);
// The system's text for an error, in the component's code page.
std::string NativeReason(NativeError error);
// The system's error that stands for an injected fault.
NativeError NativeErrorOf(FileFault fault);

// The error of the fault the seam injects into the operation; 0 when it
// goes ahead (files.cpp).
NativeError Injected(FileOperation operation);

// The service's messages, each written once (files.cpp).
[[noreturn]] void OpenFailed(const std::string& path, const std::string& reason);
[[noreturn]] void CreateFailed(const std::string& path, NativeError error);
[[noreturn]] void ReadFailed(const std::string& path, NativeError error);

// Whether a file in a save's folder is a stale temporary of an earlier save
// by its name and age alone (its writer may still hold it: each backend
// asks that its own way).
bool StaleByNameAndAge(const std::string& name, int64_t secondsSinceWritten);

}  // namespace detail
}  // namespace px
