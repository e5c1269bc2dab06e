// Windows' symbolic links and mount points, read from their reparse data:
// what the Windows file backend follows when a link's target is missing,
// kept free of system headers so that both builds test it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace px::detail {

// The tags of the reparse points that name another file.
constexpr uint32_t kReparseTagSymlink = 0xA000000C;
constexpr uint32_t kReparseTagMountPoint = 0xA0000003;

// The name a symbolic link or a mount point leads to, from its reparse data
// (the REPARSE_DATA_BUFFER that FSCTL_GET_REPARSE_POINT gives) and the
// link's own name: the print name where it holds a name, else the substitute
// name in its Win32 form ("\??\C:\x" is "C:\x", "\??\UNC\srv\share\x" is
// "\\srv\share\x"). A relative target is taken from the link's folder ("\x"
// from the root of the link's drive or share). Empty for another tag and for
// data that does not hold together; nothing past size is read.
std::u16string ReparseTarget(const uint8_t* data, size_t size, const std::u16string& link);

// What a name is, as the last component of a path: nothing, a file or
// folder, a link (whose reparse data is given, empty where it cannot be
// read), or a name that cannot be examined.
enum class NameKind { kAbsent, kPresent, kLink, kUnknown };
using LookAtName = std::function<NameKind(const std::u16string& name, std::vector<uint8_t>& data)>;

// The most links one name is followed through; the next one fails the
// resolution (as a loop of links does).
constexpr int kMaxLinkHops = 31;

// Where a chain of links starting at a name ends.
struct LinkChainEnd {
    enum Outcome {
        kAbsent,        // at a name with nothing there: a new file is made there
        kPresent,       // at an existing file or folder
        kTooManyLinks,  // more than kMaxLinkHops links, or a loop
        kUnreadable,    // at a link whose data cannot be read or is of another kind, or a name that cannot be examined
    } outcome;
    std::u16string name;  // the last name reached
};
LinkChainEnd FollowLinkChain(const std::u16string& name, const LookAtName& look);

}  // namespace px::detail
