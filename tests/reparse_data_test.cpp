// Windows' links read from their reparse data, and chains of them followed:
// portable code, tested in both builds on data made here (a Windows link
// cannot be made under wine, whose reading of reparse data stops at files).
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "memory/little_endian.h"
#include "system/reparse_data.h"

namespace {

using px::detail::kReparseTagMountPoint;
using px::detail::kReparseTagSymlink;
using px::detail::LinkChainEnd;
using px::detail::NameKind;

// The reparse data of a link: the substitute name, then the print name, in
// the path buffer; any field can be given a value of its own.
struct Data {
    uint32_t tag = kReparseTagSymlink;
    std::u16string substitute, print;
    uint32_t flags = 0;
    int substituteOffset = -1, substituteLength = -1, printOffset = -1, printLength = -1, dataLength = -1;
    size_t cut = 0;  // bytes cut from the end after the length is set

    std::vector<uint8_t> Bytes() const {
        const size_t fields = tag == kReparseTagMountPoint ? 8 : 12;
        std::vector<uint8_t> out(8 + fields);
        auto put16 = [&](size_t at, int value, size_t otherwise) { px::detail::Put16(&out[at], value >= 0 ? uint32_t(value) : uint32_t(otherwise)); };
        const size_t sub = substitute.size() * 2, pr = print.size() * 2;
        put16(8, substituteOffset, 0);
        put16(10, substituteLength, sub);
        put16(12, printOffset, sub);
        put16(14, printLength, pr);
        if (fields == 12) px::detail::Put32(&out[16], flags);
        for (const std::u16string* s : {&substitute, &print})
            for (const char16_t c : *s) out.push_back(uint8_t(c)), out.push_back(uint8_t(c >> 8));
        px::detail::Put32(&out[0], tag);
        put16(4, dataLength, out.size() - 8);
        out.resize(out.size() - cut);
        return out;
    }
};

// ReparseTarget on a copy of exactly the given size, so that a read past
// its end is caught by the sanitizer build.
std::u16string Target(const std::vector<uint8_t>& bytes, const std::u16string& link) {
    std::unique_ptr<uint8_t[]> exact(new uint8_t[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), exact.get());
    return px::detail::ReparseTarget(exact.get(), bytes.size(), link);
}

std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

Data Link(const std::u16string& substitute, const std::u16string& print, uint32_t flags = 0) {
    Data d;
    d.substitute = substitute;
    d.print = print;
    d.flags = flags;
    return d;
}

Data Mount(const std::u16string& substitute, const std::u16string& print) {
    Data d = Link(substitute, print);
    d.tag = kReparseTagMountPoint;
    return d;
}

template <class F>
Data With(Data d, F change) {
    change(d);
    return d;
}

TEST(ReparseData, TheTargetOfALink) {
    const std::u16string link = u"C:\\dir\\link";
    struct Case {
        const char* what;
        Data data;
        std::u16string from;  // the link's own name
        std::u16string target;
    };
    const Case cases[] = {
        {"absolute", Link(u"\\??\\C:\\to\\f.bin", u"C:\\to\\f.bin"), link, u"C:\\to\\f.bin"},
        {"print name preferred", Link(u"\\??\\C:\\TO\\F.BIN", u"C:\\to\\f.bin"), link, u"C:\\to\\f.bin"},
        {"no print name", Link(u"\\??\\D:\\x\\y", u""), link, u"D:\\x\\y"},
        {"UNC", Link(u"\\??\\UNC\\srv\\share\\x", u""), link, u"\\\\srv\\share\\x"},
        {"UNC, lower case", Link(u"\\??\\unc\\srv\\share\\x", u""), link, u"\\\\srv\\share\\x"},
        {"UNC with print name", Link(u"\\??\\UNC\\srv\\share\\x", u"\\\\srv\\share\\x"), link, u"\\\\srv\\share\\x"},
        {"a volume's name", Link(u"\\??\\Volume{1234}\\f", u""), link, u"\\\\?\\Volume{1234}\\f"},
        {"a device's name", Link(u"\\Device\\HarddiskVolume2\\f", u""), link,
         u"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume2\\f"},
        {"relative print name of an absolute link", Link(u"\\??\\C:\\a", u"a"), link, u"C:\\a"},
        {"print name with a null", Link(u"\\??\\C:\\a", std::u16string(u"C:\\b\0c", 6)), link, u"C:\\a"},
        {"print name of odd length", With(Link(u"\\??\\C:\\a", u"C:\\b"), [](Data& d) { d.printLength = 7; }), link,
         u"C:\\a"},
        {"print name past the end", With(Link(u"\\??\\C:\\a", u"C:\\b"), [](Data& d) { d.printOffset = 20; }), link,
         u"C:\\a"},
        {"relative", Link(u"f.bin", u"f.bin", 1), link, u"C:\\dir\\f.bin"},
        {"relative, up", Link(u"..\\other\\f", u"..\\other\\f", 1), link, u"C:\\dir\\..\\other\\f"},
        {"relative, no print name", Link(u"f.bin", u"", 1), link, u"C:\\dir\\f.bin"},
        {"relative, forward slashes", Link(u"f.bin", u"", 1), u"C:/dir/link", u"C:/dir/f.bin"},
        {"relative to a bare name", Link(u"f.bin", u"", 1), u"link", u"f.bin"},
        {"relative to a drive's own folder", Link(u"f.bin", u"", 1), u"C:link", u"C:f.bin"},
        {"relative from the root", Link(u"\\top\\f", u"\\top\\f", 1), link, u"C:\\top\\f"},
        {"from the root of a share", Link(u"\\top\\f", u"", 1), u"\\\\srv\\share\\d\\l", u"\\\\srv\\share\\top\\f"},
        {"from the root, literal", Link(u"\\top\\f", u"", 1), u"\\\\?\\C:\\d\\l", u"\\\\?\\C:\\top\\f"},
        {"from the root, literal UNC", Link(u"\\top\\f", u"", 1), u"\\\\?\\UNC\\srv\\share\\d\\l",
         u"\\\\?\\UNC\\srv\\share\\top\\f"},
        {"from the root of the current drive", Link(u"\\top\\f", u"", 1), u"link", u"\\top\\f"},
        {"relative flag, absolute name", Link(u"D:\\x", u"D:\\x", 1), link, u"D:\\x"},
        {"mount point", Mount(u"\\??\\C:\\mnt\\", u"C:\\mnt\\"), link, u"C:\\mnt\\"},
        {"mount point of a volume", Mount(u"\\??\\Volume{1234}\\", u""), link, u"\\\\?\\Volume{1234}\\"},
        {"mount points are never relative", Mount(u"f", u"f"), link, u""},
        {"absolute link to a relative name", Link(u"f.bin", u"f.bin"), link, u""},
        {"no substitute name", Link(u"", u"C:\\x"), link, u""},
        {"relative, no substitute name", Link(u"", u"f.bin", 1), link, u""},
        {"substitute of odd length", With(Link(u"\\??\\C:\\a", u"C:\\a"), [](Data& d) { d.substituteLength = 9; }),
         link, u""},
        {"substitute at an odd offset", With(Link(u"\\??\\C:\\a", u"C:\\a"), [](Data& d) { d.substituteOffset = 1; }),
         link, u""},
        {"substitute past the end", With(Link(u"\\??\\C:\\a", u"C:\\a"), [](Data& d) { d.substituteOffset = 40; }),
         link, u""},
        {"substitute too long", With(Link(u"\\??\\C:\\a", u""), [](Data& d) { d.substituteLength = 0xFFFE; }), link,
         u""},
        {"substitute with a null", Link(std::u16string(u"\\??\\C:\\\0", 8), u"C:\\a"), link, u""},
        {"data length past the end", With(Link(u"\\??\\C:\\a", u"C:\\a"), [](Data& d) { d.cut = 2; }), link, u""},
        {"data length short of the fields", With(Link(u"\\??\\C:\\a", u""), [](Data& d) { d.dataLength = 10; }), link,
         u""},
        // Names that the data length leaves out are not read, though there.
        {"names beyond the data length", With(Link(u"\\??\\C:\\a", u""), [](Data& d) { d.dataLength = 14; }), link,
         u""},
        {"another tag", With(Link(u"\\??\\C:\\a", u"C:\\a"), [](Data& d) { d.tag = 0x80000017; }), link, u""},
        {"a tag's neighbour", With(Link(u"\\??\\C:\\a", u"C:\\a"), [](Data& d) { d.tag = 0xA000000D; }), link, u""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Narrow(Target(c.data.Bytes(), c.from)), Narrow(c.target));
    }
    EXPECT_EQ(px::detail::ReparseTarget(nullptr, 0, link), u"");
}

TEST(ReparseData, EveryShortenedCopyGivesNoTarget) {
    for (const Data& d : {Link(u"\\??\\C:\\to\\f.bin", u"C:\\to\\f.bin"), Mount(u"\\??\\C:\\mnt\\", u"")}) {
        const std::vector<uint8_t> bytes = d.Bytes();
        ASSERT_NE(Target(bytes, u"C:\\l"), u"");
        for (size_t n = 0; n < bytes.size(); ++n)
            EXPECT_EQ(Target(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n), u"C:\\l"), u"") << n;
    }
}

