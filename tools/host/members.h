// The host's --members and --version texts.
#pragma once

#include <cstdio>

namespace host {

void PrintMembers(std::FILE* out);
void PrintVersion(std::FILE* out);

}  // namespace host
