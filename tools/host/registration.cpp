// Whether the host registers the library it loads: not when the class is
// already registered to another library that exists, which is the user's
// installation (see Registration in host.h).
#include <cstdio>

#include "com/registry.h"
#include "host.h"
#include "system/files.h"

namespace host {

std::string RegisteredElsewhere(const std::string& library) {
    px::CLSID clsid;
    std::string server;
    if (!px::FindInprocServer(kProgId, clsid, server)) return {};
    if (!px::FileExists(server) || px::SameFile(server, library)) return {};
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
                 "pixolantra-host: %s is registered to %s; the registration is left as it is (--register moves it "
                 "here), and the class factory of %s makes the object\n",
                 kProgId, elsewhere.c_str(), options.library.c_str());
    return false;
}

}  // namespace host
