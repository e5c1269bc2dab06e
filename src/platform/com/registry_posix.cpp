// The portable stand-in for HKEY_CLASSES_ROOT: one text file per user, in the
// layout of a registry export, that registration edits and hosts read.
//
//   ; comment
//   [CLSID\{6B1E4C2A-9D3F-4E8B-A7C5-2F0D8E61B934}]
//   @="V7 AddIn 2.0"
//
// A section is a key; "@=" gives its default value as a quoted string with
// \\, \", \n, \r, \t and \xHH escapes. A key that has subkeys but no value of
// its own is listed without an "@=" line. Every change rewrites the whole
// file beside itself and renames it over the old one, under a lock file, so a
// reader sees the old store or the new one, never half of either. A file that
// does not parse is left untouched: every change then fails and every lookup
// finds nothing.
#include "com/registry.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace px {

namespace {

struct Key {
    std::string name;
    bool hasValue = false;
    std::string value;
};

char Lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i])) return false;
    return true;
}

// Whether b lies under a (a subkey at any depth).
bool IsUnder(const std::string& b, const std::string& a) {
    return b.size() > a.size() + 1 && b[a.size()] == '\\' && SameName(b.substr(0, a.size()), a);
}

// A key name as the system accepts it: parts of 1 to 255 characters between
// single backslashes, no control characters.
bool ValidKey(const std::string& key) {
    if (key.empty()) return false;
    size_t part = 0;
    for (char c : key) {
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c == '\\') {
            if (part == 0) return false;
            part = 0;
        } else if (++part > 255) {
            return false;
        }
    }
    return part > 0;
}

std::string Escape(const std::string& value) {
    std::string out;
    for (char c : value) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '"': out += "\\\""; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", unsigned(static_cast<unsigned char>(c)));
                out += hex;
            } else {
                out += c;
            }
        }
    }
    return out;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = Lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The text of `"..."` with its escapes undone; false when malformed.
bool Unquote(const std::string& s, std::string& out) {
    if (s.size() < 2 || s.front() != '"' || s.back() != '"') return false;
    out.clear();
    for (size_t i = 1; i + 1 < s.size(); ++i) {
        char c = s[i];
        if (c == '"') return false;
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i + 1 >= s.size()) return false;
        switch (s[i]) {
        case '\\': out += '\\'; break;
        case '"': out += '"'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'x': {
            if (i + 3 >= s.size()) return false;
            const int hi = HexDigit(s[i + 1]), lo = HexDigit(s[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out += char(hi * 16 + lo);
            i += 2;
            break;
        }
        default: return false;
        }
    }
    return true;
}

bool Parse(const std::string& text, std::vector<Key>& keys) {
    keys.clear();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            if (line.back() != ']') return false;
            Key key;
            key.name = line.substr(1, line.size() - 2);
            if (!ValidKey(key.name)) return false;
            for (const Key& k : keys)
                if (SameName(k.name, key.name)) return false;
            keys.push_back(key);
        } else if (line.compare(0, 2, "@=") == 0) {
            if (keys.empty() || keys.back().hasValue || !Unquote(line.substr(2), keys.back().value)) return false;
            keys.back().hasValue = true;
        } else {
            return false;
        }
    }
    return true;
}

std::string Format(const std::vector<Key>& keys) {
    std::string out = "; Pixolantra class registry: the portable stand-in for HKEY_CLASSES_ROOT.\n";
    for (const Key& k : keys) {
        out += "\n[" + k.name + "]\n";
        if (k.hasValue) out += "@=\"" + Escape(k.value) + "\"\n";
    }
    return out;
}

// Reads the store; a store that does not exist yet is empty.
bool Load(const std::string& path, std::vector<Key>& keys) {
    keys.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT;
    std::string text;
    char buffer[8192];
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    ::close(fd);
    return ok && Parse(text, keys);
}

