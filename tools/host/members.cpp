// What the component offers, for the host's users: its members with both
// names and their parameters, SaveImage's format codes and AddWatermark's
// positions, all printed from the component's own member rows.
#include "members.h"

#include <cstring>
#include <string>

#include "image/members.h"
#include "px_version.h"

namespace host {

namespace {

// Pads a UTF-8 text to a width counted in characters, not bytes.
std::string Pad(const std::string& text, size_t width) {
    size_t chars = 0;
    for (unsigned char c : text) chars += (c & 0xC0) != 0x80;
    return chars >= width ? text + " " : text + std::string(width - chars, ' ');
}

void PrintRows(std::FILE* out, const px::MemberInfo* rows, int32_t count, bool methods, bool russian) {
    for (int32_t i = 0; i < count; ++i) {
        const px::MemberInfo& m = rows[i];
        std::string names = std::string(m.russianName) + " / " + m.englishName;
        if (methods) names += "(" + std::to_string(m.paramCount) + ")";
        std::fprintf(out, "  %d %s %s\n", int(i), Pad(names, 46).c_str(), px::MemberSummary(m, russian).c_str());
    }
}

// The listing's headings, in English and in Russian.
struct MemberTexts {
    const char* properties;
    const char* methods;
    const char* formats;
    const char* positions;
    const char* names;
};

constexpr MemberTexts kEnglish = {
    "Properties (a read gives a text; a write has no effect):\n",
    "Methods (each gives back 0; a failure goes to the error log), with their parameters:\n",
    "SaveImage format codes (parameter 2, its low 8 bits; any other code fails and writes nothing):\n",
    "AddWatermark positions (parameter 2, its low 8 bits):\n",
    "Russian names match only under the Windows-1251 ANSI code page; English names everywhere.\n",
};

constexpr MemberTexts kRussian = {
    "Свойства (чтение даёт строку, присваивание ничего не меняет):\n",
    "Методы (каждый возвращает 0; ошибка попадает в журнал ошибок) и их параметры:\n",
    "Коды формата СохранитьИзображение (параметр 2, младшие 8 битов; другой код — ошибка, "
    "ничего не записывается):\n",
    "Позиции знака ДобавитьВодянойЗнак (параметр 2, младшие 8 битов):\n",
    "Русские имена находятся только при кодовой странице ANSI 1251; английские — всегда.\n",
};

}  // namespace

void PrintMembers(std::FILE* out) {
    const bool russian = RussianUi();
    const MemberTexts& t = russian ? kRussian : kEnglish;
    std::fputs(t.properties, out);
    PrintRows(out, px::kPropertyInfo, px::kPropertyCount, false, russian);
    std::fputs(t.methods, out);
    PrintRows(out, px::kMethodInfo, px::kMethodCount, true, russian);
    std::fputs(t.formats, out);
    for (const px::CodeInfo& c : px::kSaveFormatInfo)
        std::fprintf(out, "  %d  %s\n", int(c.code), russian ? c.meaningRu : c.meaning);
    std::fputs(t.positions, out);
    for (const px::CodeInfo& c : px::kWatermarkPositionInfo)
        std::fprintf(out, "  %d  %s\n", int(c.code), russian ? c.meaningRu : c.meaning);
    std::fputs("     0 ------ 1 ------ 2\n"
               "     |                 |\n"
               "     |        3        |\n"
               "     |                 |\n"
               "     4 ------ 5 ------ 6\n",
               out);
    std::fputs(t.names, out);
}

void PrintVersion(std::FILE* out) {
    std::fputs("pixolantra-host (" PX_PRODUCT_NAME ") " PX_VERSION "\n" PX_COPYRIGHT "\n", out);
}

}  // namespace host
