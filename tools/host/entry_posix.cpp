// The portable host's entry, and its regional settings: environment variables
// that the library it loads reads as the user's settings.
#include <cstdlib>
#include <string>
#include <vector>

#include "host.h"

int HostMain(const std::vector<std::string>& args);

namespace host {

void SetComponentCodePage(const std::string& codePage) { ::setenv("PIXOLANTRA_CODE_PAGE", codePage.c_str(), 1); }

void SetComponentDecimalSeparator(const std::string& separator) {
    ::setenv("PIXOLANTRA_DECIMAL_SEPARATOR", separator.c_str(), 1);
}

bool ExtraOption(const std::vector<std::string>&, size_t&) { return false; }

}  // namespace host

int main(int argc, char** argv) { return HostMain(std::vector<std::string>(argv + 1, argv + argc)); }
