// The file service's fault seam, for tests: with a hook installed, every
// system operation of the service (on both backends) asks it first, and when
// the hook names a fault the operation fails as the system would fail it,
// with the matching system error, without taking place (a failed close still
// releases its handle). Without a hook the cost is one test of a pointer.
//
// Tests use it to fail the k-th operation of a save, a load or an export for
// every k and to check what each failure leaves behind. Nothing in the
// product installs a hook.
#pragma once

#include <cstdint>

namespace px {

enum class FileOperation : uint8_t {
    kOpen,    // opening or creating a file, and the write-access check
    kRead,
    kWrite,   // writing, reserving space, cutting to length
    kFlush,   // forcing the data to the medium
    kAttributes,  // permission bits, owner, attributes
    kRename,  // moving a file over another, replacing one
    kRemove,
    kClose,
};

enum class FileFault : uint8_t {
    kNone,          // the operation goes ahead
    kIoError,       // EIO / ERROR_IO_DEVICE
    kAccessDenied,  // EACCES / ERROR_ACCESS_DENIED
    kReadOnly,      // EROFS / ERROR_WRITE_PROTECT
    kNotFound,      // ENOENT / ERROR_FILE_NOT_FOUND
};

// Asked before each operation; context is the pointer given with the hook.
using FileFaultHook = FileFault (*)(void* context, FileOperation operation);

// Installs a hook (nullptr removes it). One at a time, for the whole process.
void SetFileFaultHook(FileFaultHook hook, void* context);

namespace detail {

extern FileFaultHook g_fileFaultHook;
FileFault AskFileFaultHook(FileOperation operation);

// The fault for the next operation: kNone unless a test installed a hook.
inline FileFault NextFileFault(FileOperation operation) {
    return g_fileFaultHook ? AskFileFaultHook(operation) : FileFault::kNone;
}

}  // namespace detail

}  // namespace px
