// The file service, on whichever backend this build has: atomic replacement,
// exclusive creation, the platform's failure messages.
#include <gtest/gtest.h>

#include <filesystem>

#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/files.h"
#include "test_support.h"

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The message of the failure that f raises, or "" when it raises none.
template <class F>
std::string FailureOf(F f) {
    try {
        f();
    } catch (const px::Failure& failure) {
        return failure.Message();
    }
    return "";
}

// The system's texts for a file that is not there: Windows', wine's, glibc's.
// The system's reason: on Windows in Russian under the Russian code page
// (Windows' own text, or wine's), else in English.
bool IsNoSuchFile(const std::string& reason) {
    if (pxtest::kWindows && px::AnsiCodePage() == 1251)
        return reason == px::Cp1251("Не удается найти указанный файл") || reason == px::Cp1251("Файл не найден");
    if (pxtest::kWindows) return reason == "The system cannot find the file specified" || reason == "File not found";
    return reason == "No such file or directory";
}

size_t Entries(const std::string& folder) {
    size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(folder)) n += e.exists() ? 1 : 0;
    return n;
}

TEST(Files, WriteReplaceCreateAndRemove) {
    pxtest::TempDir dir;
    const std::string path = dir.Path("a.bin"), other = dir.Path("b.bin");
    const std::vector<uint8_t> first = Bytes("first contents"), second = Bytes("2nd");

    px::OverwriteFile(path, first.data(), first.size());
    EXPECT_TRUE(px::FileExists(path));
    EXPECT_EQ(pxtest::Bytes(px::ReadWholeFile(path)), first);
    px::OverwriteFile(path, second.data(), second.size());
    EXPECT_EQ(pxtest::Bytes(px::ReadWholeFile(path)), second);
    EXPECT_EQ(Entries(dir.Path()), 1u);  // no file left beside the target

    const std::string exists = FailureOf([&] { px::ScratchFile scratch(path); });
    EXPECT_EQ(exists.rfind("Cannot create file \"" + px::FullPath(path) + "\". ", 0), 0u) << exists;
    EXPECT_EQ(pxtest::Bytes(px::ReadWholeFile(path)), second);  // the existing file is untouched
    {
        // A scratch file is there for its reader, and gone with the object.
        px::ScratchFile scratch(other);
        px::ByteRecordFile reader;
        ASSERT_TRUE(reader.Open(other));
        scratch.ReaderOpened();
        scratch.Write(first.data(), first.size());
        std::vector<uint8_t> got(first.size() + 1);
        EXPECT_EQ(reader.Read(got.data(), got.size()), first.size());
        got.resize(first.size());
        EXPECT_EQ(got, first);
        reader.Close();
    }
    EXPECT_FALSE(px::FileExists(other));
    pxtest::WriteBytes(other, first);

    EXPECT_TRUE(px::SameFile(path, path));
    EXPECT_TRUE(px::SameFile(path, dir.Path() + "/./a.bin"));
    EXPECT_FALSE(px::SameFile(path, other));
    EXPECT_FALSE(px::SameFile(path, dir.Path("missing")));

    EXPECT_TRUE(px::RemoveFile(other));
    EXPECT_FALSE(px::FileExists(other));
    EXPECT_FALSE(px::RemoveFile(other));
    EXPECT_FALSE(px::FileExists(dir.Path()));  // a folder is no file
    EXPECT_FALSE(px::FileExists(""));
}

TEST(Files, ContentsInPiecesAreWrittenInTheirOrder) {
    // Many small pieces (more than one batch of them), empty ones among
    // them, one larger than any gathering buffer in the middle, and one that
    // spans more than two of the steps in which large contents go out.
    std::vector<std::vector<uint8_t>> blocks;
    for (int i = 0; i < 700; ++i) blocks.emplace_back(size_t(i % 41), uint8_t(i));
    blocks.insert(blocks.begin() + 350, std::vector<uint8_t>(size_t(3) << 19, 0xC3));
    std::vector<uint8_t> large((size_t(17) << 20) + 5);
    for (size_t i = 0; i < large.size(); ++i) large[i] = uint8_t(i * 7 + i / 4093);
    blocks.insert(blocks.begin() + 500, std::move(large));
    std::vector<px::ByteSpan> pieces;
    std::vector<uint8_t> whole;
    for (const auto& b : blocks) {
        pieces.push_back({b.data(), b.size()});
        whole.insert(whole.end(), b.begin(), b.end());
    }
    pxtest::TempDir dir;
    const std::string path = dir.Path("pieces.bin");
    px::OverwriteFile(path, pieces.data(), pieces.size());  // a new file
    EXPECT_EQ(pxtest::Bytes(px::ReadWholeFile(path)), whole);
    const std::vector<px::ByteSpan> reversed(pieces.rbegin(), pieces.rend());
    px::OverwriteFile(path, reversed.data(), reversed.size());  // replacing it
    std::vector<uint8_t> expected;
    for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) expected.insert(expected.end(), b->begin(), b->end());
    EXPECT_EQ(pxtest::Bytes(px::ReadWholeFile(path)), expected);
    px::OverwriteFile(path, pieces.data(), 0);  // no pieces: an empty file
    EXPECT_TRUE(px::ReadWholeFile(path).empty());
    EXPECT_EQ(Entries(dir.Path()), 1u);
}

