// The host program, run as a person runs it.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "com/registry.h"
#include "formats/bmp.h"
#include "test_support.h"

namespace {

struct HostRun {
    int status = -1;
    std::string out, err;
};

// Runs the host with arguments (already shell-quoted), optional input and
// optional environment assignments put before the command.
HostRun Host(const std::string& args, const std::string& input = "", const std::string& env = "") {
    pxtest::TempDir dir;
    const std::string in = dir.Path("in"), out = dir.Path("out"), err = dir.Path("err");
    std::ofstream(in) << input;
    const std::string command = env + " '" + PX_HOST_PATH + "' " + args + " <'" + in + "' >'" + out + "' 2>'" +
                                err + "'";
    HostRun r;
    const int raw = std::system(command.c_str());
#ifdef _WIN32
    r.status = raw;
#else
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
#endif
    auto slurp = [](const std::string& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    r.out = slurp(out);
    r.err = slurp(err);
    return r;
}

// The commands are POSIX shell commands; the Windows host program is tested
// under wine by scripts/test-win32.sh.
class HostProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (pxtest::kWindows) GTEST_SKIP() << "the host program's Windows build is tested by test-win32.sh";
    }
};

TEST_F(HostProgram, ReadsTheEmptyImage) {
    const HostRun r = Host("ImageSize Width Высота unknown 'Close()'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0x0\n0\n0\n\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(HostProgram, UnknownNamesStopWithStatusTwo) {
    HostRun r = Host("Width width Height");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "0\n");
    EXPECT_NE(r.err.find("width"), std::string::npos);
    r = Host("'close()'");
    EXPECT_EQ(r.status, 2);
}

TEST_F(HostProgram, RussianNamesNeedCodePage1251) {
    HostRun r = Host("--code-page 1252 Width Height");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n0\n");
    r = Host("--code-page 1252 Ширина");
    EXPECT_EQ(r.status, 2);
    r = Host("--code-page 1251 Ширина 'Закрыть();'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0\n");
}

TEST_F(HostProgram, StatementsFromStandardInput) {
    const HostRun r = Host("", "// a comment\n\nImageSize;\n  Width = 5\nWidth\nClose()\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0x0\n0\n");
}

// A method's text is printed as a property's is (the 0 of the others is
// not), and a string literal may run over line breaks, keeping them, so
// that the text goes back in as it came out; the lines after it keep their
// numbers.
TEST_F(HostProgram, AMethodsTextAndALiteralOverLineBreaks) {
    pxtest::TempDir dir;
    const std::string source = dir.Path("a.bmp"), copy = dir.Path("b.bmp");
    const std::vector<uint8_t> bytes = px::EncodeBmp(pxtest::Pattern(30, 2, px::PixelFormat::Bits24)).Bytes();
    pxtest::WriteBytes(source, bytes);
    const HostRun text = Host("'GetImage(\"" + source + "\")' 'FileToText(\"" + source + "\")'");
    EXPECT_EQ(text.status, 0) << text.err;
    ASSERT_GT(text.out.size(), 6u);
    EXPECT_EQ(text.out.substr(text.out.size() - 5), "\r\n\r\n\n");
    const std::string body = text.out.substr(0, text.out.size() - 1);
    for (const char* end : {"\n", "\r\n"}) {
        const HostRun r = Host("", "TextToFile(\"" + body + "\", \"" + copy + "\")" + end + "Width" + end + "GetImage(\"no.bmp\")" + end);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "0\n");
        EXPECT_EQ(pxtest::ReadBytes(copy), bytes);
        const size_t lines = size_t(std::count(body.begin(), body.end(), '\n'));
        EXPECT_NE(r.err.find("line " + std::to_string(lines + 3)), std::string::npos) << r.err;
    }
    // A comment's quote opens nothing; a literal left open is an error.
    EXPECT_EQ(Host("", "// say \"\nWidth\n").out, "0\n");
    EXPECT_EQ(Host("", "Width\nGetImage(\"a\nb\n").status, 2);
}

// A statement file as Notepad and other editors save it: UTF-8 with or
// without a byte-order mark, CR LF or LF, or the ANSI code page (1251 here)
// when the bytes are not UTF-8.
std::string Utf16(const std::u16string& text, bool bigEndian) {
    std::string bytes;
    for (const char16_t c : text) {
        const char lo = char(c & 0xFF), hi = char(c >> 8);
        bytes += bigEndian ? std::string{hi, lo} : std::string{lo, hi};
    }
    return bytes;
}

