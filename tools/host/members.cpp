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

void PrintRows(std::FILE* out, const px::MemberInfo* rows, int32_t count, bool methods) {
    for (int32_t i = 0; i < count; ++i) {
        const px::MemberInfo& m = rows[i];
        std::string names = std::string(m.russianName) + " / " + m.englishName;
        if (methods) names += "(" + std::to_string(m.paramCount) + ")";
        std::fprintf(out, "  %d %s %s\n", int(i), Pad(names, 46).c_str(), m.summary);
    }
}

}  // namespace

void PrintMembers(std::FILE* out) {
    std::fputs("Properties (a read gives a text; a write has no effect):\n", out);
    PrintRows(out, px::kPropertyInfo, px::kPropertyCount, false);
    std::fputs("Methods (each gives back 0; a failure goes to the error log), with their parameters:\n", out);
    PrintRows(out, px::kMethodInfo, px::kMethodCount, true);
    std::fputs("SaveImage format codes (parameter 2, its low 8 bits; any other code fails and writes nothing):\n", out);
    for (const px::CodeInfo& c : px::kSaveFormatInfo) std::fprintf(out, "  %d  %s\n", int(c.code), c.meaning);
    std::fputs("AddWatermark positions (parameter 2, its low 8 bits):\n", out);
    for (const px::CodeInfo& c : px::kWatermarkPositionInfo) std::fprintf(out, "  %d  %s\n", int(c.code), c.meaning);
    std::fputs("     0 ------ 1 ------ 2\n"
               "     |                 |\n"
               "     |        3        |\n"
               "     |                 |\n"
               "     4 ------ 5 ------ 6\n"
               "Russian names match only under the Windows-1251 ANSI code page; English names everywhere.\n",
               out);
}

void PrintVersion(std::FILE* out) {
    std::fputs("pixolantra-host (" PX_PRODUCT_NAME ") " PX_VERSION "\n" PX_COPYRIGHT "\n", out);
}

}  // namespace host
