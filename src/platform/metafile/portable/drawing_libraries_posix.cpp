#include "metafile/portable/drawing_libraries_posix.h"

#include <dlfcn.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "rtl/failure.h"
#include "rtl/text.h"

namespace px {
namespace detail {

namespace {

// The libraries' run-time names, as their development packages link them.
constexpr const char* kLibraries[] = {"libfreetype.so.6", "libfontconfig.so.1", "libcairo.so.2"};

// The C library's loader text for a segment that could not be mapped.
constexpr char kMapFailed[] = "failed to map segment";

// Whether the address space lacks room for a library: a reservation of
// more than any of them spans fails. Asked when the loader's failure names
// no reason (its errno and its text do not always say that a mapping
// failed for want of memory).
bool NoRoomToMap() {
    constexpr size_t kProbe = size_t(4) << 20;
    void* p = ::mmap(nullptr, kProbe, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED) return errno == ENOMEM;
    ::munmap(p, kProbe);
    return false;
}

DrawingFunctions Load() {
    void* handles[sizeof kLibraries / sizeof kLibraries[0]];
    size_t count = 0;
    for (const char* name : kLibraries) {
        // Kept loaded for the rest of the process, as a linked library is.
        errno = 0;
        void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            // A library (or one it needs) that cannot be mapped is memory
            // running out, not a fault of the file being drawn: the
            // installed libraries fail to map for want of address space.
            const int error = errno;
            const char* why = ::dlerror();
            if (error == ENOMEM || (why && (std::strstr(why, std::strerror(ENOMEM)) || std::strstr(why, kMapFailed))) ||
                NoRoomToMap())
                throw OutOfMemory(kOutOfMemoryMessage);
            throw Failure(Cp1251("Не загружается библиотека рисования ") + name + ": " + (why ? why : "?"));

        }
        handles[count++] = handle;
    }
    DrawingFunctions f{};
    auto find = [&](const char* name) -> void* {
        for (size_t i = 0; i < count; ++i)
            if (void* symbol = ::dlsym(handles[i], name)) return symbol;
        throw Failure(Cp1251("В библиотеках рисования нет функции ") + name);
    };
#define PX_DRAWING_FIND(name) f.name = reinterpret_cast<decltype(f.name)>(find(#name));
    PX_DRAWING_FUNCTIONS(PX_DRAWING_FIND)
#undef PX_DRAWING_FIND
    return f;
}

}  // namespace

const DrawingFunctions& DrawingLibraries() {
    static const DrawingFunctions functions = Load();
    return functions;
}

}  // namespace detail
}  // namespace px