// A file system of names: links (with their data), files, and names that
// cannot be examined; every other name is absent.
struct Names {
    std::map<std::u16string, std::pair<NameKind, std::vector<uint8_t>>> entries;
    std::vector<std::u16string> looked;

    void Link(const std::u16string& name, const Data& data) { entries[name] = {NameKind::kLink, data.Bytes()}; }
    void Put(const std::u16string& name, NameKind kind, std::vector<uint8_t> data = {}) { entries[name] = {kind, data}; }
    LinkChainEnd Follow(const std::u16string& name) {
        return px::detail::FollowLinkChain(name, [this](const std::u16string& n, std::vector<uint8_t>& data) {
            looked.push_back(n);
            const auto it = entries.find(n);
            if (it == entries.end()) return NameKind::kAbsent;
            data = it->second.second;
            return it->second.first;
        });
    }
};

std::u16string U(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(ReparseData, AChainOfLinksIsFollowedToItsEnd) {
    Names fs;
    fs.Put(u"C:\\file", NameKind::kPresent);
    fs.Put(u"C:\\dir", NameKind::kPresent);
    fs.Link(u"C:\\to-file", Link(u"\\??\\C:\\file", u"C:\\file"));
    fs.Link(u"C:\\dangling", Link(u"\\??\\D:\\new\\f", u""));
    // Each relative hop from the folder of the link that makes it.
    fs.Link(u"C:\\a\\one", Link(u"two", u"two", 1));
    fs.Link(u"C:\\a\\two", Link(u"\\??\\D:\\x\\three", u""));
    fs.Link(u"D:\\x\\three", Link(u"..\\y\\end", u"", 1));
    fs.Link(u"C:\\to-dir", Mount(u"\\??\\C:\\dir", u""));
    fs.Link(u"C:\\loop-a", Link(u"loop-b", u"", 1));
    fs.Link(u"C:\\loop-b", Link(u"loop-a", u"", 1));
    fs.Link(u"C:\\self", Link(u"self", u"", 1));
    fs.Put(u"C:\\unread", NameKind::kLink);  // data that could not be read
    fs.Link(u"C:\\other-kind", With(Link(u"\\??\\C:\\file", u""), [](Data& d) { d.tag = 0x8000001B; }));
    fs.Put(u"C:\\hidden", NameKind::kUnknown);
    fs.Link(u"C:\\to-unread", Link(u"unread", u"", 1));
    fs.Link(u"C:\\to-hidden", Link(u"hidden", u"", 1));
    // Links l0 .. l32, each to the next; l32 to a name that is absent.
    for (int i = 0; i <= 32; ++i)
        fs.Link(u"C:\\l" + U(std::to_string(i)), Link(u"l" + U(std::to_string(i + 1)), u"", 1));

    struct Case {
        std::u16string start;
        LinkChainEnd::Outcome outcome;
        std::u16string end;
    };
    const int last = px::detail::kMaxLinkHops;
    const Case cases[] = {
        {u"C:\\none", LinkChainEnd::kAbsent, u"C:\\none"},  // no link: the name itself
        {u"C:\\file", LinkChainEnd::kPresent, u"C:\\file"},
        {u"C:\\to-file", LinkChainEnd::kPresent, u"C:\\file"},
        {u"C:\\dangling", LinkChainEnd::kAbsent, u"D:\\new\\f"},
        {u"C:\\a\\one", LinkChainEnd::kAbsent, u"D:\\x\\..\\y\\end"},
        {u"C:\\to-dir", LinkChainEnd::kPresent, u"C:\\dir"},
        {u"C:\\loop-a", LinkChainEnd::kTooManyLinks, u"C:\\loop-b"},
        {u"C:\\self", LinkChainEnd::kTooManyLinks, u"C:\\self"},
        {u"C:\\unread", LinkChainEnd::kUnreadable, u"C:\\unread"},
        {u"C:\\other-kind", LinkChainEnd::kUnreadable, u"C:\\other-kind"},
        {u"C:\\hidden", LinkChainEnd::kUnreadable, u"C:\\hidden"},
        {u"C:\\to-unread", LinkChainEnd::kUnreadable, u"C:\\unread"},
        {u"C:\\to-hidden", LinkChainEnd::kUnreadable, u"C:\\hidden"},
        // kMaxLinkHops links are followed; one more is too many.
        {u"C:\\l" + U(std::to_string(33 - last)), LinkChainEnd::kAbsent, u"C:\\l33"},
        {u"C:\\l" + U(std::to_string(32 - last)), LinkChainEnd::kTooManyLinks, u"C:\\l32"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(c.start));
        const LinkChainEnd end = fs.Follow(c.start);
        EXPECT_EQ(end.outcome, c.outcome);
        EXPECT_EQ(Narrow(end.name), Narrow(c.end));
    }
    // A loop is looked at no more often than the limit allows.
    fs.looked.clear();
    fs.Follow(u"C:\\loop-a");
    EXPECT_EQ(fs.looked.size(), size_t(last) + 1);
}

}  // namespace
