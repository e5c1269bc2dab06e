// The portable host's entry, and its regional settings: environment variables
// that the library it loads reads as the user's settings.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <signal.h>
#include <unistd.h>
#include <string>
#include <vector>

#include "host.h"
#include "members.h"
#include "rtl/text.h"

int HostMain(const std::vector<std::string>& args);

namespace host {

// The component reads the variable when it loads; the host reads its
// statement files in the same code page.
void SetComponentCodePage(const std::string& codePage) {
    ::setenv("PIXOLANTRA_CODE_PAGE", codePage.c_str(), 1);
    px::SetAnsiCodePage(unsigned(std::strtoul(codePage.c_str(), nullptr, 10)));
}

void PrintVersionResources(std::FILE*, const std::string&) {}

bool RussianUi() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return std::strncmp(v, "ru", 2) == 0;
    }
    return false;
}

void SetComponentDecimalSeparator(const std::string& separator) {
    ::setenv("PIXOLANTRA_DECIMAL_SEPARATOR", separator.c_str(), 1);
}


namespace {

// The shared clipboard file this program made, in a fixed buffer so that a
// signal handler can remove it (unlink is safe there; nothing else is used).
char gClipboardFile[4096];

void RemoveClipboardFile() {
    if (gClipboardFile[0]) ::unlink(gClipboardFile);
    gClipboardFile[0] = '\0';
}

// A signal that ends the program removes the file first, then ends it as the
// signal would have.
void OnFatalSignal(int signal) {
    RemoveClipboardFile();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

bool PrepareClipboard(const std::function<bool()>& fill) {
    const char* own = std::getenv("PIXOLANTRA_CLIPBOARD");
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/pixolantra-clipboard-XXXXXX";
    if ((own && *own) || gClipboardFile[0] || path.size() >= sizeof gClipboardFile) return fill();
    // Every way out removes the file: a normal return (FinishClipboard), exit()
    // from anywhere (atexit), and the signals that end a program by default.
    static const bool installed = [] {
        std::atexit(RemoveClipboardFile);
        for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGABRT, SIGALRM, SIGUSR1, SIGUSR2,
                                 SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGXCPU, SIGXFSZ}) {
            struct sigaction before {};
            // Only a signal at its default action: one ignored when the program
            // started stays ignored, and a handler already there (a
            // sanitizer's) stays in charge.
            if (::sigaction(signal, nullptr, &before) != 0 || (before.sa_flags & SA_SIGINFO) ||
                before.sa_handler != SIG_DFL)
                continue;
            struct sigaction action {};
            action.sa_handler = OnFatalSignal;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
    // Signals wait while the name is recorded and the file written (its
    // content goes through a temporary file beside it, which a signal would
    // leave behind).
    sigset_t all, before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);
    struct Restore {
        sigset_t mask;
        ~Restore() { ::sigprocmask(SIG_SETMASK, &mask, nullptr); }
    } restore{before};
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return fill();
    ::close(fd);
    std::memcpy(gClipboardFile, path.c_str(), path.size() + 1);
    ::setenv("PIXOLANTRA_CLIPBOARD", path.c_str(), 1);
    return fill();
}

void FinishClipboard() { RemoveClipboardFile(); }

}  // namespace host

int main(int argc, char** argv) { return host::GuardedMain([&] { return HostMain(std::vector<std::string>(argv + 1, argv + argc)); }); }