TEST_F(HostProgram, StatementFilesInEveryEncodingAWindowsUserSaves) {
    const struct {
        const char* what;
        std::string bytes;
    } files[] = {
        {"UTF-8", "Ширина\nImageSize\n"},
        {"UTF-8 with a byte-order mark, CR LF", "\xEF\xBB\xBFШирина\r\nImageSize\r\n"},
        {"Windows-1251, CR LF, no line end at the end", "\xD8\xE8\xF0\xE8\xED\xE0\r\nImageSize"},
        {"UTF-8, a text argument in Cyrillic", "ПолучитьИзображение(\"нет.bmp\")\nWidth\n"},
        // Notepad's "Unicode" and "Unicode big endian".
        {"UTF-16 LE with its byte-order mark", Utf16(u"\uFEFFШирина\r\nImageSize\r\n", false)},
        {"UTF-16 BE with its byte-order mark", Utf16(u"\uFEFFШирина\r\nImageSize", true)},
    };
    for (const auto& f : files) {
        const HostRun r = Host("--keep-going", f.bytes);
        if (std::string(f.what).find("argument") != std::string::npos) {
            EXPECT_EQ(r.status, 1) << f.what << ": " << r.err;
            EXPECT_NE(r.err.find("Не удалось получить изображение"), std::string::npos) << r.err;
            EXPECT_EQ(r.out, "0\n") << f.what;
            continue;
        }
        EXPECT_EQ(r.status, 0) << f.what << ": " << r.err;
        EXPECT_EQ(r.out, "0\n0x0\n") << f.what;
    }
}

