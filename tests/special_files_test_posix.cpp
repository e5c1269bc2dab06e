// Names that lead to something other than a regular file: a FIFO that no
// one writes to, a link to an endless device. A load refuses them at once,
// without waiting and without reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "heap_meter.h"
#include "image/load.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/files.h"
#include "test_support.h"

namespace {

const std::string kUnknownFormat = px::Cp1251("Не удалось получить изображение (неизвестный формат данных файла)");

std::string LoadFailure(const std::string& path) {
    return pxtest::MessageOf([&] { px::LoadImageFile(path); });
}

TEST(SpecialFiles, AFifoWithoutWriterFailsAtOnce) {
    pxtest::TempDir dir;
    const std::string fifo = dir.Path("pipe.png");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto load = std::async(std::launch::async, [&] { return LoadFailure(fifo); });
    if (load.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        // Let the blocked open go on, so that the test ends.
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        if (writer >= 0) ::close(writer);
        ADD_FAILURE() << "the load waited for a writer";
    }
    EXPECT_EQ(load.get(), kUnknownFormat);
    try {
        px::ReadWholeFile(fifo);
        ADD_FAILURE() << "a FIFO was read";
    } catch (const px::Failure& failure) {
        EXPECT_EQ(failure.Message(), "Cannot open file \"" + fifo + "\". " + px::Cp1251("Это не обычный файл (канал, устройство или папка)"));
    }
}

TEST(SpecialFiles, ALinkToAnEndlessDeviceIsNotRead) {
    pxtest::TempDir dir;
    const std::string link = dir.Path("zero.bmp");
    ASSERT_EQ(::symlink("/dev/zero", link.c_str()), 0);
    pxtest::HeapMeter meter;
    EXPECT_EQ(LoadFailure(link), kUnknownFormat);
    if (pxtest::HeapMeter::Available()) {
        EXPECT_LT(meter.Peak(), size_t(1) << 20);
    }
}

// A read-only file in a folder that may be written: a plain overwrite is
// refused, and so is the save, although a new file could be moved over it.
// Run as a user without rights to the file (as root, in a child that has
// given up root: root may write any file).
TEST(ReadOnlyTarget, AUserWithoutRightsToTheFileCannotSaveOverIt) {
    pxtest::TempDir dir;
    const std::string target = dir.Path("read-only.bmp");
    const std::vector<uint8_t> old = {'o', 'l', 'd'};
    pxtest::WriteBytes(target, old);
    ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(dir.Path().c_str(), 0777), 0);  // the folder itself may be written by anyone
    const std::vector<uint8_t> data = {1, 2, 3};
    // 0: refused with the save's message; 1: written; 2: another failure.
    auto attempt = [&] {
        try {
            px::OverwriteFile(target, data.data(), data.size());
            return 1;
        } catch (const px::Failure& f) {
            return f.Message().rfind("Cannot create file \"", 0) == 0 ? 0 : 2;
        }
    };
    int outcome = -1;
    if (::geteuid() != 0) {
        outcome = attempt();
    } else {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int code = ::setgid(65534) == 0 && ::setuid(65534) == 0 ? attempt() : 3;
            ::_exit(code);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        outcome = WEXITSTATUS(status);
        ASSERT_NE(outcome, 3) << "cannot become a user without rights";
    }
    EXPECT_EQ(outcome, 0);
    EXPECT_EQ(pxtest::ReadBytes(target), old);
    struct stat st {};
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
    ::chmod(dir.Path().c_str(), 0700);
}

}  // namespace
