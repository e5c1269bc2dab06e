// The Base64 file encoder: RFC 4648 vectors, its limits and messages, the
// line structure over files of the sizes that matter, and its open file's
// life cycle.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <share.h>
#endif

#include "codec/uBase64.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "test_support.h"

namespace {

std::u16string Message(const px::Failure& f) { return px::AnsiToWide(f.Message(), 1251); }

std::string Encode(px::T_Base64& encoder, const std::string& bytes) {
    return std::string(encoder.EncodeBlock(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()).view());
}

// Whether this process holds the file open. POSIX: one of its descriptors
// names it. Windows: it cannot be opened without sharing.
bool HeldOpen(const std::string& path) {
#ifdef _WIN32
    const int fd = ::_sopen(path.c_str(), _O_RDONLY | _O_BINARY, _SH_DENYRW);
    if (fd < 0) return true;
    ::_close(fd);
    return false;
#endif
    std::error_code ec;
    const std::filesystem::path file = std::filesystem::canonical(path);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        if (std::filesystem::read_symlink(entry.path(), ec) == file) return true;
    return false;
}

// Whether the file exists but cannot be opened as the encoder opens it.
bool Unopenable(const std::string& path) {
    px::ByteRecordFile file;
    return px::FileExists(path) && !file.Open(path);
}

std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 37 + 11);
    return b;
}

TEST(Base64EncodeBlock, Rfc4648VectorsAndTheWholeAlphabet) {
    px::T_Base64 encoder;
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xFB\xEF\xBE", "++++"},
        {"\xFF\xFF\xFF", "////"},
        {"\xFF", "/w=="},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(Encode(encoder, in), out) << in;

    // Every sextet value once, in order: the alphabet itself.
    std::string all;
    for (uint32_t k = 0; k < 64; k += 4) {
        const uint32_t v = k << 18 | (k + 1) << 12 | (k + 2) << 6 | (k + 3);
        all += char(v >> 16), all += char(v >> 8), all += char(v);
    }
    EXPECT_EQ(Encode(encoder, all), "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
}

TEST(Base64EncodeBlock, LimitOf189BytesAndTheGroupState) {
    px::T_Base64 encoder;
    const std::string longest(189, 'a');
    EXPECT_EQ(Encode(encoder, longest).size(), 252u);
    // The group state holds the last group encoded.
    Encode(encoder, "fo");
    EXPECT_EQ(encoder.FByteCount, 2);
    EXPECT_EQ(encoder.FTriplet[2], 0);
    EXPECT_EQ(std::string(encoder.FQuartet, 4), "Zm8=");
    EXPECT_EQ(encoder.FSextets[0], 25);

    try {
        Encode(encoder, std::string(190, 'a'));
        FAIL() << "190 bytes are refused";
    } catch (const px::RangeError& f) {
        EXPECT_EQ(Message(f), u"При кодировании допускаются входные строки длиной до 190 символов");
    }
}

TEST(Base64EncodeTriplet, RefusesCountsOutsideOneToThree) {
    px::T_Base64 encoder;
    const std::pair<int32_t, std::u16string> cases[] = {
        {4, u"Число байтов для кодирования превышает 3"},
        {0, u"Число байтов для кодирования меньше 1"},
        {-1, u"Число байтов для кодирования меньше 1"},
    };
    for (const auto& [count, message] : cases) {
        encoder.FByteCount = count;
        try {
            encoder.EncodeTriplet();
            ADD_FAILURE() << count;
        } catch (const px::RangeError& f) {
            EXPECT_EQ(Message(f), message);
        }
    }
    // Bytes beyond the count are cleared before the group is encoded.
    encoder.FByteCount = 1;
    encoder.FTriplet[0] = 'f', encoder.FTriplet[1] = 'x', encoder.FTriplet[2] = 'y';
    encoder.EncodeTriplet();
    EXPECT_EQ(std::string(encoder.FQuartet, 4), "Zg==");
    EXPECT_EQ(encoder.FTriplet[1], 0);
    EXPECT_EQ(encoder.FTriplet[2], 0);
}

TEST(Base64ReadLine, LinesOverFilesOfTheSizesThatMatter) {
    struct Case {
        size_t size;
        std::vector<size_t> lengths;  // of the lines before the empty one
        std::string lastEnding;
    };
    const Case cases[] = {
        {0, {}, ""},
        {1, {4}, "=="},
        {54, {72}, ""},
        {55, {72, 4}, "=="},
        {56, {72, 4}, "="},
        {57, {72, 4}, ""},
        {108, {72, 72}, ""},
        {1000, {72, 72, 72, 72, 72, 72, 72, 72, 72, 72, 72, 72, 72, 72, 72, 72, 72, 72, 40}, "=="},
    };
    pxtest::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = dir.Path("f" + std::to_string(c.size) + ".bin");
        const std::vector<uint8_t> bytes = Bytes(c.size);
        pxtest::WriteBytes(path, bytes);

        px::T_Base64 encoder;
        encoder.OpenDataFile(path);
        std::vector<size_t> lengths;
        std::string joined, last;
        for (int guard = 0; guard < 100; ++guard) {
            const px::ShortString line = encoder.ReadLine();
            if (line.empty()) break;
            // The file stays open until a call finds no more bytes.
            EXPECT_TRUE(encoder.FDataFile.handle.IsOpen());
            lengths.push_back(line.size());
            last = std::string(line.view());
            joined += last;
        }
        EXPECT_FALSE(encoder.FDataFile.handle.IsOpen());
        EXPECT_EQ(lengths, c.lengths);
        size_t pads = 0;
        while (pads < last.size() && last[last.size() - 1 - pads] == '=') ++pads;
        EXPECT_EQ(last.substr(last.size() - pads), c.lastEnding);
        if (c.size % 3 == 0) {
            EXPECT_EQ(joined.find('='), std::string::npos);
        }
        EXPECT_EQ(pxtest::DecodeBase64(joined), bytes);
        EXPECT_EQ(encoder.FDataFile.name, path);
    }
}

