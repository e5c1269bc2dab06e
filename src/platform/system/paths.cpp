#include "system/paths.h"

#include <cstring>

#include "rtl/failure.h"
#include "rtl/text.h"

namespace px {

std::string AnsiFileName(const std::u16string& wide) {
    std::string name = WideToAnsi(wide);
    if (AnsiToWide(name) != wide)
        throw Failure(Cp1251("Имя файла ") + name + Cp1251(" содержит символы, которых нет в кодовой странице ") +
                      std::to_string(AnsiCodePage()));
    return name;
}

std::string FileExtension(const std::string& path) {
    const char* delimiters = PathDelimiters();
    for (size_t i = path.size(); i-- > 0;) {
        if (path[i] == '.') return path.substr(i);
        if (path[i] && std::strchr(delimiters, path[i])) break;
    }
    return std::string();
}

}  // namespace px
