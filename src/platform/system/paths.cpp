#include "system/paths.h"

#include <algorithm>
#include <cstring>

#include "rtl/failure.h"
#include "rtl/text.h"

namespace px {

std::string AnsiFileName(const std::u16string& wide) {
    // The host's string has its length: a NUL inside is a character of the
    // name, which the system's calls would end there (and so open or write
    // another file).
    if (wide.find(u'\0') != std::u16string::npos) {
        std::u16string shown = wide;
        std::replace(shown.begin(), shown.end(), u'\0', u'?');
        throw Failure(Cp1251("Имя файла ") + WideToAnsi(shown) +
                      Cp1251(" содержит символ с кодом 0 (на его месте ?): такого имени у файла быть не может"));
    }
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
