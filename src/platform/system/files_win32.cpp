// Files through the system's wide-character file functions: paths arrive as
// 8-bit text in the calling thread's ANSI code page and are converted with
// that code page (the system's ANSI functions would read them in the
// system's code page, which a thread of another locale does not use).
// Reasons are the system's message texts, in the same code page.
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/file_faults.h"
#include "system/file_identity_win32.h"
#include "system/files.h"
#include "system/native_file.h"
#include "system/save_target.h"
#include "system/runtime_linking_win32.h"
#include "system/reparse_data.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <windows.h>
#include <winioctl.h>

namespace px {

namespace {

// A path of the thread's ANSI code page as the system's wide text.
std::wstring Wide(const std::string& path) {
    const std::u16string w = AnsiToWide(path);
    return std::wstring(w.begin(), w.end());
}

// The system's text for an error code, without the line break and the full
// stop that end it: Russian under the Russian code page where the system has
// it, else English, else the system's own language.
std::string Reason(DWORD error) {
    wchar_t* buffer = nullptr;
    const DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    DWORD n = 0;
    if (AnsiCodePage() == 1251)
        n = ::FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_RUSSIAN, SUBLANG_DEFAULT),
                             reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n == 0)
        n = ::FormatMessageW(flags, nullptr, error, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (n == 0) n = ::FormatMessageW(flags, nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (n && buffer) text = WideToAnsi(std::u16string_view(reinterpret_cast<const char16_t*>(buffer), n));
    if (buffer) ::LocalFree(buffer);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.')) text.pop_back();
    if (text.empty()) {
        char code[40];
        std::snprintf(code, sizeof code, "%lu", static_cast<unsigned long>(error));
        text = Cp1251("Системная ошибка ") + code;
    }
    return text;
}

using detail::CreateFailed;

// ---- The service's system operations: each asks the fault seam first. ----

DWORD Injected(FileOperation operation) { return detail::Injected(operation); }

HANDLE SysCreate(const std::wstring& name, DWORD access, DWORD share, DWORD disposition, DWORD flags) {
    if (const DWORD e = Injected(FileOperation::kOpen)) return ::SetLastError(e), INVALID_HANDLE_VALUE;
    return ::CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

bool SysRead(HANDLE file, void* buffer, DWORD size, DWORD& got) {
    got = 0;
    if (const DWORD e = Injected(FileOperation::kRead)) return ::SetLastError(e), false;
    return ::ReadFile(file, buffer, size, &got, nullptr) != 0;
}

bool SysReadAt(HANDLE file, void* buffer, DWORD size, DWORD& got, OVERLAPPED& at) {
    got = 0;
    if (const DWORD e = Injected(FileOperation::kRead)) return ::SetLastError(e), false;
    return ::ReadFile(file, buffer, size, &got, &at) != 0;
}

bool SysWrite(HANDLE file, const void* data, DWORD size, DWORD& written) {
    written = 0;
    if (const DWORD e = Injected(FileOperation::kWrite)) return ::SetLastError(e), false;
    return ::WriteFile(file, data, size, &written, nullptr) != 0;
}

// Ends the file at the current position.
bool SysSetEnd(HANDLE file) {
    if (const DWORD e = Injected(FileOperation::kWrite)) return ::SetLastError(e), false;
    return ::SetEndOfFile(file) != 0;
}

bool SysFlush(HANDLE file) {
    if (const DWORD e = Injected(FileOperation::kFlush)) return ::SetLastError(e), false;
    return ::FlushFileBuffers(file) != 0;
}

// One rename, over a file of that name if there is one.
bool MoveOver(const std::wstring& from, const std::wstring& to) {
    return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool SysMove(const std::wstring& from, const std::wstring& to) {
    if (const DWORD e = Injected(FileOperation::kRename)) return ::SetLastError(e), false;
    return MoveOver(from, to);
}

// Whether the system is wine, whose ReplaceFile is two moves: the replaced
// file aside (then deleted), the replacement into its place. A process that
// ends between them leaves no file under the name, where one rename over it
// leaves the old file or the new one.
bool ReplaceIsTwoMoves() {
    static const bool wine = ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
    return wine;
}

// Puts the replacement in the replaced file's place, keeping the replaced
// file's attributes and security; where the file system cannot, or where
// the system's replace is not one step (wine, which keeps no security of
// its own), moves it over the replaced file.
bool SysReplace(const std::wstring& replaced, const std::wstring& replacement) {
    if (const DWORD e = Injected(FileOperation::kRename)) return ::SetLastError(e), false;
    if (ReplaceIsTwoMoves()) return MoveOver(replacement, replaced);
    if (::ReplaceFileW(replaced.c_str(), replacement.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                       nullptr))
        return true;
    const DWORD error = ::GetLastError();
    if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION && error != ERROR_INVALID_PARAMETER)
        return false;
    return MoveOver(replacement, replaced);
}

// Whether a failed replace may have met another writer's replace of the same
// file, which for a moment holds the file open or has it under another name
// (wine's ReplaceFile moves the replaced file aside, then the replacement
// into its place: between the two the name is free, and the second move
// fails if another writer's file has taken it meanwhile).
bool MetAnotherWriter(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND: case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION:
    case ERROR_UNABLE_TO_REMOVE_REPLACED: case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        return true;
    default:
        return false;
    }
}

// Whether a file is marked read-only: a refusal of access to it is no race
// and is told at once.
bool MarkedReadOnly(const std::wstring& name) {
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// The temporary put in the target's place: over the existing file (replaced)
// or under a name where no file was when the save looked (moved, over a file
// that another writer has put there since). Tried again while it may have
// lost a race to another writer, with waits that double from 1 ms up to
// 128 ms and stay there, about 0.9 s in all: under load another writer's
// replace holds the file for tens of milliseconds (8 processes saving one
// file 25 times each under wine: 2 to 5 saves of 200 failed with access
// denied after the 31 ms that 1.0.1 waited; with the replace tried for
// 0.9 s, 1 of 600 still failed, in the move to a name found free, which
// was not tried again). A target marked read-only is not waited for. A
// replaced target still gone after the last try is created, as an
// overwrite would create it; otherwise the last try's error is what the
// failure reports.
bool PutInPlaceBesideOtherWriters(const std::wstring& target, const std::wstring& temp, bool replace) {
    constexpr int kAttempts = 13;
    constexpr DWORD kLongestWait = 128;
    for (int attempt = 1;; ++attempt) {
        if (replace ? SysReplace(target, temp) : SysMove(temp, target)) return true;
        const DWORD error = ::GetLastError();
        if (!MetAnotherWriter(error) || (error == ERROR_ACCESS_DENIED && MarkedReadOnly(target)))
            return ::SetLastError(error), false;
        if (attempt == kAttempts) {
            const bool gone = ::GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES &&
                              ::GetLastError() == ERROR_FILE_NOT_FOUND &&
                              ::GetFileAttributesW(temp.c_str()) != INVALID_FILE_ATTRIBUTES;
            if (replace && error == ERROR_FILE_NOT_FOUND && gone) return SysMove(temp, target);
            return ::SetLastError(error), false;
        }
        ::Sleep(attempt > 8 ? kLongestWait : DWORD(1) << (attempt - 1));
    }
}

bool SysSetAttributes(const std::wstring& name, DWORD attributes) {
    if (const DWORD e = Injected(FileOperation::kAttributes)) return ::SetLastError(e), false;
    return ::SetFileAttributesW(name.c_str(), attributes) != 0;
}

bool SysDelete(const std::wstring& name) {
    if (const DWORD e = Injected(FileOperation::kRemove)) return ::SetLastError(e), false;
    return ::DeleteFileW(name.c_str()) != 0;
}

// The handle is released whatever the outcome.
bool SysClose(HANDLE h) {
    const DWORD e = Injected(FileOperation::kClose);
    const bool closed = ::CloseHandle(h) != 0;
    if (e) return ::SetLastError(e), false;
    return closed;
}

class Handle {
public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { if (Valid()) SysClose(h_); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : h_(other.Release()) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            if (Valid()) SysClose(h_);
            h_ = other.Release();
        }
        return *this;
    }
    bool Valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
    HANDLE Get() const { return h_; }
    // Gives the handle up without closing it.
    HANDLE Release() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return h;
    }
    // Closes now; false when the system reports a failure.
    bool Close() {
        HANDLE h = h_;
        h_ = INVALID_HANDLE_VALUE;
        return SysClose(h);
    }

private:
    HANDLE h_;
};

// 0, or the error of the write that failed.
DWORD WriteAll(HANDLE file, const uint8_t* data, size_t size) {
    while (size) {
        const DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!SysWrite(file, data, chunk, written)) return ::GetLastError();
        if (written == 0) return ERROR_WRITE_FAULT;
        data += written;
        size -= written;
    }
    return 0;
}

