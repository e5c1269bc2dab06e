// Loading a library with the system's loader. Paths are UTF-8 at our side and
// UTF-16 at the system's, so any file name the system can hold will do.
#include "rtl/text.h"
#include "system/file_identity_win32.h"
#include "system/library.h"

#include <windows.h>

namespace px {

namespace {

std::string SystemMessage(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::u16string text;
    if (n && buffer) text.assign(reinterpret_cast<const char16_t*>(buffer), n);
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && text.back() <= u' ') text.pop_back();
    if (text.empty()) return "system error " + std::to_string(error);
    return WideToUtf8(text);
}

std::wstring Wide(const std::string& utf8) {
    const std::u16string w = Utf8ToWide(utf8);
    return std::wstring(w.begin(), w.end());
}

}  // namespace

Library::~Library() { Close(); }

bool Library::Open(const std::string& path) {
    Close();
    handle_ = ::LoadLibraryW(Wide(path).c_str());
    if (!handle_) error_ = SystemMessage(::GetLastError());
    return handle_ != nullptr;
}

void* Library::Symbol(const char* name) const {
    if (!handle_) return nullptr;
    return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

void Library::Close() {
    if (handle_) ::FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
}

bool SameLibraryFile(const std::string& a, const std::string& b) {
    return detail::SameFileWide(Wide(a), Wide(b));
}

bool LibraryFileExists(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string ProgramDirectory() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, &buffer[0], DWORD(buffer.size()));
        if (n == 0) return ".";
        if (n < buffer.size()) {
            buffer.resize(n);
            break;
        }
        buffer.resize(buffer.size() * 2);
    }
    const size_t slash = buffer.find_last_of(L"\\/");
    if (slash == std::wstring::npos) return ".";
    buffer.resize(slash);
    return WideToUtf8(std::u16string(buffer.begin(), buffer.end()));
}

const char* ComponentLibraryName() { return "Pixolantra.dll"; }

char PathSeparator() { return '\\'; }

}  // namespace px