TEST_F(HostProgram, HelpIsRussianUnderARussianLocale) {
    HostRun r = Host("--help", "", "LC_ALL= LC_MESSAGES= LANG=ru_RU.UTF-8");
    EXPECT_EQ(r.status, 0);
    for (const char* part : {"вызов: pixolantra-host", "--keep-going", "Коды формата СохранитьИзображение",
                             "справа внизу"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part;
    r = Host("--members", "", "LC_ALL=C LANG=ru_RU.UTF-8");
    EXPECT_NE(r.out.find("Properties"), std::string::npos) << "LC_ALL decides first";
    r = Host("--bad", "", "LC_ALL=ru_RU.UTF-8");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Справка: pixolantra-host --help"), std::string::npos) << r.err;
}

TEST_F(HostProgram, ParseAndUsageErrors) {
    for (const char* args : {"'Close('", "'Close(\"unterminated)'", "'Close() extra'", "'Close(1 2)'",
                             "'Width = @'", "--bogus", "--code-page x", "'Close(1)'"}) {
        const HostRun r = Host(args);
        EXPECT_EQ(r.status, 2) << args;
        EXPECT_FALSE(r.err.empty()) << args;
        EXPECT_EQ(r.out, "") << args;  // nothing runs when a statement cannot be read
    }
    const HostRun help = Host("--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("--library"), std::string::npos);
}

TEST_F(HostProgram, ExactArgumentsReachTheComponent) {
    // Close takes no parameters; with --exact-args the host passes them anyway.
    const HostRun r = Host("--exact-args 'Close(1, \"a\"\"b\", , True, Null, 2.5e3)' ImageSize");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0x0\n");
}

// The host registers the library, then creates the object by its ProgID from
// the library that the registry names for it.
TEST_F(HostProgram, CreatesTheObjectByItsProgId) {
    pxtest::TempDir dir;
    const std::string store = dir.Path("classes");
    const std::string env = "PIXOLANTRA_REGISTRY='" + store + "'";
    HostRun r = Host("ImageSize", "", env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0x0\n");
    EXPECT_EQ(r.err, "");
    std::ifstream f(store);
    const std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const std::string library = std::filesystem::canonical(PX_LIBRARY_PATH).string();
    EXPECT_NE(text.find("InprocServer32]\n@=\"" + library + "\""), std::string::npos) << text;

    // Not registered, and told not to register: the loaded library's own
    // factory, with a note.
    r = Host("--no-register ImageSize", "", "PIXOLANTRA_REGISTRY='" + dir.Path("empty") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0x0\n");
    EXPECT_NE(r.err.find("AddIn.Pixolantra is not registered"), std::string::npos) << r.err;

    // Registered to another library: that one is loaded, here a missing one.
    std::ofstream(dir.Path("elsewhere")) << "[AddIn.Pixolantra\\Clsid]\n@=\"{6B1E4C2A-9D3F-4E8B-A7C5-2F0D8E61B934}\"\n"
                                             "[CLSID\\{6B1E4C2A-9D3F-4E8B-A7C5-2F0D8E61B934}\\InprocServer32]\n"
                                             "@=\"/nonexistent/libPixolantra.so\"\n";
    r = Host("--no-register ImageSize", "", "PIXOLANTRA_REGISTRY='" + dir.Path("elsewhere") + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("/nonexistent/libPixolantra.so"), std::string::npos) << r.err;

    // Registered to a library that is gone: the host registers its own.
    r = Host("ImageSize", "", "PIXOLANTRA_REGISTRY='" + dir.Path("elsewhere") + "'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string server;
    px::CLSID clsid{};
    {
        const pxtest::EnvVar registry("PIXOLANTRA_REGISTRY", dir.Path("elsewhere").c_str());
        ASSERT_TRUE(px::FindInprocServer("AddIn.Pixolantra", clsid, server));
    }
    EXPECT_EQ(server, library);
}

// Registered to another copy that exists (the user's installation): the host
// leaves the registration where it is, says so, and uses the library it
// loaded; --register moves it.
TEST_F(HostProgram, LeavesARegistrationOfAnotherExistingLibraryAlone) {
    pxtest::TempDir dir;
    const std::string installed = dir.Path("installed/libPixolantra.so");
    std::filesystem::create_directories(dir.Path("installed"));
    std::filesystem::copy_file(PX_LIBRARY_PATH, installed);
    const std::string store = dir.Path("classes");
    const std::string env = "PIXOLANTRA_REGISTRY='" + store + "'";
    auto registered = [&] {
        const pxtest::EnvVar registry("PIXOLANTRA_REGISTRY", store.c_str());
        px::CLSID clsid{};
        std::string server;
        return px::FindInprocServer("AddIn.Pixolantra", clsid, server) ? server : std::string("(none)");
    };
    HostRun r = Host("--library '" + installed + "' ImageSize", "", env);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(registered(), installed);

    r = Host("ImageSize 'GetImage(\"" + dir.Path("missing.bmp") + "\")' Width", "", env);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "0x0\n");
    EXPECT_NE(r.err.find("AddIn.Pixolantra is registered to " + installed + "; the registration is left as it is"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(registered(), installed);

    r = Host("--register ImageSize", "", env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(registered(), std::filesystem::canonical(PX_LIBRARY_PATH).string());
}

}  // namespace

namespace {

// A small 24-bit BMP made by the component's own writer.
std::string WriteBmp(const pxtest::TempDir& dir, const std::string& name, int32_t w, int32_t h) {
    const std::string path = dir.Path(name);
    pxtest::WriteBytes(path, px::EncodeBmp(pxtest::Pattern(w, h, px::PixelFormat::Bits24)).Bytes());
    return path;
}

TEST_F(HostProgram, TheClipboardGivesItsPicture) {
    pxtest::TempDir dir;
    const std::string bmp = WriteBmp(dir, "clip.bmp", 37, 11);
    HostRun r = Host("--clipboard '" + bmp + "' 'GetImage(\"\")' ImageSize");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "37x11\n");

    // A clipboard holding only text changes nothing and reports nothing.
    const std::string other = WriteBmp(dir, "other.bmp", 5, 4);
    r = Host("--clipboard-text hello 'GetImage(\"" + other + "\")' 'GetImage(\"\")' ImageSize");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "5x4\n");

    // After a clipboard load no file is the image's source: the delete step
    // of a later save leaves the earlier file alone.
    r = Host("--clipboard '" + bmp + "' 'GetImage(\"" + other + "\")' 'GetImage(\"\")' 'SaveImage(\"" +
             dir.Path("saved.bmp") + "\", 0, 0, True)'");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_EQ(px::DecodeBmp(pxtest::ReadBytes(dir.Path("saved.bmp"))).Width(), 37);

    r = Host("--clipboard '" + dir.Path("missing.bmp") + "' ImageSize");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("missing.bmp"), std::string::npos);
}

TEST_F(HostProgram, AFailureReachesTheErrorLogAsTheComponentWordsIt) {
    HostRun r = Host("--keep-going 'SaveImage(\"x.bmp\", 0, 0, False)' 'GetImage(\"a.JPG\")' "
                     "'CropImage(1, 2, 3, \"x\", False)'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Pixolantra: Нет изображения для сохранения\n"
              "pixolantra-host: statement 1: SaveImage(\"x.bmp\", 0, 0, False)\n"
              "Pixolantra: Неизвестное расширение файла (.JPG)\n"
              "pixolantra-host: statement 2: GetImage(\"a.JPG\")\n"
              "Pixolantra: 'x' is not a valid integer value\n"
              "pixolantra-host: statement 3: CropImage(1, 2, 3, \"x\", False)\n");
    r = Host("--no-error-log 'SaveImage(\"x.bmp\", 0, 0, False)' ImageSize");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "0x0\n");
}

// A NUL byte inside a quoted name, from a statement file, reaches the
// component inside the name, which refuses it: x.png is not loaded, nothing
// is written into victim.txt, and the run stops there.
TEST_F(HostProgram, ANameWithANulReachesTheComponentAndIsRefused) {
    pxtest::TempDir dir;
    WriteBmp(dir, "x.png", 3, 2);
    const std::string a = WriteBmp(dir, "a.bmp", 6, 4);
    pxtest::WriteBytes(dir.Path("victim.txt"), {'k', 'e', 'e', 'p'});
    const std::string nul(1, '\0');
    const std::string refusal = " содержит символ с кодом 0 (на его месте ?): такого имени у файла быть не может\n";
    HostRun r = Host("", "GetImage(\"" + dir.Path("x.png") + nul + ".png\")\nImageSize\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Pixolantra: Имя файла " + dir.Path("x.png") + "?.png" + refusal), std::string::npos) << r.err;
    r = Host("", "GetImage(\"" + a + "\")\nSaveImage(\"" + dir.Path("victim.txt") + nul + ".png\", 2, 0, 0)\nImageSize\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Pixolantra: Имя файла " + dir.Path("victim.txt") + "?.png" + refusal), std::string::npos) << r.err;
    EXPECT_EQ(pxtest::ReadBytes(dir.Path("victim.txt")), std::vector<uint8_t>({'k', 'e', 'e', 'p'}));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 3) << "no file written";
}

// A reported failure is a run-time error of its statement: the run stops
// there, names it, and runs nothing after it, so a save after a failed load
// cannot write the previous picture under the new name.
TEST_F(HostProgram, StopsAtTheFirstReportedFailureAndNamesTheStatement) {
    pxtest::TempDir dir;
    const std::string a = WriteBmp(dir, "a.bmp", 6, 4);
    pxtest::WriteBytes(dir.Path("b.jpg"), {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});
    const std::string load = "GetImage(\"" + dir.Path("b.jpg") + "\")";
    const std::string save = "SaveImage(\"" + dir.Path("b-small.jpg") + "\", 1, 85, False)";
    const std::string unreadable = "Pixolantra: Не удалось получить изображение (неизвестный формат данных файла)\n";
    const std::string script = "// thumbnails\nGetImage(\"" + a + "\")\nImageSize\n" + load + "\n" + save + "\nWidth\n";
    struct Case {
        const char* options;
        bool fromStdin;
        int status;
        std::string out, err;
        bool saved;
    };
    const Case cases[] = {
        {"", false, 1, "6x4\n", unreadable + "pixolantra-host: statement 3: " + load + "\n", false},
        {"--stop-on-error", false, 1, "6x4\n", unreadable + "pixolantra-host: statement 3: " + load + "\n", false},
        // On standard input the statement is named by its line.
        {"", true, 1, "6x4\n", unreadable + "pixolantra-host: line 4: " + load + "\n", false},
        // Going on, it still names the statement that failed.
        {"--keep-going", false, 1, "6x4\n6\n", unreadable + "pixolantra-host: statement 3: " + load + "\n", true},
        {"--keep-going --stop-on-error", true, 1, "6x4\n6\n", unreadable + "pixolantra-host: line 4: " + load + "\n",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.options) + (c.fromStdin ? " (stdin)" : ""));
        std::filesystem::remove(dir.Path("b-small.jpg"));
        std::string args = c.options;
        if (!c.fromStdin)
            for (const std::string& st : {"GetImage(\"" + a + "\")", std::string("ImageSize"), load, save,
                                          std::string("Width")})
                args += " '" + st + "'";
        const HostRun r = Host(args, c.fromStdin ? script : "");
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(std::filesystem::exists(dir.Path("b-small.jpg")), c.saved);
    }

    // A statement's own spaces and line end are not part of its name.
    HostRun r = Host("", "  SaveImage(\"x.bmp\", 0, 0, False);  \r\nWidth\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Pixolantra: Нет изображения для сохранения\n"
                     "pixolantra-host: line 1: SaveImage(\"x.bmp\", 0, 0, False);\n");

    // A failed property read stops the run too (here the temporary file of
    // the export cannot be created).
    r = Host("'GetImage(\"" + a + "\")' BinaryData Width", "", "TMPDIR='" + dir.Path("absent") + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("Pixolantra: Ошибка чтения свойства: Cannot create file", 0), 0u) << r.err;
    const std::string last = "\npixolantra-host: statement 2: BinaryData\n";
    EXPECT_TRUE(r.err.size() > last.size() && r.err.compare(r.err.size() - last.size(), last.size(), last) == 0)
        << r.err;
}

}  // namespace
