// The Windows test runner. wine 8.0 faults in one of its own threads while a
// process that has played many metafiles through the system's player shuts
// down, after every test has run and reported; the runner therefore ends the
// process with the tests' result once the output is flushed, instead of
// going through the process's shut-down.
#include <gtest/gtest.h>

#include <cstdio>

#include <windows.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::fflush(stdout);
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), UINT(result));
    return result;
}
