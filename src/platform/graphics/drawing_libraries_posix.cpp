#include "graphics/drawing_libraries_posix.h"

#include <dlfcn.h>

#include <string>

#include "rtl/failure.h"
#include "rtl/text.h"

namespace px {
namespace detail {

namespace {

// The libraries' run-time names, as their development packages link them.
constexpr const char* kLibraries[] = {"libfreetype.so.6", "libfontconfig.so.1", "libcairo.so.2"};

DrawingFunctions Load() {
    void* handles[sizeof kLibraries / sizeof kLibraries[0]];
    size_t count = 0;
    for (const char* name : kLibraries) {
        // Kept loaded for the rest of the process, as a linked library is.
        void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = ::dlerror();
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
