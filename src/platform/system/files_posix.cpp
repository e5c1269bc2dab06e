// Portable files over POSIX. Paths arrive in the thread's ANSI code page and
// reach the file system as UTF-8.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include "graphics/pixel_memory.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/files.h"

namespace px {

namespace {

std::string Native(const std::string& path) { return WideToUtf8(AnsiToWide(path)); }

std::string Reason(int error) { return std::strerror(error); }

constexpr size_t kReadChunk = 65536;

[[noreturn]] void CreateFailed(const std::string& path, int error) {
    throw Failure("Cannot create file \"" + FullPath(path) + "\". " + Reason(error));
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    int Get() const { return fd_; }
    int Release() { int f = fd_; fd_ = -1; return f; }
private:
    int fd_;
};

}  // namespace

bool FileExists(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(Native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string FullPath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    std::string dir = WideToAnsi(Utf8ToWide(cwd));
    return dir + (dir.size() && dir.back() == '/' ? "" : "/") + path;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    Fd fd(::open(Native(path).c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    int error = 0;
    if (fd.Get() < 0) error = errno;
    else if (::fstat(fd.Get(), &st) != 0) error = errno;
    else if (S_ISDIR(st.st_mode)) error = EISDIR;
    if (error) throw Failure("Cannot open file \"" + FullPath(path) + "\". " + Reason(error));
    // Read straight into the result, whose storage is reserved for the whole
    // file (and a little more, to see its end without growing).
    std::vector<uint8_t> data;
    data.reserve((S_ISREG(st.st_mode) ? size_t(st.st_size) : 0) + kReadChunk);
    AdviseLargeBlock(data.data(), data.capacity());
    size_t filled = 0;
    for (;;) {
        if (data.size() - filled < kReadChunk) data.resize(std::max(data.capacity(), filled + kReadChunk));
        const ssize_t n = ::read(fd.Get(), data.data() + filled, data.size() - filled);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Failure("Cannot read file \"" + FullPath(path) + "\". " + Reason(errno));
        }
        if (n == 0) break;
        filled += size_t(n);
    }
    data.resize(filled);
    return data;
}

void WriteFileAtomically(const std::string& path, const uint8_t* data, size_t size) {
    const std::string target = Native(path);
    struct stat st;
    if (::stat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) CreateFailed(path, EISDIR);
    // The new file takes the target's permissions when it replaces one.
    const mode_t mode = ::stat(target.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0666;
    if (::stat(target.c_str(), &st) == 0 && ::access(target.c_str(), W_OK) != 0) CreateFailed(path, EACCES);
    std::random_device random;
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x.tmp", unsigned(random()));
        temp = target + suffix;
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) CreateFailed(path, errno);
    Fd file(fd);
    if (!WriteAll(fd, data, size) || ::fsync(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        CreateFailed(path, error);
    }
    if (::close(file.Release()) != 0 || ::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        CreateFailed(path, error);
    }
}

void CreateExclusiveFile(const std::string& path, const uint8_t* data, size_t size) {
    const std::string target = Native(path);
    Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (fd.Get() < 0) CreateFailed(path, errno);
    if (!WriteAll(fd.Get(), data, size)) {
        const int error = errno;
        ::unlink(target.c_str());
        CreateFailed(path, error);
    }
    if (::close(fd.Release()) != 0) {
        const int error = errno;
        ::unlink(target.c_str());
        CreateFailed(path, error);
    }
}

bool RemoveFile(const std::string& path) { return ::unlink(Native(path).c_str()) == 0; }

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(Native(a).c_str(), &sa) == 0 && ::stat(Native(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

ReadFile::~ReadFile() {
    if (handle_ >= 0) ::close(int(handle_));
}

bool ReadFile::Open(const std::string& path) {
    if (handle_ >= 0) ::close(int(handle_));
    begin_ = end_ = 0;
    handle_ = ::open(Native(path).c_str(), O_RDWR | O_CLOEXEC);
    if (handle_ >= 0 && !buffer_) buffer_.reset(new uint8_t[kBufferSize]);
    return handle_ >= 0;
}

size_t ReadFile::Read(uint8_t* buffer, size_t size) {
    if (handle_ < 0) throw Failure("File not open");
    size_t total = 0;
    while (total < size) {
        if (begin_ < end_) {
            const size_t n = std::min(end_ - begin_, size - total);
            std::memcpy(buffer + total, buffer_.get() + begin_, n);
            begin_ += n;
            total += n;
            continue;
        }
        // Large requests go straight to the caller's memory.
        const bool direct = size - total >= kBufferSize;
        uint8_t* to = direct ? buffer + total : buffer_.get();
        const ssize_t n = ::read(int(handle_), to, direct ? size - total : kBufferSize);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Failure(Reason(errno));
        }
        if (n == 0) break;
        if (direct) {
            total += size_t(n);
        } else {
            begin_ = 0;
            end_ = size_t(n);
        }
    }
    return total;
}

void ReadFile::Close() {
    if (handle_ < 0) return;
    const int fd = int(handle_);
    handle_ = -1;
    begin_ = end_ = 0;
    if (::close(fd) != 0) throw Failure(Reason(errno));
}

}  // namespace px
