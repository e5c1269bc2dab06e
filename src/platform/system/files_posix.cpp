// Portable files over POSIX. Paths arrive in the thread's ANSI code page and
// reach the file system as UTF-8.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "memory/pixel_memory.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/file_faults.h"
#include "system/files.h"
#include "system/native_file.h"
#include "system/save_target.h"

namespace px {

namespace {

using detail::CreateFailed;

std::string Native(const std::string& path) { return WideToUtf8(AnsiToWide(path)); }

// ---- The service's system operations: each asks the fault seam first. ----

int Injected(FileOperation operation) { return int(detail::Injected(operation)); }

int SysOpen(const std::string& name, int flags, mode_t mode = 0) {
    if (const int e = Injected(FileOperation::kOpen)) return errno = e, -1;
    int fd;
    do fd = ::open(name.c_str(), flags | O_CLOEXEC, mode);
    while (fd < 0 && errno == EINTR);
    return fd;
}

int SysAccess(const std::string& name, int how) {
    if (const int e = Injected(FileOperation::kOpen)) return errno = e, -1;
    return ::access(name.c_str(), how);
}

ssize_t SysRead(int fd, void* buffer, size_t size) {
    if (const int e = Injected(FileOperation::kRead)) return errno = e, -1;
    ssize_t n;
    do n = ::read(fd, buffer, size);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t SysReadAt(int fd, const iovec* spans, int count, off_t offset) {
    if (const int e = Injected(FileOperation::kRead)) return errno = e, -1;
    ssize_t n;
    do n = ::preadv(fd, spans, count, offset);
    while (n < 0 && errno == EINTR);
    return n;
}

ssize_t SysWrite(int fd, const iovec* pieces, int count) {
    if (const int e = Injected(FileOperation::kWrite)) return errno = e, -1;
    ssize_t n;
    do n = ::writev(fd, pieces, count);
    while (n < 0 && errno == EINTR);
    return n;
}

// Asks the system to begin writing the bytes from offset to the medium
// without waiting for it, so that the sync that follows finds most of a large
// file written already. Advice only: where it is not supported (another
// system, a pipe or device), nothing happens.
void StartWriteback(int fd, off_t offset, off_t length) {
#ifdef __linux__
    ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
#else
    (void)fd, (void)offset, (void)length;
#endif
}

int SysTruncate(int fd, off_t size) {
    if (const int e = Injected(FileOperation::kWrite)) return errno = e, -1;
    return ::ftruncate(fd, size);
}

// Reserves the bytes from offset on, so that writing them cannot run out of
// space; 0 also where the file system cannot reserve (the write then finds
// out for itself).
int SysReserve(int fd, off_t offset, off_t length) {
    if (const int e = Injected(FileOperation::kWrite)) return errno = e, -1;
    const int error = ::posix_fallocate(fd, offset, length);
    if (error == EOPNOTSUPP || error == EINVAL) return 0;
    return error ? (errno = error, -1) : 0;
}

int SysSync(int fd) {
    if (const int e = Injected(FileOperation::kFlush)) return errno = e, -1;
    return ::fsync(fd);
}

int SysChmod(int fd, mode_t mode) {
    if (const int e = Injected(FileOperation::kAttributes)) return errno = e, -1;
    return ::fchmod(fd, mode);
}

int SysChown(int fd, uid_t uid, gid_t gid) {
    if (const int e = Injected(FileOperation::kAttributes)) return errno = e, -1;
    return ::fchown(fd, uid, gid);
}

int SysRename(const std::string& from, const std::string& to) {
    if (const int e = Injected(FileOperation::kRename)) return errno = e, -1;
    return ::rename(from.c_str(), to.c_str());
}

int SysUnlink(const std::string& name) {
    if (const int e = Injected(FileOperation::kRemove)) return errno = e, -1;
    return ::unlink(name.c_str());
}

// The descriptor is released whatever the outcome, as close(2) does on Linux.
int SysClose(int fd) {
    const int e = Injected(FileOperation::kClose);
    const int result = ::close(fd);
    if (e) return errno = e, -1;
    return result;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) SysClose(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int Release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; the close's errno when it fails, else 0.
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        return SysClose(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// A place in contents given in pieces (ByteSpan to write, WritableByteSpan to
// read into), and the next batch of them for writev or preadv from there.
template <typename Piece>
class PieceCursor {
public:
    static constexpr int kBatch = 256;  // well below any system's IOV_MAX

    PieceCursor(const Piece* pieces, size_t count) : pieces_(pieces), count_(count) { SkipFilled(); }
    bool AtEnd() const { return at_ == count_; }
    // The batch from here, of at most room bytes; the number of entries.
    int Batch(iovec* batch, size_t room) const {
        int n = 0;
        for (size_t i = at_; i < count_ && n < kBatch && room; ++i) {
            const size_t skip = i == at_ ? done_ : 0;
            if (pieces_[i].size == skip) continue;
            batch[n].iov_base = const_cast<uint8_t*>(pieces_[i].data + skip);
            batch[n].iov_len = std::min(pieces_[i].size - skip, room);
            room -= batch[n].iov_len;
            ++n;
        }
        return n;
    }
    // Moves on by bytes that the system took or gave.
    void Advance(size_t bytes) {
        while (bytes) {
            const size_t rest = pieces_[at_].size - done_;
            if (bytes < rest) {
                done_ += bytes;
                break;
            }
            bytes -= rest;
            ++at_, done_ = 0;
        }
        SkipFilled();
    }

private:
    void SkipFilled() {
        while (at_ < count_ && pieces_[at_].size == done_) ++at_, done_ = 0;
    }
    const Piece* pieces_;
    size_t count_;
    size_t at_ = 0, done_ = 0;  // the next piece, and how much of it is done
};

// 0, or the errno of the write that failed. The pieces go to the system
// many at a time; a write that takes fewer bytes than offered goes on where
// it stopped. Every few megabytes the written part is handed to the medium
// (StartWriteback), so that a large file's writing overlaps the rest; each
// call takes at most that many bytes, so that a large piece goes in steps too.
int WriteAll(int fd, const ByteSpan* pieces, size_t count) {
    constexpr off_t kWritebackStep = off_t(8) << 20;
    PieceCursor<ByteSpan> cursor(pieces, count);
    off_t total = 0, handed = 0;  // bytes written, and how many of them went to StartWriteback
    while (!cursor.AtEnd()) {
        iovec batch[PieceCursor<ByteSpan>::kBatch];
        const int n = cursor.Batch(batch, size_t(kWritebackStep));
        const ssize_t written = SysWrite(fd, batch, n);
        if (written < 0) return errno;
        if (written == 0) return EIO;
        total += written;
        if (total - handed >= kWritebackStep) {
            StartWriteback(fd, handed, total - handed);
            handed = total;
        }
        cursor.Advance(size_t(written));
    }
    return 0;
}

// The folder part of a name, with its closing '/' ("" for a bare name).
std::string FolderOf(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash + 1);
}

// What a name leads to: the name of the file itself after every symbolic
// link of the last component has been followed, and that file's status.
struct Target {
    std::string name;
    bool exists = false;
    struct stat st {};
};

// 0 and the target, or the errno that stops the resolution.
int Resolve(const std::string& start, Target& target) {
    std::string name = start;
    for (int hops = 0;; ++hops) {
        if (::lstat(name.c_str(), &target.st) != 0) {
            if (errno != ENOENT) return errno;
            target.name = name;  // nothing there (a dangling link ends here): a new file
            target.exists = false;
            return 0;
        }
        if (!S_ISLNK(target.st.st_mode)) {
            target.name = name;
            target.exists = true;
            return 0;
        }
        if (hops == 40) return ELOOP;
        std::string link(size_t(target.st.st_size > 0 ? target.st.st_size : 255) + 1, '\0');
        for (;;) {
            const ssize_t n = ::readlink(name.c_str(), &link[0], link.size());
            if (n < 0) return errno;
            if (size_t(n) < link.size()) {
                link.resize(size_t(n));
                break;
            }
            link.resize(link.size() * 2);
        }
        name = !link.empty() && link[0] == '/' ? link : FolderOf(name) + link;
    }
}

// SIGPIPE held off while writing into a pipe whose reader may go away: the
// write then fails with EPIPE instead of ending the process. A SIGPIPE
// raised meanwhile is taken before the old mask comes back.
class PipeSignalHeld {
public:
    PipeSignalHeld() {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    }
    ~PipeSignalHeld() {
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            const timespec none{0, 0};
            while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    sigset_t pipe_, old_;
    bool wasPending_ = false;
};

// A device, a pipe or a socket: written into as it is, without a temporary
// file (a device is not replaced). Not waiting for a pipe's reader.
void WriteIntoSpecial(const std::string& path, const std::string& name, const ByteSpan* pieces, size_t count) {
    Fd fd(SysOpen(name, O_WRONLY | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid()) CreateFailed(path, errno);  // a pipe without a reader: ENXIO
    const int flags = ::fcntl(fd.Get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.Get(), F_SETFL, flags & ~O_NONBLOCK);
    int error;
    {
        PipeSignalHeld held;
        error = WriteAll(fd.Get(), pieces, count);
    }
    if (error) CreateFailed(path, error);
    if (const int closing = fd.Close()) CreateFailed(path, closing);
}

// A new temporary file in the folder, created for this save alone and
// locked for as long as it is open, so that a later save can tell it from
// the leftover of a writer that is gone.
struct Temporary {
    std::string name;
    int fd = -1;
};

// 0 and the open file, or the errno of the creation.
int CreateTemporary(const std::string& folder, mode_t mode, Temporary& temp) {
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp.name = folder + detail::SaveTemporaryName(uint32_t(random()));
        temp.fd = SysOpen(temp.name, O_RDWR | O_CREAT | O_EXCL, mode);
        if (temp.fd >= 0) {
            ::flock(temp.fd, LOCK_EX | LOCK_NB);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    return EEXIST;
}

// Removes the stale temporaries of earlier saves in the folder: ours by
// name, last written kStaleTemporarySeconds ago or earlier, and unlocked
// (their writer is gone). Silent: a file that cannot be removed stays.
void RemoveStaleTemporaries(const std::string& folder) {
    DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return;
    const time_t now = std::time(nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsSaveTemporaryName(entry->d_name)) continue;
        const std::string name = folder + entry->d_name;
        struct stat st;
        if (::lstat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !detail::StaleByNameAndAge(entry->d_name, int64_t(now - st.st_mtime)))
            continue;
        Fd fd(SysOpen(name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK));
        if (!fd.Valid() || ::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) continue;
        // Still the file that was examined, under the lock: removed.
        struct stat held, now_there;
        if (::fstat(fd.Get(), &held) == 0 && ::lstat(name.c_str(), &now_there) == 0 && held.st_dev == now_there.st_dev &&
            held.st_ino == now_there.st_ino)
            SysUnlink(name);
    }
    ::closedir(dir);
}

// Replaces a regular file (or makes a new one) through a temporary file
// beside it; false when the folder refuses the temporary file of an existing
// file.
bool ReplaceRegular(const std::string& path, const Target& target, const ByteSpan* pieces, size_t count) {
    const std::string folder = FolderOf(target.name);
    Temporary temp;
    // Owner-only until complete; then the replaced file's bits. A new file
    // gets what creating it directly would give (0666 less the umask).
    if (const int error = CreateTemporary(folder, target.exists ? 0600 : 0666, temp)) {
        if (target.exists && (error == EACCES || error == EPERM)) return false;
        CreateFailed(path, error);
    }
    Fd fd(temp.fd);
    int error = WriteAll(fd.Get(), pieces, count);
    if (!error && target.exists) {
        const struct stat& st = target.st;
        if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) SysChown(fd.Get(), st.st_uid, st.st_gid);  // where allowed
        if (SysChmod(fd.Get(), st.st_mode & 07777) != 0) error = errno;
    }
    if (!error && SysSync(fd.Get()) != 0) error = errno;
    if (!error && SysRename(temp.name, target.name) != 0) error = errno;
    if (error) {
        SysUnlink(temp.name);
        CreateFailed(path, error);
    }
    // In place and on the medium: the close (which lets go of the lock)
    // can lose nothing now.
    fd.Close();
    RemoveStaleTemporaries(folder);
    return true;
}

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

namespace detail {

NativeError NativeErrorOf(FileFault fault) {
    switch (fault) {
    case FileFault::kNone: return 0;
    case FileFault::kIoError: return EIO;
    case FileFault::kAccessDenied: return EACCES;
    case FileFault::kReadOnly: return EROFS;
    case FileFault::kNotFound: return ENOENT;
    }
    return EIO;
}

std::string NativeReason(NativeError error) { return std::strerror(int(error)); }

NativeError NativeOpen(const std::string& path, OpenKind kind, NativeFile& file) {
    int fd = -1;
    switch (kind) {
    case OpenKind::kReading:
        // O_NONBLOCK: a FIFO without writer opens at once instead of
        // waiting; it is then refused by its kind, as is every device.
        fd = SysOpen(Native(path), O_RDONLY | O_NONBLOCK | O_NOCTTY);
        break;
    case OpenKind::kReadingWriting:
        fd = SysOpen(Native(path), O_RDWR);
        break;
    case OpenKind::kScratch:
        fd = SysOpen(Native(path), O_WRONLY | O_CREAT | O_EXCL, 0600);
        break;
    }
    if (fd < 0) return NativeError(errno);
    file = fd;
    return 0;
}

NativeError NativeRegularSize(NativeFile file, bool& regular, uint64_t& size) {
    struct stat st;
    if (::fstat(int(file), &st) != 0) return NativeError(errno);
    if (S_ISDIR(st.st_mode)) return EISDIR;
    regular = S_ISREG(st.st_mode);
    size = st.st_size < 0 ? UINT64_MAX : uint64_t(st.st_size);
    return 0;
}

NativeError NativeRead(NativeFile file, uint8_t* buffer, size_t size, size_t& got) {
    const ssize_t n = SysRead(int(file), buffer, size);
    got = n > 0 ? size_t(n) : 0;
    return n < 0 ? NativeError(errno) : 0;
}

NativeError NativeReadAt(NativeFile file, uint64_t, uint64_t offset, const WritableByteSpan* spans, size_t count, size_t& got) {
    PieceCursor<WritableByteSpan> cursor(spans, count);
    got = 0;
    while (!cursor.AtEnd()) {
        iovec batch[PieceCursor<WritableByteSpan>::kBatch];
        const int n = cursor.Batch(batch, SIZE_MAX);
        const ssize_t read = SysReadAt(int(file), batch, n, off_t(offset + got));
        if (read < 0) return NativeError(errno);
        if (read == 0) break;  // the end of the file
        got += size_t(read);
        cursor.Advance(size_t(read));
    }
    return 0;
}

NativeError NativeWrite(NativeFile file, const ByteSpan* pieces, size_t count) {
    return NativeError(WriteAll(int(file), pieces, count));
}

NativeError NativeRewind(NativeFile file) { return ::lseek(int(file), 0, SEEK_SET) < 0 ? NativeError(errno) : 0; }

NativeError NativeReserve(NativeFile file, uint64_t size, uint64_t grown) {
    return SysReserve(int(file), off_t(size), off_t(grown - size)) != 0 ? NativeError(errno) : 0;
}

NativeError NativeSetEnd(NativeFile file, uint64_t size, bool seam) {
    const int result = seam ? SysTruncate(int(file), off_t(size)) : ::ftruncate(int(file), off_t(size));
    return result != 0 ? NativeError(errno) : 0;
}

NativeError NativeFlush(NativeFile file, bool seam) {
    const int result = seam ? SysSync(int(file)) : ::fsync(int(file));
    return result != 0 ? NativeError(errno) : 0;
}

NativeError NativeClose(NativeFile file) { return SysClose(int(file)) != 0 ? NativeError(errno) : 0; }

NativeError NativeDelete(const std::string& path) { return SysUnlink(Native(path)) != 0 ? NativeError(errno) : 0; }

bool NativeDropScratchName(const std::string& path) { return SysUnlink(Native(path)) == 0; }

}  // namespace detail

namespace detail {

// The name a primitive writes, and what the name's links lead to.
struct SavePlace {
    std::string name;
    Target target;
};

void SavePlaceDelete::operator()(SavePlace* place) const { delete place; }

SaveTarget FindSaveTarget(const std::string& path) {
    SaveTarget found;
    found.place.reset(new SavePlace);
    SavePlace& place = *found.place;
    place.name = Native(path);
    // What the name leads to as an open would find it: through /proc's
    // descriptor links too, which name no folder entry.
    struct stat followed;
    const bool exists = ::stat(place.name.c_str(), &followed) == 0;
    if (exists && S_ISDIR(followed.st_mode)) CreateFailed(path, EISDIR);
    if (exists && !S_ISREG(followed.st_mode)) {
        found.kind = SaveKind::kSpecial;
        return found;
    }
    Target& target = place.target;
    if (const int error = Resolve(place.name, target)) CreateFailed(path, error);
    if (exists && (!target.exists || target.st.st_dev != followed.st_dev || target.st.st_ino != followed.st_ino)) {
        found.kind = SaveKind::kNoFolderEntry;
        return found;
    }
    // An existing file that may not be written is not replaced either; the
    // system's own reason (no permission, a read-only file system) is told.
    if (target.exists && SysAccess(target.name, W_OK) != 0) CreateFailed(path, errno);
    place.name = target.name;
    found.kind = target.exists ? SaveKind::kFile : SaveKind::kAbsent;
    found.severalNames = target.exists && target.st.st_nlink > 1;
    return found;
}

void WriteIntoSpecial(const std::string& path, SavePlace& place, const ByteSpan* pieces, size_t count) {
    px::WriteIntoSpecial(path, place.name, pieces, count);
}

uint32_t OpenInPlace(const SavePlace& place, intptr_t& file) {
    const int fd = SysOpen(place.name, O_RDWR);
    if (fd < 0) return uint32_t(errno);
    file = fd;
    return 0;
}

bool ReplaceThroughTemporary(const std::string& path, const SavePlace& place, const ByteSpan* pieces, size_t count) {
    return ReplaceRegular(path, place.target, pieces, count);
}

}  // namespace detail

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa, sb;
    return ::stat(Native(a).c_str(), &sa) == 0 && ::stat(Native(b).c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

}  // namespace px