bool MakeFolders(const std::string& file) {
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos || slash == 0) return true;
    const std::string dir = file.substr(0, slash);
    for (size_t at = 1; at <= dir.size(); ++at) {
        if (at < dir.size() && dir[at] != '/') continue;
        const std::string prefix = dir.substr(0, at);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Save(const std::string& path, const std::vector<Key>& keys) {
    const std::string text = Format(keys);
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkstemp(&temp[0]);
    if (fd < 0) return false;
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += size_t(n);
    }
    ok = ok && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// Holds the store's lock file for one change: changes by several processes
// at once follow one another instead of losing each other's keys.
class StoreLock {
public:
    explicit StoreLock(const std::string& path) {
        if (!MakeFolders(path)) return;
        fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~StoreLock() { if (fd_ >= 0) ::close(fd_); }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
    bool Held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

Key* FindKey(std::vector<Key>& keys, const std::string& name) {
    for (Key& k : keys)
        if (SameName(k.name, name)) return &k;
    return nullptr;
}

std::string Environment(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

std::string RegistryLocation() {
    const std::string own = Environment("PIXOLANTRA_REGISTRY");
    if (!own.empty()) return own;
    const std::string config = Environment("XDG_CONFIG_HOME");
    if (!config.empty() && config[0] == '/') return config + "/pixolantra/classes";
    std::string home = Environment("HOME");
    if (home.empty()) {
        if (const passwd* user = ::getpwuid(::getuid())) home = user->pw_dir ? user->pw_dir : "";
    }
    if (home.empty()) return {};
    return home + "/.config/pixolantra/classes";
}

// The store is the user's own: both places are the store.
bool RegistrySetDefault(const std::string& key, const std::string& value, RegistryPlace place) {
    if (detail::RegistryChangeRefused(RegistryChange::kWrite, place, key)) return false;
    const std::string path = RegistryLocation();
    if (path.empty() || !ValidKey(key)) return false;
    StoreLock lock(path);
    std::vector<Key> keys;
    if (!lock.Held() || !Load(path, keys)) return false;
    Key* existing = FindKey(keys, key);
    if (existing && existing->hasValue && existing->value == value) return true;
    if (!existing) {
        // Missing parents first, as the system creates them.
        for (size_t slash = key.find('\\'); slash != std::string::npos; slash = key.find('\\', slash + 1)) {
            const std::string parent = key.substr(0, slash);
            if (!FindKey(keys, parent)) keys.push_back(Key{parent, false, {}});
        }
        keys.push_back(Key{key, false, {}});
        existing = &keys.back();
    }
    existing->hasValue = true;
    existing->value = value;
    return Save(path, keys);
}

bool RegistryGetDefault(const std::string& key, std::string& value, RegistryPlace) {
    const std::string path = RegistryLocation();
    std::vector<Key> keys;
    if (path.empty() || !ValidKey(key) || !Load(path, keys)) return false;
    const Key* found = FindKey(keys, key);
    if (!found || !found->hasValue) return false;
    value = found->value;
    return true;
}

RegistryDelete RegistryDeleteKey(const std::string& key, RegistryPlace place) {
    const std::string path = RegistryLocation();
    if (path.empty()) return RegistryDelete::Failed;
    if (!ValidKey(key)) return RegistryDelete::Absent;
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 && (errno == ENOENT || errno == ENOTDIR)) return RegistryDelete::Absent;
    StoreLock lock(path);
    std::vector<Key> keys;
    if (!lock.Held() || !Load(path, keys)) return RegistryDelete::Failed;
    size_t at = keys.size();
    for (size_t i = 0; i < keys.size(); ++i) {
        if (SameName(keys[i].name, key)) at = i;
        else if (IsUnder(keys[i].name, key)) return RegistryDelete::Failed;
    }
    if (at == keys.size()) return RegistryDelete::Absent;
    if (detail::RegistryChangeRefused(RegistryChange::kDelete, place, key)) return RegistryDelete::Failed;
    keys.erase(keys.begin() + std::ptrdiff_t(at));
    return Save(path, keys) ? RegistryDelete::Deleted : RegistryDelete::Failed;
}

std::string ThisModulePath() {
    // The main program has no name of its own in the loader's list.
    Dl_info info;
    const char* name = "/proc/self/exe";
    if (::dladdr(reinterpret_cast<void*>(&ThisModulePath), &info) && info.dli_fname && info.dli_fname[0])
        name = info.dli_fname;
    char full[PATH_MAX];
    return ::realpath(name, full) ? std::string(full) : std::string();
}

std::string InprocServerPath(const std::string& path) { return path; }

}  // namespace px