// Hands what a file has been given so far to the medium while the writing
// goes on: FlushFileBuffers on a thread of the system's pool (whose threads
// stay between uses: under wine, a thread of one's own costs a couple of
// milliseconds to start and to end), once when asked and again when asked
// while it flushed, so that the flush before the file takes its place waits
// for the last part only (Vista and later: without a thread pool there is no
// background flush). Advice only: work that cannot be made or a flush
// that fails changes nothing (the final flush reports). The work is done
// before the object is gone.
class BackgroundFlush {
public:
    explicit BackgroundFlush(HANDLE file) : file_(file) {}
    ~BackgroundFlush() { Wait(); }
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

    // Called after every kStep bytes written.
    void Start() {
        if (!work_) {
            if (failed_) return;
            pool_ = detail::PoolWork();
            work_ = pool_ ? pool_->create(&Run, this, nullptr) : nullptr;
            if (!work_) {
                failed_ = true;
                return;
            }
        }
        // The first request since the last flush ended submits the work;
        // later ones are taken by the flush under way.
        if (requests_.fetch_add(1) == 0) pool_->submit(work_);
    }
    void Wait() {
        if (!work_) return;
        pool_->wait(work_, FALSE);
        pool_->close(work_);
        work_ = nullptr;
    }

    static constexpr size_t kStep = size_t(8) << 20;

private:
    static void CALLBACK Run(PTP_CALLBACK_INSTANCE, void* self, PTP_WORK) {
        auto* flush = static_cast<BackgroundFlush*>(self);
        for (;;) {
            const long requests = flush->requests_.load();
            ::FlushFileBuffers(flush->file_);
            // Requests that came during the flush: once more.
            if (flush->requests_.fetch_sub(requests) == requests) return;
        }
    }
    HANDLE file_;
    const detail::PoolWorkCalls* pool_ = nullptr;
    PTP_WORK work_ = nullptr;
    bool failed_ = false;
    std::atomic<long> requests_{0};
};

