// pixolantra-host: drives the component exactly as the business application
// does, from statements given as arguments or on standard input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "host.h"
#include "members.h"
#include "rtl/text.h"
#include "system/library.h"

namespace {

// A statement as written, without the spaces and line end around it.
std::string Trimmed(const std::string& s) {
    const char* space = " \t\r\n";
    const size_t first = s.find_first_not_of(space);
    return first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(space) - first + 1);
}

// The component library beside this program.
std::string DefaultLibrary() { return px::ProgramDirectory() + px::PathSeparator() + px::ComponentLibraryName(); }

int Usage(const std::string& message) {
    std::fprintf(stderr, "pixolantra-host: %s\n%s", message.c_str(), host::RussianUi() ? "Справка: pixolantra-host --help\n" : "Try 'pixolantra-host --help'.\n");
    return 2;
}

}  // namespace

int HostMain(const std::vector<std::string>& args) {
    host::Options options;
    std::vector<std::string> statements;
    bool optionsDone = false;
    bool useClipboard = false, clipboardIsText = false;
    std::string clipboard;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        if (optionsDone || a.size() < 2 || a.compare(0, 2, "--") != 0) {
            statements.push_back(a);
        } else if (a == "--") {
            optionsDone = true;
        } else if (a == "--help") {
            host::PrintUsage(stdout);
            std::fputs("\n", stdout);
            host::PrintMembers(stdout);
            return 0;
        } else if (a == "--members") {
            host::PrintMembers(stdout);
            return 0;
        } else if (a == "--version") {
            host::PrintVersion(stdout);
            host::PrintVersionResources(stdout, options.library.empty() ? DefaultLibrary() : options.library);
            return 0;
        } else if (a == "--library") {
            if (!value(options.library)) return Usage("--library needs a path");
        } else if (a == "--code-page") {
            std::string v;
            if (!value(v) || v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
                return Usage("--code-page needs a number");
            host::SetComponentCodePage(v);
        } else if (a == "--decimal-separator") {
            std::string v;
            if (!value(v) || v.size() != 1) return Usage("--decimal-separator needs one character");
            host::SetComponentDecimalSeparator(v);
        } else if (a == "--register") {
            options.registration = host::Registration::kAlways;
        } else if (a == "--no-register") {
            options.registration = host::Registration::kNever;
        } else if (a == "--no-error-log") {
            options.errorLog = false;
        } else if (a == "--exact-args") {
            options.exactArgs = true;
        } else if (a == "--keep-going") {
            options.keepGoing = true;
        } else if (a == "--stop-on-error") {
            // The default now; the option stays so that old command lines run.
        } else if (a == "--clipboard" || a == "--clipboard-text") {
            if (!value(clipboard)) return Usage(a + " needs a value");
            clipboardIsText = a == "--clipboard-text";
            useClipboard = true;
        } else {
            return Usage("unknown option " + a);
        }
    }
    if (options.library.empty()) options.library = DefaultLibrary();

    // Parse everything first, so a statement that cannot be read runs nothing.
    const bool fromStdin = statements.empty();
    if (fromStdin) {
        const std::string bytes((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
        statements = host::StatementLines(bytes, px::AnsiCodePage());
    }
    // Where a statement stands, for messages: its line on standard input, or
    // its place among the statement arguments.
    auto where = [&](size_t i) {
        return std::string(fromStdin ? host::Say("line ", "строка ") : host::Say("statement ", "оператор ")) +
               std::to_string(i + 1);
    };
    struct Parsed {
        host::Statement statement;
        size_t index;  // into statements
    };
    std::vector<Parsed> parsed;
    for (size_t i = 0; i < statements.size(); ++i) {
        host::Statement st;
        std::string error;
        if (!host::ParseStatement(statements[i], st, error)) return Usage(where(i) + ": " + error + ": " + statements[i]);
        if (st.kind != host::Statement::Skip) parsed.push_back({st, i});
    }

    struct ClipboardScope {
        ~ClipboardScope() { host::FinishClipboard(); }
    } clipboardScope;
    if (useClipboard) {
        std::string error;
        if (!host::PrepareClipboard([&] {
                return clipboardIsText ? host::PutTextOnClipboard(clipboard, error)
                                       : host::PutFileOnClipboard(clipboard, error);
            }))
            return Usage(error);
    }

    host::Session session(options);
    std::string error;
    if (!session.Open(error)) {
        std::fprintf(stderr, "pixolantra-host: %s\n", error.c_str());
        return 2;
    }
    int status = 0;
    for (const Parsed& p : parsed) {
        const host::Outcome outcome = session.Run(p.statement, error);
        if (outcome == host::Outcome::Fatal) {
            std::fprintf(stderr, "pixolantra-host: %s\n", error.c_str());
            status = 2;
            break;
        }
        if (outcome == host::Outcome::Reported) {
            status = 1;
            std::fprintf(stderr, "pixolantra-host: %s: %s\n", where(p.index).c_str(),
                         Trimmed(statements[p.index]).c_str());
            // A reported failure is a run-time error of its statement: the
            // statements after it would work on what it failed to produce
            // (a save after a failed load writes the previous picture).
            if (!options.keepGoing) break;
        }
    }
    session.Close();
    return status;
}
