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
                 "pixolantra-host: --code-page has no effect on Windows; the component uses the ANSI code page "
                 "of the calling thread's locale (%u)\n",
                 px::AnsiCodePage());
}

void SetComponentDecimalSeparator(const std::string&) {
    std::fprintf(stderr,
                 "pixolantra-host: --decimal-separator has no effect on Windows; the component uses the user's "
                 "regional settings ('%c')\n",
                 px::DecimalSeparator());
}


bool RussianUi() { return ::GetACP() == 1251; }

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
