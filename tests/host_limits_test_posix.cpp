// The host program at its limits: under a memory ceiling it reports what
// ran out instead of aborting, and no way out leaves its shared clipboard
// file behind in the temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "formats/bmp.h"
#include "test_support.h"

#if defined(__SANITIZE_ADDRESS__)
#define PX_HOST_SANITIZED 1
#endif

namespace {

namespace fs = std::filesystem;

size_t Entries(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder)) n += e.exists() ? 1 : 0;
    return n;
}

// A picture of noise, whose JPEG is about as large as its pixels.
void WriteNoiseBmp(const std::string& path, int32_t side) {
    px::Bitmap b(side, side, px::PixelFormat::Bits24);
    std::mt19937 rng(7);
    for (int32_t y = 0; y < side; ++y)
        for (size_t i = 0; i < size_t(side) * 3; ++i) b.WritableRow(y)[i] = uint8_t(rng());
    pxtest::WriteBytes(path, px::EncodeBmp(b).Bytes());
}

// Runs the host under address-space ceilings, in 8 KB steps from 4 MB to
// 9 MB (where it starts with little to spare: even the object of an
// exception may not be had) and in 8 MB steps from 16 MB up: a run may
// succeed or report a failure, never abort, and leaves no file. Below some
// ceiling the system's loader cannot start the program at all (status 127).
TEST(HostLimits, UnderAMemoryCeilingTheHostReportsAndLeavesNothing) {
#ifdef PX_HOST_SANITIZED
    GTEST_SKIP() << "a sanitized host cannot run under an address-space ceiling";
#endif
    pxtest::TempDir dir;
    const std::string picture = dir.Path("noise.bmp"), tmp = dir.Path("tmp"), script = dir.Path("run.sh");
    fs::create_directory(tmp);
    WriteNoiseBmp(picture, 2000);
    std::ofstream(script) << "for kb in $(seq 4000 8 9000) $(seq 16000 8000 400000); do\n"
                          << "  (ulimit -v $kb; TMPDIR='" << tmp << "' '" << PX_HOST_PATH
                          << "' --clipboard-text x 'GetImage(\"" << picture
                          << "\")' BinaryData >/dev/null 2>&1); rc=$?\n"
                          << "  echo \"$kb $rc $(ls -A '" << tmp << "' | wc -l)\"\n"
                          << "done >'" << dir.Path("runs") << "'\n";
    ASSERT_EQ(std::system(("sh '" + script + "'").c_str()), 0);
    std::ifstream runs(dir.Path("runs"));
    int kb = 0, rc = 0, left = 0, succeeded = 0, failed = 0;
    bool started = false;
    while (runs >> kb >> rc >> left) {
        if (rc == 127 && !started) continue;
        started = true;
        EXPECT_TRUE(rc == 0 || rc == 1 || rc == 2) << "ceiling " << kb << " KB: status " << rc;
        EXPECT_EQ(left, 0) << "ceiling " << kb << " KB: files left in the temporary folder";
        (rc == 0 ? succeeded : failed)++;
    }
    EXPECT_GT(succeeded, 0) << "the ceilings never let the export through";
    EXPECT_GT(failed, 0) << "the ceilings never made memory run out";
}

// A run of the host under an address-space ceiling.
struct CeilingRun {
    int kb;
    std::string statements;  // shell words
};

