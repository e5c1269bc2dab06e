// The decoders' messages, in Russian, saying what is wrong with the data:
// cut short, not of the format at all, or damaged in a way the detail names.
// The picture loader adds the file's name (LoadPicture).
#pragma once

#include <string>

#include "rtl/text.h"

namespace px::detail {

// "Файл JPEG обрезан или повреждён: данные кончаются раньше изображения"
inline std::string CutShortMessage(const char* format) {
    return Cp1251("Файл ") + format + Cp1251(" обрезан или повреждён: данные кончаются раньше изображения");
}

// "Это не файл PNG: в начале нет его подписи"
inline std::string NotOfFormatMessage(const char* format) {
    return Cp1251("Это не файл ") + format + Cp1251(": в начале нет его подписи");
}

// "Файл GIF повреждён: <detail>", the detail in the component's code page.
inline std::string DamagedMessage(const char* format, const std::string& detail) {
    return Cp1251("Файл ") + format + Cp1251(" повреждён: ") + detail;
}

// Every BMP that the reader refuses, and a clipboard bitmap that cannot be read.
inline std::string InvalidBitmapMessage() { return Cp1251("Точечный рисунок повреждён или это не BMP"); }

}  // namespace px::detail
