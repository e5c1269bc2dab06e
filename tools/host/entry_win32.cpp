// The Windows host's entry: UTF-16 arguments become UTF-8, and the output is
// written as UTF-8 bytes, unchanged (no CR before LF), whether it goes to a
// console, a pipe or a file.
#include <cstdio>
#include <string>
#include <vector>

#include "host.h"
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


// The system's clipboard is shared by every program already.
bool PrepareClipboard(const std::function<bool()>& fill) { return fill(); }
void FinishClipboard() {}

}  // namespace host

extern "C" int wmain(int argc, wchar_t** argv) {
    ::SetConsoleOutputCP(CP_UTF8);
    ::_setmode(::_fileno(stdout), _O_BINARY);
    ::_setmode(::_fileno(stderr), _O_BINARY);
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::wstring w(argv[i]);
        args.push_back(px::WideToUtf8(std::u16string(w.begin(), w.end())));
    }
    return host::GuardedMain([&] { return HostMain(args); });
}
