// Files through the system's wide-character file functions: paths arrive as
// 8-bit text in the calling thread's ANSI code page and are converted with
// that code page (the system's ANSI functions would read them in the
// system's code page, which a thread of another locale does not use).
// Reasons are the system's message texts, in the same code page.
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <windows.h>

namespace px {

namespace {

// A path of the thread's ANSI code page as the system's wide text.
std::wstring Wide(const std::string& path) {
    const std::u16string w = AnsiToWide(path);
    return std::wstring(w.begin(), w.end());
}

// The system's text for an error code, without the line break and the full
// stop that end it; English where the system has it.
std::string Reason(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = ::FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                               reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n == 0) n = ::FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n && buffer) text = WideToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n));
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
    if (text.empty()) {
        char code[40];
        std::snprintf(code, sizeof code, "System error %lu", static_cast<unsigned long>(error));
        text = code;
    }
    return text;
}

[[noreturn]] void CreateFailed(const std::string& path, DWORD error) {
    throw Failure("Cannot create file \"" + FullPath(path) + "\". " + Reason(error));
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { if (Valid()) ::CloseHandle(h_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE Get() const { return h_; }
    // Closes now; false when the system reports a failure.
    bool Close() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return ::CloseHandle(h) != 0;
    }

private:
    HANDLE h_;
};

bool WriteAll(HANDLE file, const uint8_t* data, size_t size) {
    while (size) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!::WriteFile(file, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// A name beside the target that no file has yet.
std::string SiblingName(const std::string& target, unsigned attempt) {
    static LONG counter = 0;
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".%08lx%04lx.tmp",
                  static_cast<unsigned long>(::GetTickCount() ^ (::GetCurrentProcessId() << 16) ^ attempt),
                  static_cast<unsigned long>(::InterlockedIncrement(&counter) & 0xFFFF));
    return target + suffix;
}

}  // namespace

bool FileExists(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::string FullPath(const std::string& path) {
    if (path.empty()) return path;
    const std::wstring wide = Wide(path);
    const DWORD n = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) return path;
    std::wstring full(n, L'\0');
    const DWORD m = ::GetFullPathNameW(wide.c_str(), n, &full[0], nullptr);
    if (m == 0 || m >= n) return path;
    return WideToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(full.data()), m));
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    Handle file(::CreateFileW(Wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.Valid()) throw Failure("Cannot open file \"" + FullPath(path) + "\". " + Reason(::GetLastError()));
    // Read straight into the result, whose storage is reserved for the whole
    // file (and a little more, to see its end without growing).
    constexpr size_t kReadChunk = 65536;
    std::vector<uint8_t> data;
    LARGE_INTEGER size;
    const bool known =
        ::GetFileSizeEx(file.Get(), &size) && size.QuadPart > 0 && uint64_t(size.QuadPart) < (uint64_t(1) << 31);
    data.reserve((known ? static_cast<size_t>(size.QuadPart) : 0) + kReadChunk);
    size_t filled = 0;
    for (;;) {
        if (data.size() - filled < kReadChunk) data.resize(std::max(data.capacity(), filled + kReadChunk));
        DWORD n = 0;
        const DWORD want = DWORD(std::min<size_t>(data.size() - filled, 1u << 30));
        if (!::ReadFile(file.Get(), data.data() + filled, want, &n, nullptr))
            throw Failure("Cannot read file \"" + FullPath(path) + "\". " + Reason(::GetLastError()));
        if (n == 0) break;
        filled += n;
    }
    data.resize(filled);
    return data;
}

void WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size) {
    const DWORD attributes = ::GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)))
        CreateFailed(path, ERROR_ACCESS_DENIED);
    std::string temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (unsigned attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
        temp = SiblingName(path, attempt);
        h = ::CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            error = ::GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
        }
    }
    if (h == INVALID_HANDLE_VALUE) CreateFailed(path, error);
    Handle file(h);
    if (!WriteAll(file.Get(), data, size) || !::FlushFileBuffers(file.Get())) {
        error = ::GetLastError();
        file.Close();
        ::DeleteFileW(Wide(temp).c_str());
        CreateFailed(path, error);
    }
    if (!file.Close() ||
        !::MoveFileExW(Wide(temp).c_str(), Wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = ::GetLastError();
        ::DeleteFileW(Wide(temp).c_str());
        CreateFailed(path, error);
    }
}

void CreateExclusiveFile(const std::string& path, const uint8_t* data, size_t size) {
    Handle file(
        ::CreateFileW(Wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) CreateFailed(path, ::GetLastError());
    if (!WriteAll(file.Get(), data, size)) {
        const DWORD error = ::GetLastError();
        file.Close();
        ::DeleteFileW(Wide(path).c_str());
        CreateFailed(path, error);
    }
    if (!file.Close()) {
        const DWORD error = ::GetLastError();
        ::DeleteFileW(Wide(path).c_str());
        CreateFailed(path, error);
    }
}

bool RemoveFile(const std::string& path) { return ::DeleteFileW(Wide(path).c_str()) != 0; }

bool SameFile(const std::string& a, const std::string& b) {
    auto open = [](const std::string& p) {
        return ::CreateFileW(Wide(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    };
    Handle fa(open(a)), fb(open(b));
    if (!fa.Valid() || !fb.Valid()) return false;
    BY_HANDLE_FILE_INFORMATION ia, ib;
    if (!::GetFileInformationByHandle(fa.Get(), &ia) || !::GetFileInformationByHandle(fb.Get(), &ib)) return false;
    return ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
           ia.nFileIndexLow == ib.nFileIndexLow;
}

ReadFile::~ReadFile() {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool ReadFile::Open(const std::string& path) {
    if (handle_ != -1) ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    begin_ = end_ = 0;
    HANDLE h = ::CreateFileW(Wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    handle_ = reinterpret_cast<intptr_t>(h);  // INVALID_HANDLE_VALUE is -1, the closed state
    if (IsOpen() && !buffer_) buffer_.reset(new uint8_t[kBufferSize]);
    return IsOpen();
}

size_t ReadFile::Read(uint8_t* buffer, size_t size) {
    if (handle_ == -1) throw Failure("File not open");
    size_t total = 0;
    while (total < size) {
        if (begin_ < end_) {
            const size_t n = end_ - begin_ < size - total ? end_ - begin_ : size - total;
            std::memcpy(buffer + total, buffer_.get() + begin_, n);
            begin_ += n;
            total += n;
            continue;
        }
        // Large requests go straight to the caller's memory.
        const size_t left = size - total;
        const bool direct = left >= kBufferSize;
        const DWORD chunk = !direct ? DWORD(kBufferSize) : left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        DWORD n = 0;
        if (!::ReadFile(reinterpret_cast<HANDLE>(handle_), direct ? buffer + total : buffer_.get(), chunk, &n, nullptr))
            throw Failure(Reason(::GetLastError()));
        if (n == 0) break;
        if (direct) {
            total += n;
        } else {
            begin_ = 0;
            end_ = n;
        }
    }
    return total;
}

void ReadFile::Close() {
    if (handle_ == -1) return;
    HANDLE h = reinterpret_cast<HANDLE>(handle_);
    handle_ = -1;
    begin_ = end_ = 0;
    if (!::CloseHandle(h)) throw Failure(Reason(::GetLastError()));
}

}  // namespace px
