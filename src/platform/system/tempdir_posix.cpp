// The temporary folder of a POSIX process: $TMPDIR when it is set and not
// empty, otherwise /tmp.
#include <cstdlib>

#include "rtl/text.h"
#include "system/tempdir.h"

namespace px {

std::string TempFolder() {
    const char* dir = std::getenv("TMPDIR");
    std::string folder = dir && *dir ? WideToAnsi(Utf8ToWide(dir)) : std::string("/tmp");
    if (folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace px
