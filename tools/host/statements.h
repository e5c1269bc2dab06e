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

// A statement file's bytes as its lines in UTF-8, read as a Windows user
// saves such a file: UTF-16 (little or big endian) with its byte-order mark,
// UTF-8 with or without one, or, when the bytes are not valid UTF-8, the
// ANSI code page `codePage`. Line ends are LF or CR LF; a last line without
// one counts. A string literal may run over line breaks, which it keeps: its
// statement stands at its first line, and the lines it takes after that are
// empty ones.
std::vector<std::string> StatementLines(const std::string& bytes, unsigned codePage);

// Parses one statement; false with a message when it cannot.
bool ParseStatement(const std::string& line, Statement& statement, std::string& error);

}  // namespace host
