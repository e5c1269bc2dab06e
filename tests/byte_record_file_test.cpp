// ByteRecordFile's read-ahead: reads of any size, small and large mixed, give the
// file's bytes in order, and the end reads as 0 bytes.
#include <gtest/gtest.h>

#include <vector>

#include "rtl/failure.h"
#include "system/files.h"
#include "test_support.h"

namespace {

TEST(ByteRecordFile, MixedReadSizesAcrossTheBufferGiveTheBytesInOrder) {
    pxtest::TempDir dir;
    const std::string path = dir.Path("data.bin");
    std::vector<uint8_t> bytes(300007);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + (i >> 9));
    pxtest::WriteBytes(path, bytes);

    px::ByteRecordFile file;
    ASSERT_TRUE(file.Open(path));
    std::vector<uint8_t> got;
    const size_t sizes[] = {10, 100000, 54, 65536, 1, 70000, 54};
    uint8_t chunk[100000];
    for (size_t i = 0; got.size() < bytes.size() && i < 10000; ++i) {
        const size_t n = file.Read(chunk, sizes[i % 7]);
        ASSERT_GT(n, 0u);
        got.insert(got.end(), chunk, chunk + n);
    }
    EXPECT_EQ(got, bytes);
    EXPECT_EQ(file.Read(chunk, 54), 0u);

    // Opening again starts from the beginning with nothing left over.
    ASSERT_TRUE(file.Open(path));
    ASSERT_EQ(file.Read(chunk, 3), 3u);
    EXPECT_EQ(std::vector<uint8_t>(chunk, chunk + 3), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 3));
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_THROW(file.Read(chunk, 1), px::Failure);
}

}  // namespace