// The batched reading gives what ReadLine gives line by line, with CR LF
// after each line and the empty one, across the batch's edges; it leaves the
// same group state behind and closes the file at the same point.
TEST(Base64ReadLines, MatchesReadLineAcrossBatches) {
    const size_t batch = px::T_Base64::kBatchLines * px::T_Base64::kLineBytes;
    pxtest::TempDir dir;
    for (const size_t size : {size_t(0), size_t(2), size_t(54), size_t(100), batch - 1, batch, batch + 1, batch + 54,
                              2 * batch + 53}) {
        SCOPED_TRACE(size);
        const std::string path = dir.Path("f" + std::to_string(size) + ".bin");
        pxtest::WriteBytes(path, Bytes(size));

        px::T_Base64 byLine;
        byLine.OpenDataFile(path);
        std::string expected;
        for (bool last = false; !last;) {
            const px::ShortString line = byLine.ReadLine();
            last = line.empty();
            expected += std::string(line.view()) + "\r\n";
        }

        px::T_Base64 byBatch;
        byBatch.OpenDataFile(path);
        std::string got;
        std::vector<char> out(px::T_Base64::kBatchChars);
        int calls = 0;
        for (bool last = false; !last && calls < 10; ++calls) {
            const size_t n = byBatch.ReadLines(out.data(), last);
            ASSERT_LE(n, out.size());
            EXPECT_EQ(byBatch.FDataFile.handle.IsOpen(), !last);
            got.append(out.data(), n);
        }
        EXPECT_EQ(got, expected);
        EXPECT_EQ(calls, int((size + batch - 1) / batch) + 1);  // the last call reads nothing
        EXPECT_EQ(byBatch.FByteCount, byLine.FByteCount);
        EXPECT_EQ(std::string(byBatch.FQuartet, 4), std::string(byLine.FQuartet, 4));
        EXPECT_EQ(std::vector<uint8_t>(byBatch.FTriplet, byBatch.FTriplet + 3),
                  std::vector<uint8_t>(byLine.FTriplet, byLine.FTriplet + 3));

        // After the end, as ReadLine: a read failure, and nothing written.
        bool last = false;
        try {
            byBatch.ReadLines(out.data(), last);
            ADD_FAILURE() << "no file is open";
        } catch (const px::RangeError& f) {
            EXPECT_EQ(Message(f).rfind(u"Ошибка чтения файла ", 0), 0u) << f.Message();
        }
    }
}

