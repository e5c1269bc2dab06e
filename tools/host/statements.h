// The host program's statement language: `Name`, `Name(arg, ...)` and
// `Name = value`, with the literals of the platform's script language.
#pragma once

#include <string>
#include <vector>

namespace host {

struct Argument {
    enum Kind { Empty, Text, Integer, Real, Boolean, Null } kind = Empty;
    std::string text;  // UTF-8
    long long integer = 0;
    double real = 0;
    bool boolean = false;
};

struct Statement {
    enum Kind { Skip, Read, Call, Write } kind = Skip;
    std::string name;  // UTF-8
    std::vector<Argument> args;
};

// Parses one statement; false with a message when it cannot.
bool ParseStatement(const std::string& line, Statement& statement, std::string& error);

}  // namespace host
