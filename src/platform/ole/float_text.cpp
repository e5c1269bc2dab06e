// The general number format shared by both backends' reporting of floats.
#include <cstdio>

#include "ole/ole.h"

namespace px {

std::string FloatToText(double value, char decimalSeparator) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15G", value);
    std::string text(buf);
    for (char& c : text)
        if (c == '.') c = decimalSeparator;
    return text;
}

}  // namespace px