TEST(Base64OpenDataFile, MissingFolderAndUnopenableFiles) {
    pxtest::TempDir dir;
    px::T_Base64 encoder;
    for (const std::string& path : {dir.Path("absent.jpg"), dir.Path()}) {
        try {
            encoder.OpenDataFile(path);
            ADD_FAILURE() << path;
        } catch (const px::RangeError& f) {
            EXPECT_EQ(Message(f), u"Двоичный файл не существует: " + px::AnsiToWide(path, 1251));
        }
    }

    // A file that exists but cannot be opened for read and write: a
    // read-only one; for root, who writes through permissions, a read-only
    // kernel file.
    const std::string readOnly = dir.Path("read-only.bin");
    pxtest::WriteBytes(readOnly, {1, 2, 3});
    namespace fs = std::filesystem;
    fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    std::string locked = readOnly;
    if (!Unopenable(locked)) locked = "/sys/devices/system/cpu/online";
    if (Unopenable(locked)) {
        try {
            encoder.OpenDataFile(locked);
            ADD_FAILURE() << locked;
        } catch (const px::RangeError& f) {
            EXPECT_EQ(Message(f), u"Ошибка открытия двоичного файла " + px::AnsiToWide(locked, 1251));
        }
        EXPECT_FALSE(encoder.FDataFile.handle.IsOpen());
    }
    fs::permissions(readOnly, fs::perms::owner_all);
    if (!Unopenable(locked)) GTEST_SKIP() << "no unopenable file here";
}

TEST(Base64ReadLine, WithNoFileOpenFailsAndStaysClosed) {
    pxtest::TempDir dir;
    const std::string path = dir.Path("one.bin");
    pxtest::WriteBytes(path, Bytes(10));
    px::T_Base64 encoder;
    auto expectReadFailure = [&] {
        try {
            encoder.ReadLine();
            ADD_FAILURE() << "no file is open";
        } catch (const px::RangeError& f) {
            EXPECT_EQ(Message(f).rfind(u"Ошибка чтения файла ", 0), 0u) << f.Message();
            EXPECT_GT(f.Message().size(), px::Cp1251("Ошибка чтения файла ").size());
        }
        EXPECT_FALSE(encoder.FDataFile.handle.IsOpen());
    };
    expectReadFailure();  // a new encoder
    encoder.OpenDataFile(path);
    EXPECT_EQ(encoder.ReadLine().size(), 16u);
    EXPECT_TRUE(encoder.ReadLine().empty());
    expectReadFailure();  // after the end
    expectReadFailure();

    // The encoder can be opened again after a failure.
    encoder.OpenDataFile(path);
    EXPECT_EQ(encoder.ReadLine().size(), 16u);
}

TEST(Base64Lifecycle, TheFileIsClosedAtTheEndByReopeningAndByDestruction) {
    pxtest::TempDir dir;
    const std::string path = dir.Path("long.bin"), other = dir.Path("other.bin");
    pxtest::WriteBytes(path, Bytes(500));
    pxtest::WriteBytes(other, Bytes(3));
    {
        px::T_Base64 encoder;
        encoder.OpenDataFile(other);
        encoder.OpenDataFile(path);  // the first file goes
        EXPECT_FALSE(HeldOpen(other));
        EXPECT_TRUE(HeldOpen(path));
        const std::string first(encoder.ReadLine().view());
        // Opening a missing file after an open one leaves none open.
        EXPECT_THROW(encoder.OpenDataFile(dir.Path("absent")), px::RangeError);
        EXPECT_FALSE(HeldOpen(path));
        encoder.OpenDataFile(path);
        EXPECT_EQ(encoder.ReadLine().view(), first);  // from the start again

        // The end closes the file.
        encoder.OpenDataFile(other);
        EXPECT_EQ(encoder.ReadLine().view(), "CzBV");  // bytes 11, 48, 85
        EXPECT_TRUE(HeldOpen(other));
        EXPECT_TRUE(encoder.ReadLine().empty());
        EXPECT_FALSE(HeldOpen(other));
        encoder.OpenDataFile(path);
    }  // released with its file still open
    EXPECT_FALSE(HeldOpen(path));
}

}  // namespace
