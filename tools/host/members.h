// The host's --help, --members and --version texts. --help and --members
// are Russian when RussianUi() says so, English otherwise.
#pragma once

#include <cstdio>
#include <string>

namespace host {

// Whether the user reads Russian: on Windows, the ANSI code page is 1251;
// in the portable build, the locale (LC_ALL, LC_MESSAGES or LANG) is ru_*.
bool RussianUi();
// A notice of the host's in the user's language: `russian` under RussianUi(),
// `english` otherwise.
inline const char* Say(const char* english, const char* russian) { return RussianUi() ? russian : english; }

void PrintUsage(std::FILE* out);
void PrintMembers(std::FILE* out);
void PrintVersion(std::FILE* out);
// The description and copyright strings of the version resources of this
// program and of the component library, in the table of the user's language
// (Russian under RussianUi(), else English), read back through the system;
// nothing in the portable build, whose files have no such resource.
void PrintVersionResources(std::FILE* out, const std::string& library);

}  // namespace host