// The same for contents in pieces. Small pieces (a picture's rows) are
// gathered into one block of up to kGatherBytes first (pixel memory, which keeps
// it for the next save), so that they cost a few system calls, not one
// each; large ones, and all of them when no block can be had, are written
// from where they lie. With a background flush, the writing goes in steps
// that each start one.
DWORD WriteAll(HANDLE file, const ByteSpan* pieces, size_t count, BackgroundFlush* flusher = nullptr) {
    constexpr size_t kGatherBytes = size_t(1) << 20;
    size_t unflushed = 0;
    auto written = [&](size_t bytes) {
        unflushed += bytes;
        if (flusher && unflushed >= BackgroundFlush::kStep) {
            flusher->Start();
            unflushed = 0;
        }
    };
    auto writeLarge = [&](const uint8_t* data, size_t size) -> DWORD {
        if (!flusher) return WriteAll(file, data, size);
        while (size) {
            const size_t step = std::min(size, BackgroundFlush::kStep);
            if (const DWORD error = WriteAll(file, data, step)) return error;
            written(step);
            data += step;
            size -= step;
        }
        return 0;
    };
    if (count == 1) return writeLarge(pieces[0].data, pieces[0].size);
    PixelBuffer gather;
    try {
        // No larger than the contents: a small file takes a small block.
        gather = PixelBuffer(std::min(kGatherBytes, detail::TotalSize(pieces, count)));
    } catch (const std::bad_alloc&) {
    }
    size_t held = 0;
    auto flush = [&] {
        const DWORD error = held ? WriteAll(file, gather.data(), held) : 0;
        if (!error) written(held);
        held = 0;
        return error;
    };
    for (size_t i = 0; i < count; ++i) {
        const ByteSpan& piece = pieces[i];
        if (gather.empty() || piece.size >= gather.size()) {
            if (const DWORD error = flush()) return error;
            if (const DWORD error = writeLarge(piece.data, piece.size)) return error;
            continue;
        }
        if (held + piece.size > gather.size()) {
            if (const DWORD error = flush()) return error;
        }
        if (piece.size) std::memcpy(gather.data() + held, piece.data, piece.size);
        held += piece.size;
    }
    return flush();
}

