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

int HostMain(const std::vector<std::string>& args);

namespace host {

void SetComponentCodePage(const std::string& codePage) { ::setenv("PIXOLANTRA_CODE_PAGE", codePage.c_str(), 1); }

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

void PrepareClipboard() {
    if (const char* own = std::getenv("PIXOLANTRA_CLIPBOARD"); own && *own) return;
    if (gClipboardFile[0]) return;
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/pixolantra-clipboard-XXXXXX";
    if (path.size() >= sizeof gClipboardFile) return;
    // Every way out removes the file: a normal return (FinishClipboard), exit()
    // from anywhere (atexit), and the signals that end a program by default.
    static const bool installed = [] {
        std::atexit(RemoveClipboardFile);
        for (const int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGABRT, SIGALRM, SIGUSR1, SIGUSR2}) {
            struct sigaction action {};
            action.sa_handler = OnFatalSignal;
            sigemptyset(&action.sa_mask);
            struct sigaction before {};
            // A signal that was ignored when the program started stays ignored.
            if (::sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
            ::sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    (void)installed;
    sigset_t all, before;
    sigfillset(&all);
    ::sigprocmask(SIG_BLOCK, &all, &before);  // the name is recorded before a signal can look for it
    const int fd = ::mkstemp(path.data());
    if (fd >= 0) {
        ::close(fd);
        std::memcpy(gClipboardFile, path.c_str(), path.size() + 1);
    }
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    if (fd >= 0) ::setenv("PIXOLANTRA_CLIPBOARD", path.c_str(), 1);
}

void FinishClipboard() { RemoveClipboardFile(); }

}  // namespace host

int main(int argc, char** argv) { return host::GuardedMain([&] { return HostMain(std::vector<std::string>(argv + 1, argv + argc)); }); }
