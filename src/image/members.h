// The script-visible members as data: names, parameter counts and, for
// people, what the parameters mean; with the values that SaveImage's format
// code and AddWatermark's position take. The member lists of T_vk_object pair
// each row with its routine; the host program prints the same rows for its
// users (--members), so names and counts are written once.
#pragma once

#include <cstdint>
#include <string>

#include "formats/extensions.h"

namespace px {

struct MemberInfo {
    const char* russianName;  // UTF-8 in the source; delivered in Windows-1251
    const char* englishName;
    int32_t paramCount;
    bool nameAsVariant;   // BinaryData delivers its names in a VARIANT
    const char* summary;  // a property's value, or a method's parameters in order
    const char* summaryRu;  // the same in Russian, UTF-8
};

constexpr int32_t kPropertyCount = 5;
// The first seven methods are those of release 1.0; those of 1.1 follow
// them, so that no earlier number changes.
constexpr int32_t kMethodCount = 11;

// Where a summary names the extensions GetImage loads by name, it has this
// mark; MemberSummary puts the table of formats' list in its place.
inline constexpr char kLoadedExtensionsMark[] = "{extensions}";

// In member-number order.
inline constexpr MemberInfo kPropertyInfo[kPropertyCount] = {
    {"РазмерИзображения", "ImageSize", 0, false, "width \"x\" height, e.g. 640x480; 0x0 without an image",
     "ширина, латинская «x», высота, например 640x480; без изображения 0x0"},
    {"Ширина", "Width", 0, false, "the width in pixels", "ширина в пикселях"},
    {"Высота", "Height", 0, false, "the height in pixels", "высота в пикселях"},
    {"ДвоичныеДанные", "BinaryData", 0, true, "the image as JPEG (quality 90) in Base64, lines of 72 characters, CR LF",
     "изображение в JPEG (качество 90) текстом Base64, строки по 72 символа, CR LF"},
    {"unknown", "unknown", 0, false, "the empty text", "пустая строка"},
};

inline constexpr MemberInfo kMethodInfo[kMethodCount] = {
    {"ПолучитьИзображение", "GetImage", 1, false,
     "file name ({extensions}, exactly so; empty: the clipboard)",
     "имя файла ({extensions}, строго так; пустое — буфер обмена)"},
    {"ОбрезатьИзображение", "CropImage", 5, false, "left, right, top, bottom margin, in percent (Boolean)",
     "левое, правое, верхнее, нижнее поле, в процентах (да/нет)"},
    {"ПовернутьИзображение", "RotateImage", 3, false,
     "mirror left-right (Boolean), mirror top-bottom (Boolean), turn (1 clockwise, -1 counter-clockwise, 0)",
     "отразить по горизонтали (да/нет), отразить по вертикали (да/нет), поворот на 90° (1 по часовой, -1 против, 0)"},
    {"ИзменитьРазмерИзображения", "ResizeImage", 4, false,
     "width, height, percentage (above 0 larger, below 0 smaller; decides first), keep proportions (Boolean)",
     "ширина, высота, процент (больше 0 — увеличить, меньше 0 — уменьшить; решает первым), сохранять пропорции (да/нет)"},
    {"ДобавитьВодянойЗнак", "AddWatermark", 3, false, "picture file name, position (below), opacity in percent 0-100 (above 100 acts as 100)",
     "имя файла знака, позиция (ниже), непрозрачность в процентах 0-100 (больше 100 — как 100)"},
    {"СохранитьИзображение", "SaveImage", 4, false,
     "file name, format code (below), quality or compression, delete the source file (Boolean)",
     "имя файла, код формата (ниже), качество или сжатие, удалить исходный файл (да/нет)"},
    {"Закрыть", "Close", 0, false, "none: forgets the image", "без параметров: освобождает изображение"},
    {"ЗагрузитьФото", "LoadPhoto", 1, false,
     "file name (any extension: the content decides; a JPEG turned upright; up to 200 megapixels; empty: the clipboard)",
     "имя файла (любое расширение: решает содержимое; JPEG ставится по EXIF; до 200 мегапикселей; пустое — буфер обмена)"},
    {"ЗагрузитьДвоичныеДанные", "LoadBinaryData", 1, false,
     "Base64 text of a picture file (line breaks allowed); records no source file",
     "текст Base64 файла картинки (переводы строк допустимы); исходный файл не запоминается"},
    {"ФайлВТекст", "FileToText", 1, false, "file name; gives back its bytes as Base64 lines, as BinaryData (up to 64 MB)",
     "имя файла; возвращает его байты текстом Base64 в строках, как ДвоичныеДанные (до 64 МБ)"},
    {"ТекстВФайл", "TextToFile", 2, false, "Base64 text, file name: writes the text's bytes to the file (up to 64 MB)",
     "текст Base64, имя файла: записывает байты текста в файл (до 64 МБ)"},
};

struct CodeInfo {
    int32_t code;
    const char* meaning;
    const char* meaningRu;  // UTF-8
};

// SaveImage's format codes (low 8 bits of the parameter).
inline constexpr CodeInfo kSaveFormatInfo[] = {
    {0, "BMP, in the image's own pixel format; quality unused", "BMP в формате пикселей изображения; качество не используется"},
    {1, "JPEG; quality 1-100, 0 = 90, above 100 = 100", "JPEG; качество 1-100, 0 = 90, больше 100 = 100"},
    {2, "PNG; level 1-9 as given, 0 = 7, 10 and more = quality / 10 rounded (at most 9)",
     "PNG; уровень 1-9 как задан, 0 = 7, от 10 — качество / 10 с округлением (не больше 9)"},
};

// AddWatermark's positions (low 8 bits of the parameter); 7 to 255 act as 3.
inline constexpr CodeInfo kWatermarkPositionInfo[] = {
    {0, "top left", "слева вверху"},
    {1, "top centre", "вверху по центру"},
    {2, "top right", "справа вверху"},
    {3, "centre (also 7 to 255)", "в центре (также 7-255)"},
    {4, "bottom left", "слева внизу"},
    {5, "bottom centre", "внизу по центру"},
    {6, "bottom right", "справа внизу"},
};

// A member's summary as people read it, in English or in Russian (UTF-8),
// the mark replaced.
inline std::string MemberSummary(const MemberInfo& member, bool russian) {
    std::string text = russian ? member.summaryRu : member.summary;
    const std::string mark = kLoadedExtensionsMark, extensions = ExtensionsLoadedByName();
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + extensions.size()))
        text.replace(at, mark.size(), extensions);
    return text;
}

}  // namespace px