bool Rewind(HANDLE file) {
    LARGE_INTEGER zero;
    zero.QuadPart = 0;
    return ::SetFilePointerEx(file, zero, nullptr, FILE_BEGIN) != 0;
}

// The folder part of a name, with its closing separator ("" for a bare name).
std::wstring FolderOf(const std::wstring& name) {
    const size_t at = name.find_last_of(L"\\/:");
    return at == std::wstring::npos ? std::wstring() : name.substr(0, at + 1);
}

// An ASCII name as wide text.
std::wstring WideAscii(const std::string& name) { return std::wstring(name.begin(), name.end()); }

// The name of the file an open handle reaches, through every link: what a
// save replaces. Empty where the system cannot tell (before Vista).
std::wstring FinalName(HANDLE file) {
    using Query = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);
    static const Query query =
        reinterpret_cast<Query>(reinterpret_cast<void*>(detail::KernelCallLinkedAtRunTime("GetFinalPathNameByHandleW")));
    if (!query) return std::wstring();
    std::wstring name(MAX_PATH, L'\0');
    DWORD n = query(file, &name[0], DWORD(name.size()), 0);
    if (n >= name.size()) {
        name.resize(n + 1);
        n = query(file, &name[0], DWORD(name.size()), 0);
    }
    if (n == 0 || n >= name.size()) return std::wstring();
    name.resize(n);
    return name;
}

// A device or a pipe (NUL, COM1, \\.\pipe\...): written into as it is.
void WriteIntoSpecial(const std::string& path, Handle& file, const ByteSpan* pieces, size_t count) {
    if (const DWORD error = WriteAll(file.Get(), pieces, count)) CreateFailed(path, error);
    if (!file.Close()) CreateFailed(path, ::GetLastError());
}

