// Whether the host registers the library it loads: not when the class is
// already registered to another library that exists, which is the user's
// installation (see Registration in host.h).
#include <cstdio>

#include "com/registry.h"
#include "host.h"
#include "members.h"
#include "system/library.h"

namespace host {

std::string RegisteredElsewhere(const std::string& library) {
    px::CLSID clsid;
    std::string server;
    if (!px::FindInprocServer(kProgId, clsid, server)) return {};
    // Both paths are UTF-8; the registry may hold the short 8.3 form of the
    // very file loaded, so the files are compared, not their spellings.
    if (!px::LibraryFileExists(server) || px::SameLibraryFile(server, library)) return {};
    return server;
}

bool ShouldRegister(const Options& options, std::string& elsewhere) {
    elsewhere.clear();
    switch (options.registration) {
    case Registration::kAlways: return true;
    case Registration::kNever: return false;
    case Registration::kUnlessElsewhere: break;
    }
    elsewhere = RegisteredElsewhere(options.library);
    if (elsewhere.empty()) return true;
    std::fprintf(stderr,
                 Say("pixolantra-host: %s is registered to %s; the registration is left as it is (--register moves "
                     "it here), and the class factory of %s makes the object\n",
                     "pixolantra-host: %s зарегистрирована на %s; регистрация оставлена как есть (--register "
                     "переносит её сюда), объект создаёт фабрика классов %s\n"),
                 kProgId, elsewhere.c_str(), options.library.c_str());
    return false;
}

}  // namespace host
