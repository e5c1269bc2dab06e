// pixolantra-host: drives the component exactly as the business application
// does, from statements given as arguments or on standard input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "host.h"
#include "members.h"
#include "system/library.h"

namespace {

const char kUsage[] =
    "usage: pixolantra-host [options] [statement ...]\n"
    "\n"
    "Runs statements against one object of the component, from Init to Done.\n"
    "With no statement arguments, reads statements from standard input, one a line.\n"
    "\n"
    "Statements:  Name            read a property and print its value\n"
    "             Name(arg, ...)  call a method\n"
    "             Name = value    write a property\n"
    "Arguments:   \"text\" (\"\" for a quote), 42, 1.5, True, False, Null; nothing for an empty value\n"
    "\n"
    "Options:\n"
    "  --library PATH           the component library (default: beside this program)\n"
    "  --register               register the library even when AddIn.Pixolantra is\n"
    "                           registered to another library that exists\n"
    "  --no-register            do not register the library first; create AddIn.Pixolantra\n"
    "                           from whatever library the registry names for it\n"
    "  --code-page N            the ANSI code page the component sees (portable build only;\n"
    "                           default 1251; on Windows the system's own)\n"
    "  --decimal-separator C    the locale's decimal separator (portable build only;\n"
    "                           default ','; on Windows the user's regional settings)\n"
    "  --no-error-log           the connection offers no error log\n"
    "  --exact-args             pass exactly the arguments written, not as many as the method takes\n"
    "  --keep-going             go on after a reported failure (by default the run stops at\n"
    "                           the first one and names the statement that caused it)\n"
    "  --stop-on-error          accepted for old command lines: stopping is the default\n"
    "  --clipboard FILE         put the picture of FILE on the clipboard first (BMP, EMF, GIF, ICO, PNG, JPEG)\n"
    "  --clipboard-text TEXT    put only a text on the clipboard first\n"
    "  --members                list the members, the format codes and the watermark positions\n"
    "  --version                show the version\n"
    "  --help                   show this text and the members\n"
    "\n"
    "\n"
    "The host loads the library, registers it (DllRegisterServer), then creates the object\n"
    "by its ProgID AddIn.Pixolantra through the registry: on Windows the system's, in the\n"
    "portable build a file that PIXOLANTRA_REGISTRY names (default\n"
    "$XDG_CONFIG_HOME/pixolantra/classes or ~/.config/pixolantra/classes). When the ProgID\n"
    "is registered to another library that exists, it leaves that registration alone and\n"
    "says so (--register moves it to this library). When the ProgID is not registered,\n"
    "or registered elsewhere, it uses the loaded library's class factory.\n"
    "\n"
    "A failure that reaches the error log stops the run there, as a run-time error stops a\n"
    "script of the platform: the host names the statement and runs none after it\n"
    "(--keep-going runs them all).\n"
    "\n"
    "Exit status: 0 nothing reported, 1 a failure reached the error log, 2 usage error or unknown name.\n";

// A statement as written, without the spaces and line end around it.
std::string Trimmed(const std::string& s) {
    const char* space = " \t\r\n";
    const size_t first = s.find_first_not_of(space);
    return first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(space) - first + 1);
}

int Usage(const std::string& message) {
    std::fprintf(stderr, "pixolantra-host: %s\n%s", message.c_str(), "Try 'pixolantra-host --help'.\n");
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
            std::fputs(kUsage, stdout);
            std::fputs("\n", stdout);
            host::PrintMembers(stdout);
            return 0;
        } else if (a == "--members") {
            host::PrintMembers(stdout);
            return 0;
        } else if (a == "--version") {
            host::PrintVersion(stdout);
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
    if (options.library.empty())
        options.library = px::ProgramDirectory() + px::PathSeparator() + px::ComponentLibraryName();

    // Parse everything first, so a statement that cannot be read runs nothing.
    const bool fromStdin = statements.empty();
    if (fromStdin) {
        std::string line;
        while (std::getline(std::cin, line)) statements.push_back(line);
    }
    // Where a statement stands, for messages: its line on standard input, or
    // its place among the statement arguments.
    auto where = [&](size_t i) { return (fromStdin ? "line " : "statement ") + std::to_string(i + 1); };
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
            // A reported failure is a run-time error of its statement: the
            // statements after it would work on what it failed to produce
            // (a save after a failed load writes the previous picture).
            if (!options.keepGoing) {
                std::fprintf(stderr, "pixolantra-host: %s: %s\n", where(p.index).c_str(),
                             Trimmed(statements[p.index]).c_str());
                break;
            }
        }
    }
    session.Close();
    return status;
}
