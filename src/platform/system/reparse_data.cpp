// Reading the reparse data of Windows' symbolic links and mount points, and
// following a chain of them. The layout (little endian):
//   u32 ReparseTag, u16 ReparseDataLength (the bytes after these 8), u16 0,
//   u16 SubstituteNameOffset, u16 SubstituteNameLength,
//   u16 PrintNameOffset, u16 PrintNameLength,
//   u32 Flags (symbolic links only; 1: relative),
//   the path buffer, which the offsets and lengths (in bytes) address.
#include "system/reparse_data.h"

#include "memory/little_endian.h"

namespace px::detail {

namespace {

constexpr size_t kHeaderBytes = 8;
constexpr size_t kSymlinkFieldBytes = 12, kMountPointFieldBytes = 8;
constexpr uint32_t kSymlinkRelative = 1;

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

bool StartsWith(const std::u16string& s, const std::u16string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Whether s begins with prefix, ASCII letters in either case.
bool StartsWithNoCase(const std::u16string& s, const std::u16string& prefix) {
    if (s.size() < prefix.size()) return false;
    auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(s[i]) != lower(prefix[i])) return false;
    return true;
}

// A drive's name ("C:...") or a UNC or literal one ("\\srv\...", "\\?\..."):
// named from no folder.
bool IsAbsolute(const std::u16string& name) {
    return name.size() >= 2 && (name[1] == u':' || (IsSeparator(name[0]) && IsSeparator(name[1])));
}

// A name of the path buffer; false where it lies outside the buffer, is not
// whole UTF-16 units, or holds a null.
bool NameAt(const uint8_t* buffer, size_t size, uint16_t offset, uint16_t length, std::u16string& name) {
    if (offset % 2 || length % 2 || size_t(offset) + length > size) return false;
    name.clear();
    for (size_t i = 0; i < length; i += 2) {
        const char16_t c = char16_t(U16(buffer + offset + i));
        if (c == 0) return false;
        name += c;
    }
    return true;
}

// The Win32 name of an absolute name of the system's object space (a
// name that is none comes back as it is).
std::u16string Win32Name(const std::u16string& name) {
    if (name.empty() || !IsSeparator(name[0])) return name;  // no absolute name
    if (!StartsWith(name, u"\\??\\")) return u"\\\\?\\GLOBALROOT" + name;  // a device's own name
    const std::u16string rest = name.substr(4);
    if (rest.size() >= 2 && rest[1] == u':') return rest;
    if (StartsWithNoCase(rest, u"UNC\\")) return u"\\\\" + rest.substr(4);
    return u"\\\\?\\" + rest;  // a volume's name ("Volume{...}\"): the same object under the literal prefix
}

// The folder part of a name with its closing separator ("" for a bare name).
std::u16string FolderOf(const std::u16string& name) {
    const size_t at = name.find_last_of(u"\\/:");
    return at == std::u16string::npos ? std::u16string() : name.substr(0, at + 1);
}

// The drive or share a name lies on, without a closing separator: "C:",
// "\\srv\share", "\\?\C:", "\\?\UNC\srv\share", "\\?\Volume{...}"; "" for
// a name on the current drive.
std::u16string RootOf(const std::u16string& name) {
    if (name.size() >= 2 && name[1] == u':') return name.substr(0, 2);
    if (!IsAbsolute(name)) return std::u16string();
    auto endOf = [&](size_t from) {  // the end of the component that begins at from
        while (from < name.size() && !IsSeparator(name[from])) ++from;
        return from;
    };
    size_t end = endOf(2);
    int more = 1;  // "\\srv\share": the share after the server
    const std::u16string first = name.substr(2, end - 2);
    if (first == u"?" || first == u".") {
        if (end >= name.size()) return name;
        const size_t next = endOf(end + 1);
        const std::u16string second = name.substr(end + 1, next - end - 1);
        more = second.size() == 3 && StartsWithNoCase(second, u"UNC") ? 2 : 0;
        end = next;
    }
    for (; more > 0 && end < name.size(); --more) end = endOf(end + 1);
    return name.substr(0, end);
}

}  // namespace

std::u16string ReparseTarget(const uint8_t* data, size_t size, const std::u16string& link) {
    if (!data || size < kHeaderBytes) return std::u16string();
    const uint32_t tag = U32(data);
    const size_t end = kHeaderBytes + U16(data + 4);
    if (end > size) return std::u16string();  // truncated
    const size_t fields = tag == kReparseTagSymlink ? kSymlinkFieldBytes
                          : tag == kReparseTagMountPoint ? kMountPointFieldBytes
                                                         : 0;
    if (fields == 0 || end < kHeaderBytes + fields) return std::u16string();
    const uint8_t* f = data + kHeaderBytes;
    const bool relative = tag == kReparseTagSymlink && (U32(f + 8) & kSymlinkRelative);
    const uint8_t* buffer = f + fields;
    const size_t bufferSize = end - kHeaderBytes - fields;

    std::u16string substitute, print;
    if (!NameAt(buffer, bufferSize, U16(f), U16(f + 2), substitute) || substitute.empty()) return std::u16string();
    std::u16string target = relative ? substitute : Win32Name(substitute);
    if (!relative && !IsAbsolute(target)) return std::u16string();
    // The print name, where it holds a name of the same kind: what the link
    // was made with, in the user's own form.
    if (NameAt(buffer, bufferSize, U16(f + 4), U16(f + 6), print) && !print.empty() &&
        IsAbsolute(print) == IsAbsolute(target))
        target = print;
    if (IsAbsolute(target)) return target;
    return (IsSeparator(target[0]) ? RootOf(link) : FolderOf(link)) + target;
}

LinkChainEnd FollowLinkChain(const std::u16string& start, const LookAtName& look) {
    std::u16string name = start;
    std::vector<uint8_t> data;
    for (int hops = 0;; ++hops) {
        data.clear();
        switch (look(name, data)) {
        case NameKind::kAbsent: return {LinkChainEnd::kAbsent, name};
        case NameKind::kPresent: return {LinkChainEnd::kPresent, name};
        case NameKind::kUnknown: return {LinkChainEnd::kUnreadable, name};
        case NameKind::kLink: break;
        }
        if (hops == kMaxLinkHops) return {LinkChainEnd::kTooManyLinks, name};
        std::u16string next = ReparseTarget(data.data(), data.size(), name);
        if (next.empty()) return {LinkChainEnd::kUnreadable, name};
        name = std::move(next);
    }
}

}  // namespace px::detail
