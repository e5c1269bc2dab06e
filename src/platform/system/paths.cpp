#include "system/paths.h"

#include <cstring>

namespace px {

std::string FileExtension(const std::string& path) {
    const char* delimiters = PathDelimiters();
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == '.') return path.substr(i);
        if (path[i] && std::strchr(delimiters, path[i])) break;
    }
    return std::string();
}

}  // namespace px
