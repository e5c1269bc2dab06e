// The ANSI code page of the calling thread's locale rules every text at the
// host boundary: member names, parameters, messages and the file names the
// component opens, writes and deletes. A thread whose locale differs from the
// system's (set here with SetThreadLocale) uses its own code page, whichever
// locale the process runs under.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "formats/bmp.h"
#include "test_host.h"
#include "test_support.h"

// The kernel32 functions, declared here: <windows.h> cannot share a unit
// with the component's own declarations of the COM types.
extern "C" __declspec(dllimport) unsigned long __stdcall GetThreadLocale();
extern "C" __declspec(dllimport) int __stdcall SetThreadLocale(unsigned long locale);
extern "C" __declspec(dllimport) unsigned long __stdcall GetEnvironmentVariableW(const wchar_t* name, wchar_t* value,
                                                                                unsigned long size);
extern "C" __declspec(dllimport) int __stdcall SetEnvironmentVariableW(const wchar_t* name, const wchar_t* value);

namespace {

using LCID = unsigned long;

using pxtest::Component;

class ThreadLocale {
public:
    explicit ThreadLocale(LCID locale) : saved_(::GetThreadLocale()), set_(::SetThreadLocale(locale) != 0) {}
    ~ThreadLocale() { ::SetThreadLocale(saved_); }
    ThreadLocale(const ThreadLocale&) = delete;
    ThreadLocale& operator=(const ThreadLocale&) = delete;
    bool Set() const { return set_; }

private:
    LCID saved_;
    bool set_;
};

// The temporary-files folder that the system reports, for the object's life.
class TempFolderVariable {
public:
    explicit TempFolderVariable(const std::u16string& folder) {
        wchar_t buffer[1024];
        const unsigned long n = ::GetEnvironmentVariableW(L"TMP", buffer, 1024);
        had_ = n > 0 && n < 1024;
        if (had_) saved_.assign(buffer, n);
        ::SetEnvironmentVariableW(L"TMP", std::wstring(folder.begin(), folder.end()).c_str());
    }
    ~TempFolderVariable() { ::SetEnvironmentVariableW(L"TMP", had_ ? saved_.c_str() : nullptr); }
    TempFolderVariable(const TempFolderVariable&) = delete;
    TempFolderVariable& operator=(const TempFolderVariable&) = delete;

private:
    bool had_ = false;
    std::wstring saved_;
};

// Files named by their UTF-16 names, through the system's wide functions.
bool Exists(const std::u16string& path) { return std::filesystem::exists(std::filesystem::path(path)); }

void WriteWide(const std::u16string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream f(std::filesystem::path(path), std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    ASSERT_TRUE(f.good());
}

TEST(Abi, TheThreadsLocaleChoosesTheCodePage) {
    const struct {
        LCID locale;
        unsigned codePage;
        const char16_t* source;  // names of the code page that the other one cannot hold
        const char16_t* target;
        const char16_t* foreignFolder;  // a name this code page cannot hold
        bool russianNames;
    } cases[] = {
        {0x0419, 1251, u"Фото-ё.bmp", u"Снимок.bmp", u"Übung", true},
        {0x0409, 1252, u"café-ß.bmp", u"Übung.bmp", u"Временная", false},
    };
    pxtest::TempDir dir;
    const std::u16string folder = std::filesystem::path(dir.Path()).u16string() + u"\\";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codePage);
        ThreadLocale locale(c.locale);
        ASSERT_TRUE(locale.Set());
        EXPECT_EQ(px::AnsiCodePage(), c.codePage);

        Component component;
        EXPECT_EQ(component.FindMethod(u"Закрыть"), c.russianNames ? 6 : -1);
        EXPECT_EQ(component.FindMethod(u"Close"), 6);

        // Loaded, saved under another name, and the source deleted: each file
        // is the one the script named.
        const std::u16string source = folder + c.source, target = folder + c.target;
        WriteWide(source, px::EncodeBmp(pxtest::Pattern(4, 3)).Bytes());
        component.Call(u"GetImage", {pxtest::Str(source)});
        EXPECT_EQ(component.Read(u"ImageSize"), u"4x3");
        component.Call(u"SaveImage", {pxtest::Str(target), pxtest::Int(0), pxtest::Int(0), pxtest::Bool(true)});
        EXPECT_TRUE(Exists(target));
        EXPECT_FALSE(Exists(source));
        component.Call(u"GetImage", {pxtest::Str(target)});
        EXPECT_EQ(component.Read(u"ImageSize"), u"4x3");

        // The export's temporary file in a folder whose name the code page
        // cannot hold: the folder's short name serves, and the file is gone
        // afterwards.
        {
            const std::u16string temp = folder + c.foreignFolder;
            std::filesystem::create_directory(std::filesystem::path(temp));
            TempFolderVariable variable(temp);
            EXPECT_GT(component.Read(u"BinaryData").size(), 100u);
            EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(temp)));
        }
        for (const pxtest::Report& r : component.Reports()) ADD_FAILURE() << px::WideToUtf8(r.description);
        component.Reports().clear();
        std::filesystem::remove(std::filesystem::path(target));

        // A message that carries a parameter's text, in the thread's code page.
        if (c.codePage == 1251) {
            component.Call(u"GetImage", {pxtest::Str(u"снимок.жпг")});
            ASSERT_EQ(component.Reports().size(), 1u);
            EXPECT_EQ(px::WideToUtf8(component.Reports()[0].description), "Неизвестное расширение файла (.жпг)");
        }
    }
}

}  // namespace
