// The host's --help, --members and --version texts. --help and --members
// are Russian when RussianUi() says so, English otherwise.
#pragma once

#include <cstdio>

namespace host {

// Whether the user reads Russian: on Windows, the ANSI code page is 1251;
// in the portable build, the locale (LC_ALL, LC_MESSAGES or LANG) is ru_*.
bool RussianUi();

void PrintUsage(std::FILE* out);
void PrintMembers(std::FILE* out);
void PrintVersion(std::FILE* out);

}  // namespace host