TEST(Files, AReaderFillsSpansFromAnOffsetToTheEndOfTheFile) {
    std::vector<uint8_t> contents((size_t(3) << 20) + 77);
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = uint8_t(i * 13 + i / 251);
    pxtest::TempDir dir;
    const std::string path = dir.Path("spans.bin");
    pxtest::WriteBytes(path, contents);
    px::FileReader reader(path);
    EXPECT_EQ(reader.Size(), contents.size());

    // Many small spans (more than one gathering block of them), empty ones,
    // large ones, and more room than the file has after the offset.
    std::vector<std::vector<uint8_t>> memory;
    for (int i = 0; i < 1500; ++i) memory.emplace_back(size_t(i % 7 == 0 ? 0 : 1000 + i % 300));
    memory.insert(memory.begin() + 700, std::vector<uint8_t>(size_t(1) << 20));
    memory.emplace_back(size_t(1) << 20);
    std::vector<px::WritableByteSpan> spans;
    for (auto& m : memory) spans.push_back({m.data(), m.size()});
    const size_t offset = 12345;
    const size_t got = reader.ReadAt(offset, spans.data(), spans.size());
    ASSERT_EQ(got, contents.size() - offset);
    std::vector<uint8_t> read;
    for (const auto& m : memory) read.insert(read.end(), m.begin(), m.end());
    read.resize(got);
    EXPECT_TRUE(read == std::vector<uint8_t>(contents.begin() + offset, contents.end()));

    const px::WritableByteSpan past{memory.back().data(), 10};  // at the end: nothing
    EXPECT_EQ(reader.ReadAt(contents.size(), &past, 1), 0u);
    EXPECT_EQ(pxtest::Bytes(reader.ReadAll()), contents);
}

TEST(Files, FailuresNameTheFullPathAndTheSystemsReason) {
    pxtest::TempDir dir;
    const std::string missing = dir.Path("missing.jpg");
    const std::string notThere = FailureOf([&] { px::ReadWholeFile(missing); });
    const std::string opening = "Cannot open file \"" + px::FullPath(missing) + "\". ";
    ASSERT_EQ(notThere.rfind(opening, 0), 0u) << notThere;
    EXPECT_TRUE(IsNoSuchFile(notThere.substr(opening.size()))) << notThere;

    const std::vector<uint8_t> data = Bytes("x");
    const std::string inMissingFolder = dir.Path("no folder/out.bmp");
    const std::string message = FailureOf([&] { px::OverwriteFile(inMissingFolder, data.data(), data.size()); });
    const std::string prefix = "Cannot create file \"" + px::FullPath(inMissingFolder) + "\". ";
    ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
    const std::string reason = message.substr(prefix.size());
    EXPECT_FALSE(reason.empty());
    EXPECT_GT(static_cast<unsigned char>(reason.back()), ' ');  // no line break or space after the text
    EXPECT_NE(reason.back(), '.');

    // A folder in the target's place stays a folder.
    std::filesystem::create_directory(dir.Path("folder"));
    EXPECT_NE(FailureOf([&] { px::OverwriteFile(dir.Path("folder"), data.data(), data.size()); }), "");
    EXPECT_TRUE(std::filesystem::is_directory(dir.Path("folder")));
    EXPECT_EQ(Entries(dir.Path()), 1u);
}

TEST(Files, FullPathOfARelativeName) {
    const std::string full = px::FullPath("picture.png");
    EXPECT_TRUE(std::filesystem::path(full).is_absolute()) << full;
    EXPECT_EQ(full.substr(full.size() - 12), std::string(1, pxtest::kWindows ? '\\' : '/') + "picture.png");
}

TEST(Files, ByteRecordFileInPieces) {
    pxtest::TempDir dir;
    const std::string path = dir.Path("data");
    pxtest::WriteBytes(path, Bytes("0123456789"));
    px::ByteRecordFile file;
    EXPECT_FALSE(file.Open(dir.Path("missing")));
    EXPECT_FALSE(file.IsOpen());
    ASSERT_TRUE(file.Open(path));
    uint8_t buffer[4];
    EXPECT_EQ(file.Read(buffer, 4), 4u);
    EXPECT_EQ(std::string(buffer, buffer + 4), "0123");
    EXPECT_EQ(file.Read(buffer, 4), 4u);
    EXPECT_EQ(file.Read(buffer, 4), 2u);
    EXPECT_EQ(std::string(buffer, buffer + 2), "89");
    EXPECT_EQ(file.Read(buffer, 4), 0u);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
}

}  // namespace
