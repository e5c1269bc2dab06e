// The portable host's entry, and its regional settings: environment variables
// that the library it loads reads as the user's settings.
#include <cstdlib>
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
std::string gClipboardFile;
}

void PrepareClipboard() {
    if (const char* own = std::getenv("PIXOLANTRA_CLIPBOARD"); own && *own) return;
    const char* tmp = std::getenv("TMPDIR");
    std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/pixolantra-clipboard-XXXXXX";
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return;
    ::close(fd);
    gClipboardFile = path;
    ::setenv("PIXOLANTRA_CLIPBOARD", path.c_str(), 1);
}

void FinishClipboard() {
    if (!gClipboardFile.empty()) ::unlink(gClipboardFile.c_str());
    gClipboardFile.clear();
}

}  // namespace host

int main(int argc, char** argv) { return HostMain(std::vector<std::string>(argv + 1, argv + argc)); }
