// The Windows test runner. wine 8.0 faults in one of its own threads while a
// process that has played many metafiles through the system's player shuts
// down, after every test has run and reported; the runner therefore ends the
// process with the tests' result once the output is flushed, instead of
// going through the process's shut-down.
//
// A run whose every test passed ends with the line "pixolantra_tests: all
// passed", which ctest requires (PASS_REGULAR_EXPRESSION): a process that
// wine ends with status 0 and no output (its wineserver gone) is no pass.
//
// PIXOLANTRA_TEST_PRELOAD names libraries (full paths, separated by ';') that
// the runner loads before any test runs, as another component of the
// business application may have loaded them before ours.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <windows.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (const char* preload = std::getenv("PIXOLANTRA_TEST_PRELOAD")) {
        std::string list = preload;
        for (size_t at = 0; at <= list.size();) {
            size_t end = list.find(';', at);
            if (end == std::string::npos) end = list.size();
            const std::string path = list.substr(at, end - at);
            at = end + 1;
            if (path.empty()) continue;
            if (!::LoadLibraryA(path.c_str())) {
                std::fprintf(stderr, "cannot preload %s: error %lu\n", path.c_str(), ::GetLastError());
                return 1;
            }
        }
    }
    const int result = RUN_ALL_TESTS();
    if (result == 0 && !::testing::GTEST_FLAG(list_tests)) std::printf("pixolantra_tests: all passed\n");
    std::fflush(stdout);
    std::fflush(stderr);
    ::TerminateProcess(::GetCurrentProcess(), UINT(result));
    return result;
}
