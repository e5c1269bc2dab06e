// The host program, run as a person runs it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "test_support.h"

namespace {

struct HostRun {
    int status = -1;
    std::string out, err;
};

// Runs the host with arguments (already shell-quoted) and optional input.
HostRun Host(const std::string& args, const std::string& input = "") {
    pxtest::TempDir dir;
    const std::string in = dir.Path("in"), out = dir.Path("out"), err = dir.Path("err");
    std::ofstream(in) << input;
    const std::string command = std::string("'") + PX_HOST_PATH + "' " + args + " <'" + in + "' >'" + out +
                                "' 2>'" + err + "'";
    HostRun r;
    const int raw = std::system(command.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    auto slurp = [](const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

TEST(HostProgram, ReadsTheEmptyImage) {
    const HostRun r = Host("ImageSize Width Высота unknown 'Close()'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0x0\n0\n0\n\n");
    EXPECT_EQ(r.err, "");
}

TEST(HostProgram, UnknownNamesStopWithStatusTwo) {
    HostRun r = Host("Width width Height");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "0\n");
    EXPECT_NE(r.err.find("width"), std::string::npos);
    r = Host("'close()'");
    EXPECT_EQ(r.status, 2);
}

TEST(HostProgram, RussianNamesNeedCodePage1251) {
    HostRun r = Host("--code-page 1252 Width Height");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n0\n");
    r = Host("--code-page 1252 Ширина");
    EXPECT_EQ(r.status, 2);
    r = Host("--code-page 1251 Ширина 'Закрыть();'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");
}

TEST(HostProgram, StatementsFromStandardInput) {
    const HostRun r = Host("", "// a comment\n\nImageSize;\n  Width = 5\nWidth\nClose()\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0x0\n0\n");
}

TEST(HostProgram, ParseAndUsageErrors) {
    for (const char* args : {"'Close('", "'Close(\"unterminated)'", "'Close() extra'", "'Close(1 2)'",
                             "'Width = @'", "--bogus", "--code-page x", "'Close(1)'"}) {
        const HostRun r = Host(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_FALSE(r.err.empty()) << args;
        EXPECT_EQ(r.out, "") << args;  // nothing runs when a statement cannot be read
    }
    const HostRun help = Host("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--library"), std::string::npos);
}

TEST(HostProgram, ExactArgumentsReachTheComponent) {
    // Close takes no parameters; with --exact-args the host passes them anyway.
    const HostRun r = Host("--exact-args 'Close(1, \"a\"\"b\", , True, Null, 2.5e3)' ImageSize");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0x0\n");
}

}  // namespace
