// Names that lead to something other than a regular file: a FIFO that no
// one writes to, a link to an endless device. A load refuses them at once,
// without waiting and without reading.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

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

}  // namespace
