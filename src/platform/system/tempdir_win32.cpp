// The temporary folder as the system reports it (GetTempPathA), with its
// closing backslash.
#include <vector>

#include "system/tempdir.h"

#include <windows.h>

namespace px {

std::string TempFolder() {
    // Room for 1023 characters and the terminating null; a longer folder
    // is asked for again with the size the system names.
    char buffer[1024];
    DWORD length = GetTempPathA(sizeof buffer, buffer);
    if (length == 0) return std::string();
    if (length < sizeof buffer) return std::string(buffer, length);
    std::vector<char> large(length + 1);
    length = GetTempPathA(DWORD(large.size()), large.data());
    if (length == 0 || length >= large.size()) return std::string();
    return std::string(large.data(), length);
}

}  // namespace px