// Removes the stale temporaries of earlier saves in the folder: ours by
// name and last written kStaleTemporarySeconds ago or earlier. A live
// writer holds its file open without sharing its deletion, so the removal
// fails for it. Silent: a file that cannot be removed stays.
void RemoveStaleTemporaries(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = ::FindFirstFileW((folder + L".pixolantra-*.tmp").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    auto ticks = [](const FILETIME& t) { return uint64_t(t.dwHighDateTime) << 32 | t.dwLowDateTime; };
    do {
        if (found.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) continue;
        const std::wstring name = found.cFileName;
        if (name.size() > 64) continue;
        std::string narrow;
        for (const wchar_t c : name) narrow += c < 128 ? char(c) : '?';
        const int64_t age = (int64_t(ticks(now)) - int64_t(ticks(found.ftLastWriteTime))) / 10000000;
        if (!detail::StaleByNameAndAge(narrow, age)) continue;
        SysDelete(folder + name);
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
}

// The folder of a target, as the temporary beside it is named: in the
// system's long form ("\\?\") when the temporary's path would pass MAX_PATH
// while the target's does not. Without it a target that a plain overwrite
// writes could not be saved, the temporary's name being longer than most
// (Windows takes longer plain paths only from programs that declare so,
// from Windows 10 on). A target past the limit itself keeps the plain form
// throughout and gets the system's answer, as a plain overwrite does.
std::wstring FolderForTemporary(const std::wstring& target) {
    const std::wstring folder = FolderOf(target);
    const size_t temporary = folder.size() + detail::SaveTemporaryName(0).size();
    if (temporary < MAX_PATH || target.size() >= MAX_PATH || folder.compare(0, 4, L"\\\\?\\") == 0 ||
        folder.compare(0, 4, L"\\\\.\\") == 0)
        return folder;
    const DWORD n = ::GetFullPathNameW(folder.c_str(), 0, nullptr, nullptr);
    std::wstring full(n, L'\0');
    const DWORD m = n ? ::GetFullPathNameW(folder.c_str(), n, &full[0], nullptr) : 0;
    if (m == 0 || m >= n) return folder;
    full.resize(m);
    if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
    return L"\\\\?\\" + full;
}

// Replaces a file (or makes a new one) through a temporary file beside it;
// false when the folder refuses the temporary file of an existing file.
bool ReplaceThrough(const std::string& path, const std::wstring& target, bool exists, const ByteSpan* pieces,
                    size_t count) {
    const std::wstring folder = FolderForTemporary(target);
    static LONG counter = 0;
    std::wstring temp;
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (unsigned attempt = 0; attempt < 16 && h == INVALID_HANDLE_VALUE; ++attempt) {
        const uint32_t random = uint32_t(::GetTickCount() * 2654435761u) ^ (uint32_t(::GetCurrentProcessId()) << 16) ^
                                uint32_t(::InterlockedIncrement(&counter)) * 40503u ^ attempt;
        temp = folder + WideAscii(detail::SaveTemporaryName(random));
        // Not shared: while its writer has it open, no one removes it.
        h = SysCreate(temp, GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_NORMAL);
        if (h == INVALID_HANDLE_VALUE) {
            error = ::GetLastError();
            if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) break;
        }
    }
    if (h == INVALID_HANDLE_VALUE) {
        if (exists && error == ERROR_ACCESS_DENIED) return false;
        CreateFailed(path, error);
    }
    Handle file(h);
    {
        BackgroundFlush flusher(file.Get());
        error = WriteAll(file.Get(), pieces, count, &flusher);
    }
    if (!error && !SysFlush(file.Get())) error = ::GetLastError();
    if (error) {
        file.Close();
        SysDelete(temp);
        CreateFailed(path, error);
    }
    // The replaced file's attributes, given to the new one before it takes
    // its place (ReplaceFile keeps them too, where the system does).
    const DWORD kept = exists ? ::GetFileAttributesW(target.c_str()) : INVALID_FILE_ATTRIBUTES;
    const DWORD attributes = kept == INVALID_FILE_ATTRIBUTES ? 0
                             : kept & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                       FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
    if (!file.Close() || (attributes && !SysSetAttributes(temp, attributes)) ||
        !PutInPlaceBesideOtherWriters(target, temp, exists)) {
        error = ::GetLastError();
        SysDelete(temp);
        CreateFailed(path, error);
    }
    RemoveStaleTemporaries(folder);
    return true;
}

// What the name leads to, opened as an overwrite would open it: the check
// that an existing file may be written, with the system's reason (a
// read-only file, a write-protected medium) when it may not.
HANDLE OpenForOverwrite(const std::wstring& name) {
    return SysCreate(name, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL);
}

// What a name is as the last component of its path, with a link's reparse
// data. Past the fault seam, as SameFile and the portable backend's reading
// of links are: a question about the name that writes nothing and keeps
// nothing open; it only decides where the save's own operations, which ask
// the seam, take place.
detail::NameKind LookAtName(const std::u16string& name16, std::vector<uint8_t>& data) {
    const std::wstring name(name16.begin(), name16.end());
    const DWORD attributes = ::GetFileAttributesW(name.c_str());  // the last link not followed
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? detail::NameKind::kAbsent
                                                                               : detail::NameKind::kUnknown;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return detail::NameKind::kPresent;
    const HANDLE link = ::CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (link == INVALID_HANDLE_VALUE) return detail::NameKind::kLink;  // its data unknown: not followed
    data.resize(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
    DWORD got = 0;
    if (!::DeviceIoControl(link, FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), DWORD(data.size()), &got, nullptr))
        got = 0;
    ::CloseHandle(link);
    data.resize(got);
    return detail::NameKind::kLink;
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

namespace detail {

NativeError NativeErrorOf(FileFault fault) {
    switch (fault) {
    case FileFault::kNone: return 0;
    case FileFault::kIoError: return ERROR_IO_DEVICE;
    case FileFault::kAccessDenied: return ERROR_ACCESS_DENIED;
    case FileFault::kReadOnly: return ERROR_WRITE_PROTECT;
    case FileFault::kNotFound: return ERROR_FILE_NOT_FOUND;
    }
    return ERROR_IO_DEVICE;
}

std::string NativeReason(NativeError error) { return Reason(error); }

NativeError NativeOpen(const std::string& path, OpenKind kind, NativeFile& file) {
    HANDLE h = INVALID_HANDLE_VALUE;
    switch (kind) {
    case OpenKind::kReading:
        h = SysCreate(Wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN);
        break;
    case OpenKind::kReadingWriting:
        // Sharing deletion, as a ScratchFile's handle requires.
        h = SysCreate(Wide(path), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
        break;
    case OpenKind::kScratch:
        // Deleted by the system once its last handle is closed, however the
        // process ends; the name stays while the reader reads.
        h = SysCreate(Wide(path), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE);
        break;
    }
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    file = reinterpret_cast<NativeFile>(h);
    return 0;
}

NativeError NativeRegularSize(NativeFile file, bool& regular, uint64_t& size) {
    const HANDLE h = reinterpret_cast<HANDLE>(file);
    regular = ::GetFileType(h) == FILE_TYPE_DISK;
    if (!regular) return 0;
    LARGE_INTEGER got;
    if (!::GetFileSizeEx(h, &got)) return ::GetLastError();
    size = got.QuadPart < 0 ? UINT64_MAX : uint64_t(got.QuadPart);
    return 0;
}

NativeError NativeRead(NativeFile file, uint8_t* buffer, size_t size, size_t& got) {
    const DWORD chunk = size > 0x40000000u ? 0x40000000u : DWORD(size);
    DWORD n = 0;
    const bool read = SysRead(reinterpret_cast<HANDLE>(file), buffer, chunk, n);
    got = n;
    return read ? 0 : ::GetLastError();
}

// Spans of a picture's rows are small: runs of them are read as one block
// (pixel memory, kept for the next read) and copied out, so that a file
// costs a few system calls, not one a row. Large spans, and all of them when
// no block can be had, are read where they lie.
NativeError NativeReadAt(NativeFile handle, uint64_t fileSize, uint64_t offset, const WritableByteSpan* spans, size_t count,
                         size_t& total) {
    constexpr size_t kGatherBytes = size_t(1) << 20;
    const HANDLE file = reinterpret_cast<HANDLE>(handle);
    DWORD failed = 0;
    uint64_t position = offset;
    // Up to size bytes into to; fewer only at the end of the file.
    auto read = [&](uint8_t* to, size_t size) {
        size_t got = 0;
        while (got < size) {
            OVERLAPPED at = {};
            at.Offset = DWORD(position);
            at.OffsetHigh = DWORD(position >> 32);
            const DWORD chunk = size - got > 0x40000000u ? 0x40000000u : DWORD(size - got);
            DWORD n = 0;
            if (!SysReadAt(file, to + got, chunk, n, at)) {
                const DWORD error = ::GetLastError();
                if (error != ERROR_HANDLE_EOF) failed = error;
                break;
            }
            if (n == 0) break;
            got += n;
            position += n;
        }
        return got;
    };
    PixelBuffer gather;
    total = 0;
    // Span i read where it lies; false at the end of the file.
    auto direct = [&](size_t i) {
        const size_t got = read(spans[i].data, spans[i].size);
        total += got;
        return got == spans[i].size && !failed;
    };
    for (size_t i = 0; i < count;) {
        if (spans[i].size >= kGatherBytes / 16) {
            if (!direct(i++)) return failed;
            continue;
        }
        // A run of small spans that fits in the block.
        size_t end = i, bytes = 0;
        while (end < count && spans[end].size < kGatherBytes / 16 && bytes + spans[end].size <= kGatherBytes)
            bytes += spans[end++].size;
        if (gather.empty()) {
            try {
                gather = PixelBuffer(std::min(kGatherBytes, size_t(fileSize - std::min(fileSize, offset))));
            } catch (const std::bad_alloc&) {
            }
        }
        if (gather.size() < bytes) {  // no block, or the file is shorter: one span at a time
            if (!direct(i++)) return failed;
            continue;
        }
        size_t got = read(gather.data(), bytes);
        if (failed) return failed;
        for (const uint8_t* from = gather.data(); i < end && got; ++i) {
            const size_t part = std::min(got, spans[i].size);
            std::memcpy(spans[i].data, from, part);
            from += part;
            got -= part;
            total += part;
            if (part < spans[i].size) return failed;
        }
        if (i < end) return failed;
    }
    return failed;
}

NativeError NativeWrite(NativeFile file, const ByteSpan* pieces, size_t count) {
    return WriteAll(reinterpret_cast<HANDLE>(file), pieces, count);
}

NativeError NativeRewind(NativeFile file) { return Rewind(reinterpret_cast<HANDLE>(file)) ? 0 : ::GetLastError(); }

// Ends the file at `size`: through the fault seam, or past it.
NativeError SetEnd(HANDLE file, uint64_t size, bool seam) {
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(size);
    if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return ::GetLastError();
    if (seam ? !SysSetEnd(file) : !::SetEndOfFile(file)) return ::GetLastError();
    return 0;
}

// The file's end moved out to the grown size allocates the room.
NativeError NativeReserve(NativeFile file, uint64_t, uint64_t grown) {
    return SetEnd(reinterpret_cast<HANDLE>(file), grown, true);
}

NativeError NativeSetEnd(NativeFile file, uint64_t size, bool seam) {
    return SetEnd(reinterpret_cast<HANDLE>(file), size, seam);
}

NativeError NativeFlush(NativeFile file, bool seam) {
    const HANDLE h = reinterpret_cast<HANDLE>(file);
    return (seam ? SysFlush(h) : ::FlushFileBuffers(h) != 0) ? 0 : ::GetLastError();
}

NativeError NativeClose(NativeFile file) { return SysClose(reinterpret_cast<HANDLE>(file)) ? 0 : ::GetLastError(); }

NativeError NativeDelete(const std::string& path) { return SysDelete(Wide(path)) ? 0 : ::GetLastError(); }

// The system deletes a scratch file once its last handle is closed.
bool NativeDropScratchName(const std::string&) { return true; }

}  // namespace detail

namespace detail {

// The name a primitive writes; for a device or a pipe, the handle it is
// written through.
struct SavePlace {
    std::wstring name;
    Handle special{INVALID_HANDLE_VALUE};
    bool exists = false;
};

void SavePlaceDelete::operator()(SavePlace* place) const { delete place; }

namespace {

// What the open handle of a name reaches: a device or a pipe, kept open to
// be written into; a file, at the end of its links (a link is replaced at
// its target and stays), and whether it has several names.
void Opened(const std::wstring& name, Handle& existing, SaveTarget& found) {
    SavePlace& place = *found.place;
    const DWORD type = ::GetFileType(existing.Get());
    if (type == FILE_TYPE_CHAR || type == FILE_TYPE_PIPE) {
        found.kind = SaveKind::kSpecial;
        place.special = std::move(existing);
        return;
    }
    place.name = FinalName(existing.Get());
    if (place.name.empty()) place.name = name;
    BY_HANDLE_FILE_INFORMATION info;
    found.severalNames = ::GetFileInformationByHandle(existing.Get(), &info) && info.nNumberOfLinks > 1;
    existing.Close();
    found.kind = SaveKind::kFile;
    place.exists = true;
}

// A name where nothing is yet: the new file is made where the name's links
// end.
void Absent(const std::wstring& name, SaveTarget& found) {
    found.kind = SaveKind::kAbsent;
    found.place->name = name;
    found.place->exists = false;
}

}  // namespace

SaveTarget FindSaveTarget(const std::string& path) {
    SaveTarget found;
    found.place.reset(new SavePlace);
    const std::wstring name = Wide(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        CreateFailed(path, ERROR_ACCESS_DENIED);
    Handle existing(OpenForOverwrite(name));
    if (existing.Valid()) {
        Opened(name, existing, found);
        return found;
    }
    const DWORD notFound = ::GetLastError();
    if (notFound != ERROR_FILE_NOT_FOUND && notFound != ERROR_PATH_NOT_FOUND) CreateFailed(path, notFound);
    // A name that leads to no file: a dangling link creates its target. A
    // link that cannot be followed (its data unreadable, or of a kind that
    // is no link to a name) is not replaced either: the open's reason is
    // told.
    const LinkChainEnd end = FollowLinkChain(std::u16string(name.begin(), name.end()), px::LookAtName);
    const std::wstring last(end.name.begin(), end.name.end());
    switch (end.outcome) {
    case LinkChainEnd::kAbsent: Absent(last, found); return found;
    case LinkChainEnd::kTooManyLinks: CreateFailed(path, ERROR_CANT_RESOLVE_FILENAME);
    case LinkChainEnd::kUnreadable: CreateFailed(path, notFound);
    case LinkChainEnd::kPresent: break;
    }
    // A file there after all (made meanwhile, or reached only by reading
    // the links): replaced as an existing one. One that is gone again was
    // moved aside for a moment by another writer's replace: the name is
    // free, and a new file takes it as an overwrite would.
    Handle there(OpenForOverwrite(last));
    if (there.Valid()) {
        Opened(last, there, found);
        return found;
    }
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) CreateFailed(path, error);
    Absent(last, found);
    return found;
}

void WriteIntoSpecial(const std::string& path, SavePlace& place, const ByteSpan* pieces, size_t count) {
    px::WriteIntoSpecial(path, place.special, pieces, count);
}

uint32_t OpenInPlace(const SavePlace& place, intptr_t& file) {
    const HANDLE h =
        SysCreate(place.name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
    if (h == INVALID_HANDLE_VALUE) return ::GetLastError();
    file = reinterpret_cast<intptr_t>(h);
    return 0;
}

bool ReplaceThroughTemporary(const std::string& path, const SavePlace& place, const ByteSpan* pieces, size_t count) {
    return ReplaceThrough(path, place.name, place.exists, pieces, count);
}

}  // namespace detail

bool SameFile(const std::string& a, const std::string& b) { return detail::SameFileWide(Wide(a), Wide(b)); }

bool detail::SameFileWide(const std::wstring& a, const std::wstring& b) {
    auto open = [](const std::wstring& p) {
        return ::CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    };
    const HANDLE fa = open(a), fb = open(b);
    BY_HANDLE_FILE_INFORMATION ia, ib;
    const bool same = fa != INVALID_HANDLE_VALUE && fb != INVALID_HANDLE_VALUE &&
                      ::GetFileInformationByHandle(fa, &ia) && ::GetFileInformationByHandle(fb, &ib) &&
                      ia.dwVolumeSerialNumber == ib.dwVolumeSerialNumber && ia.nFileIndexHigh == ib.nFileIndexHigh &&
                      ia.nFileIndexLow == ib.nFileIndexLow;
    if (fa != INVALID_HANDLE_VALUE) ::CloseHandle(fa);
    if (fb != INVALID_HANDLE_VALUE) ::CloseHandle(fb);
    return same;
}

}  // namespace px
