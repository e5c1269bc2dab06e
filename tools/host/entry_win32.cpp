// The Windows host's entry: UTF-16 arguments become UTF-8, and the output is
// written as UTF-8 bytes, unchanged (no CR before LF), whether it goes to a
// console, a pipe or a file. The console's output code page is set to UTF-8
// for the run and given back as it was when the program ends.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "host.h"
#include "members.h"
#include "rtl/text.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>

int HostMain(const std::vector<std::string>& args);

namespace host {

// The component takes the regional settings of the system and of the
// calling thread on Windows; the portable build's switches cannot change them.
void SetComponentCodePage(const std::string&) {
    std::fprintf(stderr,
                 Say("pixolantra-host: --code-page has no effect on Windows; the component uses the ANSI code page "
                     "of the calling thread's locale (%u)\n",
                     "pixolantra-host: --code-page в Windows не действует; компонента берёт кодовую страницу ANSI "
                     "из языкового стандарта вызывающего потока (%u)\n"),
                 px::AnsiCodePage());
}

void SetComponentDecimalSeparator(const std::string&) {
    std::fprintf(stderr,
                 Say("pixolantra-host: --decimal-separator has no effect on Windows; the component uses the user's "
                     "regional settings ('%c')\n",
                     "pixolantra-host: --decimal-separator в Windows не действует; компонента берёт разделитель из "
                     "региональных стандартов пользователя ('%c')\n"),
                 px::DecimalSeparator());
}


bool RussianUi() { return ::GetACP() == 1251; }

namespace {

// A file's version resource, read through the system; empty when it has none.
std::vector<char> VersionBlock(const std::wstring& file) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(file.c_str(), &ignored);
    std::vector<char> block(size);
    if (size == 0 || !::GetFileVersionInfoW(file.c_str(), 0, size, block.data())) block.clear();
    return block;
}

// One string of the resource, from the table of `language` (040904B0 or
// 041904B0); empty when there is none.
std::wstring VersionString(std::vector<char>& block, const wchar_t* language, const wchar_t* name) {
    const std::wstring key = std::wstring(L"\\StringFileInfo\\") + language + L"\\" + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (block.empty() || !::VerQueryValueW(block.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) ||
        !value)
        return {};
    return std::wstring(value, length && value[length - 1] == 0 ? length - 1 : length);
}

// The file version of the fixed part, as a.b.c.d; empty when there is none.
std::string FileVersion(std::vector<char>& block) {
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    if (block.empty() || !::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info ||
        length < sizeof *info)
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", info->dwFileVersionMS >> 16, info->dwFileVersionMS & 0xFFFF,
                  info->dwFileVersionLS >> 16, info->dwFileVersionLS & 0xFFFF);
    return text;
}

std::string Utf8(const std::wstring& w) { return px::WideToUtf8(std::u16string(w.begin(), w.end())); }

}  // namespace

// One line a file, this program's and the library's: its name, its file
// version (what an upgrade that replaced only the library shows), its
// description and its copyright.
void PrintVersionResources(std::FILE* out, const std::string& library) {
    const wchar_t* language = RussianUi() ? L"041904B0" : L"040904B0";
    wchar_t self[MAX_PATH + 1] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::u16string lib = px::Utf8ToWide(library);
    for (const std::wstring& file : {std::wstring(self), std::wstring(lib.begin(), lib.end())}) {
        std::vector<char> block = VersionBlock(file);
        const std::wstring name = file.substr(file.find_last_of(L"\\/") + 1);
        const std::wstring description = VersionString(block, language, L"FileDescription");
        if (block.empty()) {
            std::fprintf(out, Say("%s: no version resource (%s)\n", "%s: нет сведений о версии (%s)\n"),
                         Utf8(name).c_str(), Utf8(file).c_str());
            continue;
        }
        std::fprintf(out, Say("%s, file version %s: %s; %s\n", "%s, версия файла %s: %s; %s\n"), Utf8(name).c_str(),
                     FileVersion(block).c_str(), Utf8(description).c_str(),
                     Utf8(VersionString(block, language, L"LegalCopyright")).c_str());
    }
}

// The system's clipboard is shared by every program already.
bool PrepareClipboard(const std::function<bool()>& fill) { return fill(); }
void FinishClipboard() {}

}  // namespace host

namespace {

// The console's output code page before the run; 0 when there is no console.
UINT gConsoleOutputCodePage = 0;

void RestoreConsoleOutputCodePage() {
    if (gConsoleOutputCodePage != 0) ::SetConsoleOutputCP(gConsoleOutputCodePage);
}

// Ctrl+C and closing the window end the program without its exit path.
BOOL WINAPI OnConsoleEnd(DWORD) {
    RestoreConsoleOutputCodePage();
    return FALSE;  // the default handling ends the program
}

// UTF-8 output for the run; the previous code page comes back at exit,
// however the program ends.
void UseUtf8Console() {
    gConsoleOutputCodePage = ::GetConsoleOutputCP();
    if (gConsoleOutputCodePage == 0) return;
    ::SetConsoleOutputCP(CP_UTF8);
    std::atexit(RestoreConsoleOutputCodePage);
    ::SetConsoleCtrlHandler(OnConsoleEnd, TRUE);
}

}  // namespace

extern "C" int wmain(int argc, wchar_t** argv) {
    UseUtf8Console();
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::wstring w(argv[i]);
        args.push_back(px::WideToUtf8(std::u16string(w.begin(), w.end())));
    }
    return host::GuardedMain([&] { return HostMain(args); });
}
