// Saves at the length limit of Windows paths (MAX_PATH: 259 characters and
// the terminator). A save writes a temporary file beside its target first,
// whose name is longer than most targets' names: a target that a plain
// overwrite can write must save although the temporary's path is past the
// limit. A folder already too deep for the target gives the system's own
// answer, as a plain overwrite does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rtl/failure.h"
#include "system/files.h"
#include "test_support.h"

#include <windows.h>

namespace {

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }  // ASCII paths here

// A folder under `base` whose full path has exactly `length` characters,
// made through the system's long form (folders stop at 248 characters
// otherwise); removed again with what it holds.
class DeepFolder {
public:
    DeepFolder(const std::string& base, size_t length) {
        std::string path = px::FullPath(base);
        while (path.size() < length) {
            const size_t part = std::min<size_t>(50, length - path.size() - 1);
            if (part == 0) {  // one character short of a part: widen the last one
                path += 'x';
                break;
            }
            path += '\\' + std::string(part, char('a' + levels_.size() % 26));
            levels_.push_back(path);
        }
        path_ = levels_.back();
        for (const std::string& level : levels_)
            if (!::CreateDirectoryW((L"\\\\?\\" + Wide(level)).c_str(), nullptr))
                ADD_FAILURE() << "cannot make " << level << ": " << ::GetLastError();
    }
    ~DeepFolder() {
        WIN32_FIND_DATAW found;
        const std::wstring folder = L"\\\\?\\" + Wide(path_) + L"\\";
        HANDLE search = ::FindFirstFileW((folder + L"*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do ::DeleteFileW((folder + found.cFileName).c_str());
            while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
        for (auto level = levels_.rbegin(); level != levels_.rend(); ++level)
            ::RemoveDirectoryW((L"\\\\?\\" + Wide(*level)).c_str());
    }
    const std::string& Path() const { return path_; }
    // The names in the folder.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        WIN32_FIND_DATAW found;
        HANDLE search = ::FindFirstFileW((L"\\\\?\\" + Wide(path_) + L"\\*").c_str(), &found);
        if (search == INVALID_HANDLE_VALUE) return names;
        do
            if (found.cFileName[0] != L'.') names.emplace_back(found.cFileName, found.cFileName + wcslen(found.cFileName));
        while (::FindNextFileW(search, &found));
        ::FindClose(search);
        return names;
    }

private:
    std::vector<std::string> levels_;
    std::string path_;
};

const std::vector<uint8_t> kFirst = {'f', 'i', 'r', 's', 't'}, kSecond = {'s', 'e', 'c', 'o', 'n', 'd', '!'};

// Targets of 259 and 258 characters with a short name: the temporary's path
// is 19 characters past the limit. Made new, then replaced.
TEST(LongPaths, ATargetWithinTheLimitSavesThoughItsTemporaryIsBeyond) {
    pxtest::TempDir dir;
    for (const size_t length : {size_t(259), size_t(258)}) {
        const DeepFolder folder(dir.Path(), length - 6);
        const std::string target = folder.Path() + "\\a.bmp";
        ASSERT_EQ(target.size(), length);
        // What a plain overwrite does.
        const HANDLE plain = ::CreateFileW(Wide(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(plain, INVALID_HANDLE_VALUE) << ::GetLastError();
        ::CloseHandle(plain);
        ::DeleteFileW(Wide(target).c_str());

        for (const std::vector<uint8_t>* contents : {&kFirst, &kSecond}) {
            ASSERT_NO_THROW(px::OverwriteFile(target, contents->data(), contents->size())) << length;
            EXPECT_EQ(pxtest::ReadBytes(target), *contents);
            EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bmp"});
        }
    }
}

// The target itself is past the limit: the save does what a plain overwrite
// does there. Windows refuses the plain path (the system's reason is
// reported, nothing is written); wine takes it (the file is saved).
TEST(LongPaths, AFolderTooDeepForTheTargetGetsThePlainOverwritesAnswer) {
    pxtest::TempDir dir;
    const DeepFolder folder(dir.Path(), 262);
    const std::string target = folder.Path() + "\\a.bmp";
    const HANDLE plain = ::CreateFileW(Wide(target).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    const DWORD error = ::GetLastError();
    if (plain != INVALID_HANDLE_VALUE) {
        ::CloseHandle(plain);
        ::DeleteFileW(Wide(target).c_str());
        ASSERT_NO_THROW(px::OverwriteFile(target, kFirst.data(), kFirst.size()));
        EXPECT_EQ(pxtest::ReadBytes(target), kFirst);
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"a.bmp"});
        return;
    }
    char reason[512] = {};
    ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                     MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reason, sizeof reason, nullptr);
    std::string expected = reason;
    while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r' || expected.back() == ' '))
        expected.pop_back();
    try {
        px::OverwriteFile(target, kFirst.data(), kFirst.size());
        ADD_FAILURE() << "saved where a plain overwrite fails";
    } catch (const px::Failure& f) {
        EXPECT_EQ(f.Message().rfind("Cannot create file \"", 0), 0u) << f.Message();
        EXPECT_NE(f.Message().find("\". " + expected), std::string::npos) << f.Message() << " / " << error;
    }
    EXPECT_TRUE(folder.Names().empty());
}

}  // namespace