// Runs the host under each ceiling; the stderr of each run, in order.
std::vector<std::string> RunUnderCeilings(const pxtest::TempDir& dir, const std::vector<CeilingRun>& runs) {
    const std::string script = dir.Path("ceilings.sh");
    {
        std::ofstream out(script);
        for (size_t i = 0; i < runs.size(); ++i)
            out << "(ulimit -v " << runs[i].kb << "; '" << PX_HOST_PATH << "' " << runs[i].statements << " >/dev/null 2>'"
                << dir.Path("err" + std::to_string(i)) << "')\n";
        out << "exit 0\n";  // the runs' statuses are not the script's
    }
    EXPECT_EQ(std::system(("sh '" + script + "'").c_str()), 0);
    std::vector<std::string> errors;
    for (size_t i = 0; i < runs.size(); ++i) {
        std::ifstream in(dir.Path("err" + std::to_string(i)));
        errors.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return errors;
}

// A metafile played under memory pressure, where the drawing libraries
// cannot be mapped, fails as memory that ran out for its picture, never as
// a file of unknown format.
TEST(HostLimits, AMetafileUnderMemoryPressureIsNoFileOfUnknownFormat) {
#ifdef PX_HOST_SANITIZED
    GTEST_SKIP() << "a sanitized host cannot run under an address-space ceiling";
#endif
    pxtest::TempDir dir;
    fs::copy_file(std::string(PX_FUZZ_CORPUS) + "/metafile/shapes.emf", dir.Path("shapes.emf"));
    std::vector<CeilingRun> runs;
    for (int kb = 7000; kb <= 40000; kb += 500) runs.push_back({kb, "'GetImage(\"" + dir.Path("shapes.emf") + "\")'"});
    const std::vector<std::string> errors = RunUnderCeilings(dir, runs);
    int memory = 0, drawn = 0;
    for (size_t i = 0; i < errors.size(); ++i) {
        EXPECT_EQ(errors[i].find(u8"неизвестный формат"), std::string::npos) << runs[i].kb << " KB: " << errors[i];
        memory += errors[i].find(u8"Недостаточно памяти для изображения 100x50") != std::string::npos;
        drawn += errors[i].empty();
    }
    EXPECT_GT(memory, 0) << "no ceiling made the drawing run out of memory";
    EXPECT_GT(drawn, 0) << "no ceiling let the metafile be drawn";
}

// A file whose bytes cannot be had in one block is reported as memory that
// ran out, naming the file and its size, in GetImage and AddWatermark.
TEST(HostLimits, AFileTooLargeForTheMemoryLeftIsReportedAsSuch) {
#ifdef PX_HOST_SANITIZED
    GTEST_SKIP() << "a sanitized host cannot run under an address-space ceiling";
#endif
    pxtest::TempDir dir;
    const std::string big = dir.Path("big.png"), small = dir.Path("small.bmp");
    std::ofstream(big, std::ios::binary) << "\x89PNG\r\n\x1A\n";  // a signature: the file is worth reading
    fs::resize_file(big, 200u << 20);                                  // sparse: no room on the disk
    WriteNoiseBmp(small, 8);
    const std::string expected = u8"Pixolantra: Недостаточно памяти для чтения файла " + big + u8" (209715200 байт)\n";
    const std::vector<std::string> errors =
        RunUnderCeilings(dir, {{120000, "'GetImage(\"" + big + "\")'"},
                               {120000, "'GetImage(\"" + small + "\")' 'AddWatermark(\"" + big + "\", 0, 50)'"}});
    for (const std::string& e : errors) EXPECT_EQ(e.rfind(expected, 0), 0u) << e;
}

// Without a clipboard option the host makes no clipboard file at all.
TEST(HostLimits, NoClipboardFileWithoutAClipboardOption) {
    pxtest::TempDir dir;
    const std::string tmp = dir.Path("tmp");
    fs::create_directory(tmp);
    const std::string command = "TMPDIR='" + tmp + "' '" + PX_HOST_PATH + "' ImageSize 'GetImage(\"\")' >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(Entries(tmp), 0u);
}

// A host ended by a signal while it runs removes its clipboard file first.
TEST(HostLimits, ASignalThatEndsTheHostRemovesItsClipboardFile) {
    pxtest::TempDir dir;
    const std::string tmp = dir.Path("tmp"), picture = dir.Path("noise.bmp");
    fs::create_directory(tmp);
    WriteNoiseBmp(picture, 300);
    const std::string statements = dir.Path("statements");
    {
        std::ofstream out(statements);
        for (int i = 0; i < 20000; ++i) out << "GetImage(\"" << picture << "\")\nCropImage(1, 1, 1, 1, False)\n";
    }
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::signal(signal, SIG_DFL);  // a shell's background job starts with SIGINT ignored
            ::setenv("TMPDIR", tmp.c_str(), 1);
            ::unsetenv("PIXOLANTRA_CLIPBOARD");
            std::vector<std::string> args = {PX_HOST_PATH, "--clipboard-text", "x"};
            std::vector<char*> argv;
            for (std::string& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            const int in = ::open(statements.c_str(), O_RDONLY), null = ::open("/dev/null", O_WRONLY);
            ::dup2(in, 0), ::dup2(null, 1), ::dup2(null, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        // Wait for the file to appear, then end the host at whatever it does.
        bool seen = false;
        for (int i = 0; i < 2000 && !seen; ++i) {
            seen = Entries(tmp) > 0;
            if (!seen) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(signal == SIGTERM ? 0 : 100));
        ::kill(child, signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        EXPECT_TRUE(seen) << "the host made no clipboard file";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << "signal " << signal;
        EXPECT_EQ(Entries(tmp), 0u) << "signal " << signal;
    }
}

}  // namespace
