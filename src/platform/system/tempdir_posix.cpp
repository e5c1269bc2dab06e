// The temporary folder of a POSIX process: $TMPDIR when it is set and not
// empty, otherwise /tmp. A folder whose name the ANSI code page cannot hold
// fails as such a file name does, instead of leading to another folder.
#include <cstdlib>

#include "rtl/text.h"
#include "system/paths.h"
#include "system/tempdir.h"

namespace px {

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = dir && *dir ? AnsiFileName(Utf8ToWide(dir)) : std::string("/tmp");
    if (folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace px
