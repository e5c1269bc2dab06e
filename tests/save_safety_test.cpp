// What a save does to what its target name is (a link, a device, a pipe, a
// file with its permission bits, a long name, the source behind a link),
// the removal of stale temporaries, and every failure of the file service
// one at a time: a save, a load and a BinaryData read with their k-th file
// operation failing leave the image, the target, the source and the
// temporary folder as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
// The two attribute functions, without the system header (whose macros the
// component's own COM types would meet).
extern "C" __declspec(dllimport) int __stdcall SetFileAttributesA(const char* name, unsigned long attributes);
extern "C" __declspec(dllimport) unsigned long __stdcall GetFileAttributesA(const char* name);
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include "formats/bmp.h"
#include "formats/png.h"
#include "image/export.h"
#include "image/vk_object.h"
#include "ole/ole.h"
#include "rtl/failure.h"
#include "rtl/text.h"
#include "system/file_faults.h"
#include "system/files.h"
#include "test_host.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using px::FileFault;
using px::FileOperation;

using pxtest::Call;
using pxtest::kBinaryData;
using pxtest::kGetImage;
using pxtest::kSaveImage;

std::string Ru(const char* utf8) { return px::Cp1251(utf8); }

// The system's text for an injected input/output error.
std::string IoErrorText() {
    return pxtest::kWindows ? "" : "Input/output error";  // Windows: checked only to be there
}

// ---- calls through the member protocol ----

std::string Save(px::T_vk_object& o, const std::string& target, int32_t format, bool deleteSource) {
    return Call(o, kSaveImage, {target, format, int32_t(0), deleteSource});
}

// The BinaryData read: its failure's message, or "" and the text.
std::string ReadBinaryData(px::T_vk_object& object, std::string& text) {
    px::MemberName name;
    text.clear();
    try {
        object.PropertyHandler(kBinaryData, px::kReadValue, name);
    } catch (const px::Failure& f) {
        return f.Message();
    }
    const std::u16string wide(object.FResultValue->bstrVal, px::SysStringLen(object.FResultValue->bstrVal));
    text.assign(wide.begin(), wide.end());
    return "";
}

std::string CannotCreate(const std::string& path) { return "Cannot create file \"" + px::FullPath(path) + "\". "; }

// ---- folders as they are ----

struct Entry {
    fs::file_type type;
    std::vector<uint8_t> bytes;  // a file's contents
    std::string link;            // a link's target
    fs::perms perms;
    bool operator==(const Entry& o) const {
        return type == o.type && bytes == o.bytes && link == o.link && perms == o.perms;
    }
};
using Tree = std::map<std::string, Entry>;

Tree Snapshot(const std::string& folder) {
    Tree tree;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        const fs::file_status st = e.symlink_status();
        Entry entry{st.type(), {}, {}, st.permissions()};
        if (st.type() == fs::file_type::symlink) entry.link = fs::read_symlink(e.path()).string();
        if (st.type() == fs::file_type::regular) entry.bytes = pxtest::ReadBytes(e.path().string());
        tree[e.path().lexically_relative(folder).generic_string()] = entry;
    }
    return tree;
}

std::string Names(const Tree& tree) {
    std::string names;
    for (const auto& e : tree) names += e.first + "(" + std::to_string(e.second.bytes.size()) + ") ";
    return names;
}

void MakeOld(const std::string& path) {
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(px::kStaleTemporarySeconds + 60));
}
// A folder's time, where the system lets it be set (wine does not).
void MakeOldIfAllowed(const std::string& path) {
    std::error_code ec;
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(px::kStaleTemporarySeconds + 60),
                        ec);
}

// ---- the fault plan: which operations fail, counted from 1 ----

struct FaultPlan {
    std::map<int, FileFault> byNumber;                              // the k-th operation of all
    std::map<std::pair<FileOperation, int>, FileFault> byKind;      // the n-th of one kind
    std::vector<FileOperation> seen;
    std::map<FileOperation, int> seenOfKind;
    std::function<void(FileOperation)> observe;

    static FileFault Hook(void* context, FileOperation op) {
        FaultPlan& plan = *static_cast<FaultPlan*>(context);
        plan.seen.push_back(op);
        const int ofKind = ++plan.seenOfKind[op];
        if (plan.observe) plan.observe(op);
        const auto k = plan.byKind.find({op, ofKind});
        if (k != plan.byKind.end()) return k->second;
        const auto n = plan.byNumber.find(int(plan.seen.size()));
        return n == plan.byNumber.end() ? FileFault::kNone : n->second;
    }
};

// The plan for the scope of one run.
class Faults {
public:
    explicit Faults(FaultPlan& plan) { px::SetFileFaultHook(&FaultPlan::Hook, &plan); }
    ~Faults() { px::SetFileFaultHook(nullptr, nullptr); }
    Faults(const Faults&) = delete;
    Faults& operator=(const Faults&) = delete;
};

const char* OperationName(FileOperation op) {
    switch (op) {
    case FileOperation::kOpen: return "open";
    case FileOperation::kRead: return "read";
    case FileOperation::kWrite: return "write";
    case FileOperation::kFlush: return "flush";
    case FileOperation::kAttributes: return "attributes";
    case FileOperation::kRename: return "rename";
    case FileOperation::kRemove: return "remove";
    case FileOperation::kClose: return "close";
    }
    return "?";
}

// ---- the world of one save: a folder with a loaded source ----

px::Bitmap SourceImage() { return pxtest::Pattern(11, 7, px::PixelFormat::Bits24); }
const std::vector<uint8_t> kOldTarget = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};

struct World {
    pxtest::TempDir dir;
    px::T_vk_object object;
    std::string source = dir.Path("source.png");
    World() {
        pxtest::WriteBytes(source, px::EncodePng(SourceImage()).Bytes());
        EXPECT_EQ(Call(object, kGetImage, {source}), "");
    }
    void AddTarget(const std::string& name) {
        pxtest::WriteBytes(dir.Path(name), kOldTarget);
        fs::permissions(dir.Path(name), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    }
};

bool SameImage(const px::Bitmap& a, const px::Bitmap& b) {
    return a.Width() == b.Width() && a.Height() == b.Height() && px::EncodeBmp(a).Bytes() == px::EncodeBmp(b).Bytes();
}

// Whether the folder may hold symbolic links (wine's may not).
bool CanLink(const std::string& folder) {
    std::error_code ec;
    fs::create_symlink("probe-target", folder + "/probe-link", ec);
    fs::remove(folder + "/probe-link");
    return !ec;
}

// ================================================================ targets

TEST(SaveTarget, ALinkToTheSourceWithTheDeleteFlagKeepsTheSourceAsTheNewFile) {
    World w;
    if (!CanLink(w.dir.Path())) GTEST_SKIP() << "no symbolic links here";
    fs::create_symlink("source.png", w.dir.Path("link.png"));
    EXPECT_EQ(Save(w.object, w.dir.Path("link.png"), 0, true), "");
    EXPECT_TRUE(fs::is_symlink(w.dir.Path("link.png")));
    EXPECT_EQ(fs::read_symlink(w.dir.Path("link.png")).string(), "source.png");
    EXPECT_EQ(pxtest::ReadBytes(w.source), px::EncodeBmp(w.object.FCurrentImage).Bytes()) << "the source holds the new file";
    EXPECT_EQ(Snapshot(w.dir.Path()).size(), 2u) << Names(Snapshot(w.dir.Path()));

    // A link to the source from another folder, and the source named through
    // a link to its folder: the same file, kept.
    World v;
    fs::create_directory(v.dir.Path("sub"));
    fs::create_symlink("../source.png", v.dir.Path("sub/up.png"));
    fs::create_directory_symlink(v.dir.Path(), v.dir.Path("sub/back"));
    EXPECT_EQ(Save(v.object, v.dir.Path("sub/up.png"), 2, true), "");
    EXPECT_TRUE(fs::is_regular_file(v.source));
    EXPECT_EQ(Save(v.object, v.dir.Path("sub/back/source.png"), 0, true), "");
    EXPECT_EQ(pxtest::ReadBytes(v.source), px::EncodeBmp(v.object.FCurrentImage).Bytes());
}

TEST(SaveTarget, LinksAreFollowedToWhatTheyNameAndKept) {
    pxtest::TempDir dir;
    if (!CanLink(dir.Path())) GTEST_SKIP() << "no symbolic links here";
    const std::vector<uint8_t> data = {1, 2, 3, 4, 5};
    fs::create_directory(dir.Path("real"));
    pxtest::WriteBytes(dir.Path("real/file.bin"), kOldTarget);
    struct Case {
        const char* link;
        const char* to;
        const char* file;  // what ends up holding the data
    };
    const Case cases[] = {
        {"direct", "real/file.bin", "real/file.bin"},
        {"chain", "direct", "real/file.bin"},                  // a link to a link
        {"real/inner", "file.bin", "real/file.bin"},           // relative to the link's own folder
        {"dangling", "real/new.bin", "real/new.bin"},          // creates the file it names
        {"absolute", "", "real/abs.bin"},                      // an absolute link
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        const std::string to = *c.to ? c.to : dir.Path("real/abs.bin");
        fs::create_symlink(to, dir.Path(c.link));
        px::OverwriteFile(dir.Path(c.link), data.data(), data.size());
        EXPECT_TRUE(fs::is_symlink(dir.Path(c.link)));
        EXPECT_EQ(fs::read_symlink(dir.Path(c.link)).string(), to);
        EXPECT_EQ(pxtest::ReadBytes(dir.Path(c.file)), data);
        pxtest::WriteBytes(dir.Path("real/file.bin"), kOldTarget);
    }
    // A loop of links fails with the system's reason and creates nothing.
    fs::create_symlink("loop-b", dir.Path("loop-a"));
    fs::create_symlink("loop-a", dir.Path("loop-b"));
    const Tree before = Snapshot(dir.Path());
    try {
        px::OverwriteFile(dir.Path("loop-a"), data.data(), data.size());
        ADD_FAILURE() << "a loop of links was written";
    } catch (const px::Failure& f) {
        EXPECT_EQ(f.Message(), CannotCreate(dir.Path("loop-a")) + "Too many levels of symbolic links");
    }
    EXPECT_EQ(Snapshot(dir.Path()), before);
}

// A file of two names (hard links) is written in place, as an overwrite
// writes it: both names show the new picture, and a save to one name with
// the delete flag keeps the other, which is the same file. A failed write
// puts the old contents back under both names.
TEST(SaveTarget, AFileOfTwoNamesIsWrittenUnderBoth) {
    struct Case {
        const char* target;
        bool deleteSource;
    };
    for (const Case c : {Case{"twin.png", true}, Case{"twin.png", false}, Case{"source.png", true}}) {
        SCOPED_TRACE(std::string(c.target) + (c.deleteSource ? ", delete" : ""));
        World w;
        const std::string twin = w.dir.Path("twin.png");
        fs::create_hard_link(w.source, twin);
        EXPECT_EQ(Save(w.object, w.dir.Path(c.target), 0, c.deleteSource), "");
        const std::vector<uint8_t> bmp = px::EncodeBmp(w.object.FCurrentImage).Bytes();
        EXPECT_EQ(pxtest::ReadBytes(w.source), bmp);
        EXPECT_EQ(pxtest::ReadBytes(twin), bmp);
        EXPECT_EQ(Snapshot(w.dir.Path()).size(), 2u) << Names(Snapshot(w.dir.Path()));
    }
    World w;
    const std::string twin = w.dir.Path("twin.png");
    fs::create_hard_link(w.source, twin);
    const std::vector<uint8_t> old = pxtest::ReadBytes(twin);
    FaultPlan plan;
    plan.byKind[{FileOperation::kWrite, 1}] = FileFault::kIoError;
    std::string message;
    {
        Faults faults(plan);
        message = Save(w.object, twin, 0, true);
    }
    EXPECT_EQ(message.rfind(CannotCreate(twin), 0), 0u) << message;
    EXPECT_EQ(pxtest::ReadBytes(w.source), old);
    EXPECT_EQ(pxtest::ReadBytes(twin), old);
    EXPECT_EQ(Snapshot(w.dir.Path()).size(), 2u) << Names(Snapshot(w.dir.Path()));
}

// Windows' replace of a file that another writer is replacing at the same
// moment now and then fails, the file being for an instant under another
// name or held open; so does the move of a new file to a name that was free
// when the save looked, over another writer's file put there since: each is
// tried again, and only a failure that lasts is told, with the system's
// reason of the last try. A target marked read-only is refused at once.
TEST(SaveTarget, AReplaceThatMeetsAnotherWriterIsTriedAgain) {
    if (!pxtest::kWindows) GTEST_SKIP() << "a rename over a file does not meet such races";
    pxtest::TempDir dir;
    const std::string target = dir.Path("t.bmp");
    const std::vector<uint8_t> data = {1, 2, 3};
    struct Case {
        bool there;  // a file to replace, or a free name
        FileFault fault;
        int failures;
        bool saved;
    };
    // Up to 12 failed tries are waited out (about 0.9 s); the 13th is told.
    const Case cases[] = {{true, FileFault::kNotFound, 2, true},      {true, FileFault::kAccessDenied, 12, true},
                          {true, FileFault::kNotFound, 13, false},    {true, FileFault::kAccessDenied, 13, false},
                          {true, FileFault::kIoError, 1, false},      {false, FileFault::kAccessDenied, 2, true},
                          {false, FileFault::kAccessDenied, 13, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.failures) + " failures of kind " + std::to_string(int(c.fault)) +
                     (c.there ? " replacing a file" : " at a free name"));
        fs::remove(target);
        if (c.there) pxtest::WriteBytes(target, kOldTarget);
        FaultPlan plan;
        for (int n = 1; n <= c.failures; ++n) plan.byKind[{FileOperation::kRename, n}] = c.fault;
        std::string message;
        {
            Faults faults(plan);
            message = pxtest::MessageOf([&] { px::OverwriteFile(target, data.data(), data.size()); });
        }
        if (c.saved) {
            EXPECT_EQ(message, "(no failure)");
            EXPECT_EQ(pxtest::ReadBytes(target), data);
            EXPECT_EQ(plan.seenOfKind[FileOperation::kRename], c.failures + 1);
        } else {
            EXPECT_EQ(message.rfind(CannotCreate(target), 0), 0u) << message;
            EXPECT_GT(message.size(), CannotCreate(target).size());
            if (c.there) {
                EXPECT_EQ(pxtest::ReadBytes(target), kOldTarget);
            }
            EXPECT_EQ(plan.seenOfKind[FileOperation::kRename], c.failures);
        }
        EXPECT_EQ(Snapshot(dir.Path()).size(), c.there || c.saved ? 1u : 0u) << Names(Snapshot(dir.Path()));
    }
    // Marked read-only (which wine, running as root, does not enforce, so
    // the refusal is the seam's): told at the first refusal, not waited for.
    pxtest::WriteBytes(target, kOldTarget);
    fs::permissions(target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    {
        FaultPlan plan;
        for (int n = 1; n <= 13; ++n) plan.byKind[{FileOperation::kRename, n}] = FileFault::kAccessDenied;
        std::string message;
        {
            Faults faults(plan);
            message = pxtest::MessageOf([&] { px::OverwriteFile(target, data.data(), data.size()); });
        }
        EXPECT_EQ(message.rfind(CannotCreate(target), 0), 0u) << message;
        EXPECT_LE(plan.seenOfKind[FileOperation::kRename], 1) << "a read-only target is not waited for";
        EXPECT_EQ(pxtest::ReadBytes(target), kOldTarget);
        EXPECT_EQ(Snapshot(dir.Path()).size(), 1u) << Names(Snapshot(dir.Path()));
    }
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
    // The target not found by the save's open, then there, then not found
    // again (another writer's replace has it aside): the name is taken as an
    // overwrite would take it.
    pxtest::WriteBytes(target, kOldTarget);
    FaultPlan plan;
    plan.byKind[{FileOperation::kOpen, 1}] = FileFault::kNotFound;
    plan.byKind[{FileOperation::kOpen, 2}] = FileFault::kNotFound;
    {
        Faults faults(plan);
        EXPECT_EQ(pxtest::MessageOf([&] { px::OverwriteFile(target, data.data(), data.size()); }), "(no failure)");
    }
    EXPECT_EQ(pxtest::ReadBytes(target), data);
    EXPECT_EQ(Snapshot(dir.Path()).size(), 1u) << Names(Snapshot(dir.Path()));
}

// A replaced target is the old file or the new one at every moment, never
// missing: a process ended in the middle of a save (killed) would otherwise
// leave no file under the name. A second thread looks for it throughout
// 200 saves.
TEST(SaveTarget, AReplacedTargetIsNeverMissing) {
    pxtest::TempDir dir;
    const std::string target = dir.Path("t.bmp");
    pxtest::WriteBytes(target, kOldTarget);
    const std::vector<uint8_t> data(4096, 0x42);
    std::atomic<bool> saving{true};
    std::atomic<int> missing{0}, looks{0};
    std::thread looker([&] {
        while (saving) {
            if (!px::FileExists(target)) ++missing;
            ++looks;
        }
    });
    for (int i = 0; i < 200; ++i) px::OverwriteFile(target, data.data(), data.size());
    saving = false;
    looker.join();
    EXPECT_GT(looks.load(), 200);
    EXPECT_EQ(missing.load(), 0) << "of " << looks.load() << " looks";
    EXPECT_EQ(pxtest::ReadBytes(target), data);
}

TEST(SaveTarget, TheReplacedFilesPermissionBitsAreKept) {
    pxtest::TempDir dir;
    const std::vector<uint8_t> data = {9, 8, 7};
    using P = fs::perms;
    // Bits that a umask of 022 would take away are kept too.
    const P modes[] = {P::owner_read | P::owner_write,
                       P::owner_read | P::owner_write | P::group_read | P::group_write | P::others_read | P::others_write,
                       P::owner_all | P::group_read | P::group_exec,
                       P::owner_read | P::owner_write | P::others_write};
    for (const P mode : modes) {
        const std::string path = dir.Path("file" + std::to_string(int(mode)));
        pxtest::WriteBytes(path, kOldTarget);
        fs::permissions(path, mode);
        if (fs::status(path).permissions() != mode) continue;  // a system that keeps fewer bits (Windows)
        px::OverwriteFile(path, data.data(), data.size());
        EXPECT_EQ(fs::status(path).permissions(), mode) << int(mode);
        EXPECT_EQ(pxtest::ReadBytes(path), data);
    }
#ifdef _WIN32
    // Attributes: a hidden, not-indexed file stays so.
    const std::string hidden = dir.Path("hidden.bin");
    pxtest::WriteBytes(hidden, kOldTarget);
    const unsigned long kHidden = 0x2, kArchive = 0x20, kNormal = 0x80, kNotIndexed = 0x2000;
    const unsigned long attributes = kHidden | kNotIndexed | kArchive;
    ASSERT_TRUE(::SetFileAttributesA(hidden.c_str(), attributes));
    const unsigned long kept = ::GetFileAttributesA(hidden.c_str()) & ~kNormal;  // what this system keeps (wine: no kNotIndexed)
    ASSERT_TRUE(kept & kHidden);
    px::OverwriteFile(hidden, data.data(), data.size());
    EXPECT_EQ(::GetFileAttributesA(hidden.c_str()) & ~kNormal, kept);
    EXPECT_EQ(pxtest::ReadBytes(hidden), data);
#else
    // A new file gets what creating it directly gives.
    const mode_t old = ::umask(027);
    px::OverwriteFile(dir.Path("new"), data.data(), data.size());
    ::umask(old);
    EXPECT_EQ(fs::status(dir.Path("new")).permissions(), P::owner_read | P::owner_write | P::group_read);
#endif
}

#ifndef _WIN32
TEST(SaveTarget, DevicesAndPipesAreWrittenIntoNotReplaced) {
    pxtest::TempDir dir;
    World w;
    const std::vector<uint8_t> bmp = px::EncodeBmp(w.object.FCurrentImage).Bytes();
    // A character device: the system's null device for a user, a node of
    // its own for root (so that a fault could never replace /dev/null).
    std::string device = "/dev/null";
    if (::geteuid() == 0) {
        device = dir.Path("null");
        ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
    }
    EXPECT_EQ(Save(w.object, device, 0, true), "");
    struct stat st;
    ASSERT_EQ(::stat(device.c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    EXPECT_FALSE(fs::exists(w.source)) << "written: the source is deleted as after any save";

    // A pipe with a reader receives the file; the pipe stays a pipe.
    World v;
    const std::string fifo = v.dir.Path("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> received;
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        uint8_t buffer[4096];
        for (ssize_t n; fd >= 0 && (n = ::read(fd, buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + n);
        if (fd >= 0) ::close(fd);
    });
    std::string message;
    // The reader may not have opened the pipe yet: a few tries.
    for (int attempt = 0; attempt < 200; ++attempt) {
        message = Save(v.object, fifo, 0, false);
        if (message.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    EXPECT_EQ(message, "");
    EXPECT_EQ(received, bmp);
    ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // Without a reader it fails at once instead of waiting, and keeps the source.
    EXPECT_EQ(Save(v.object, fifo, 0, true), CannotCreate(fifo) + "No such device or address");
    EXPECT_TRUE(fs::exists(v.source));
    // A link to a pipe leads to the pipe.
    fs::create_symlink("pipe", v.dir.Path("to-pipe"));
    EXPECT_EQ(Save(v.object, v.dir.Path("to-pipe"), 0, false), CannotCreate(v.dir.Path("to-pipe")) + "No such device or address");
    EXPECT_EQ(Snapshot(v.dir.Path()).size(), 3u) << Names(Snapshot(v.dir.Path()));
}
#endif

#ifdef _WIN32
TEST(SaveTarget, TheNullDeviceIsWrittenInto) {
    World w;
    EXPECT_EQ(Save(w.object, "NUL", 0, false), "");
    EXPECT_EQ(Save(w.object, "nul", 2, true), "");
    EXPECT_FALSE(fs::exists(w.source)) << "written: the source is deleted as after any save";
}
#endif

// Where the system allows a name of 255 bytes (POSIX), every long name that
// a plain file creation accepts is saved; one byte more fails with the
// system's reason.
TEST(SaveTarget, NamesUpToTheSystemsLimitAreSaved) {
    pxtest::TempDir dir;
    const std::vector<uint8_t> data = {4, 2};
    // Windows' ANSI paths end at MAX_PATH (260 with the null).
    const size_t limit = pxtest::kWindows ? std::min<size_t>(255, 259 - px::FullPath(dir.Path()).size() - 1) : 255;
    for (size_t length : {limit - 12, limit - 5, limit}) {
        const std::string name = dir.Path(std::string(length - 4, 'n') + ".bmp");
        SCOPED_TRACE(length);
        pxtest::WriteBytes(name, kOldTarget);  // what a plain creation does
        ASSERT_EQ(pxtest::ReadBytes(name), kOldTarget);
        px::OverwriteFile(name, data.data(), data.size());
        EXPECT_EQ(pxtest::ReadBytes(name), data);
        fs::remove(name);
        px::OverwriteFile(name, data.data(), data.size());
        EXPECT_EQ(pxtest::ReadBytes(name), data);
    }
    if (!pxtest::kWindows) {
        const std::string tooLong = dir.Path(std::string(252, 'n') + ".bmp");
        try {
            px::OverwriteFile(tooLong, data.data(), data.size());
            ADD_FAILURE() << "a 256-byte name was written";
        } catch (const px::Failure& f) {
            EXPECT_EQ(f.Message(), CannotCreate(tooLong) + "File name too long");
        }
    }
    EXPECT_EQ(Snapshot(dir.Path()).size(), 3u) << Names(Snapshot(dir.Path()));
}

// ================================================================ temporaries

TEST(SaveTemporaries, NamesAreRecognisablyOurs) {
    EXPECT_TRUE(px::IsSaveTemporaryName(".pixolantra-0123abcd.tmp"));
    EXPECT_TRUE(px::IsSaveTemporaryName(px::detail::SaveTemporaryName(0xDEADBEEF)));
    EXPECT_EQ(px::detail::SaveTemporaryName(0x00ab0001), ".pixolantra-00ab0001.tmp");
    for (const char* other : {".pixolantra-0123abc.tmp", ".pixolantra-0123abcde.tmp", ".pixolantra-0123ABCD.tmp",
                              "pixolantra-0123abcd.tmp", "x.pixolantra-0123abcd.tmp", ".pixolantra-0123abcd.tmp~",
                              ".pixolantra-0123abcg.tmp", ".pixolantra-0123abcd.TMP", ""})
        EXPECT_FALSE(px::IsSaveTemporaryName(other)) << other;

    // A save's temporary file has such a name, in the target's folder, and
    // is short whatever the target's name.
    pxtest::TempDir dir;
    std::vector<std::string> during;
    FaultPlan plan;
    plan.observe = [&](FileOperation op) {
        if (op != FileOperation::kRename) return;
        for (const auto& e : fs::directory_iterator(dir.Path())) during.push_back(e.path().filename().string());
    };
    const std::vector<uint8_t> data = {1};
    {
        Faults faults(plan);
        px::OverwriteFile(dir.Path(std::string(200, 'x')), data.data(), data.size());
    }
    ASSERT_EQ(during.size(), 1u);
    EXPECT_TRUE(px::IsSaveTemporaryName(during[0])) << during[0];
}

TEST(SaveTemporaries, ASaveRemovesStaleTemporariesOfGoneWritersFromItsFolder) {
    pxtest::TempDir dir;
    const std::vector<uint8_t> bytes = {7, 7, 7};
    auto make = [&](const std::string& name, bool old) {
        pxtest::WriteBytes(dir.Path(name), bytes);
        if (old) MakeOld(dir.Path(name));
    };
    make(".pixolantra-0000dead.tmp", true);   // stale: removed
    make(".pixolantra-0000beef.tmp", true);   // stale: removed
    make(".pixolantra-00000new.tmp", true);   // not hex: kept
    make(".pixolantra-0000f00d.tmp", false);  // too recent: kept
    make(".pixolantra-0000ABCD.tmp", true);   // not ours: kept
    make("picture.pixolantra-0000cafe.tmp", true);
    make("photo.jpg", true);
    fs::create_directory(dir.Path(".pixolantra-0000d1e0.tmp"));  // a folder: kept
    MakeOldIfAllowed(dir.Path(".pixolantra-0000d1e0.tmp"));
    make(".pixolantra-0000a11e.tmp", true);   // held by a live writer: kept
#ifdef _WIN32
    // A live writer has its file open without sharing its deletion.
    std::ofstream holder(dir.Path(".pixolantra-0000a11e.tmp"), std::ios::binary | std::ios::app);
#else
    const int holder = ::open(dir.Path(".pixolantra-0000a11e.tmp").c_str(), O_RDONLY);
    ASSERT_EQ(::flock(holder, LOCK_EX), 0);
#endif
    const std::vector<uint8_t> data = {1, 2};
    px::OverwriteFile(dir.Path("out.bmp"), data.data(), data.size());
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.Path())) left.push_back(e.path().filename().string());
    std::sort(left.begin(), left.end());
    const std::vector<std::string> expected = {".pixolantra-00000new.tmp", ".pixolantra-0000ABCD.tmp",
                                               ".pixolantra-0000a11e.tmp", ".pixolantra-0000d1e0.tmp",
                                               ".pixolantra-0000f00d.tmp", "out.bmp",
                                               "photo.jpg",                "picture.pixolantra-0000cafe.tmp"};
    EXPECT_EQ(left, expected);
#ifdef _WIN32
    holder.close();
#else
    ::close(holder);
#endif
    // Its writer gone, the next save removes it; a save that fails removes nothing.
    const Tree before = Snapshot(dir.Path());
    FaultPlan plan;
    plan.byKind[{FileOperation::kRename, 1}] = FileFault::kIoError;
    {
        Faults faults(plan);
        EXPECT_THROW(px::OverwriteFile(dir.Path("out.bmp"), data.data(), data.size()), px::Failure);
    }
    EXPECT_EQ(Snapshot(dir.Path()), before);
    px::OverwriteFile(dir.Path("out.bmp"), data.data(), data.size());
    EXPECT_FALSE(fs::exists(dir.Path(".pixolantra-0000a11e.tmp")));
}

// ================================================================ reasons

TEST(SaveReasons, TheSystemsReasonForATargetThatMayNotBeWrittenIsPassedOn) {
    pxtest::TempDir dir;
    pxtest::WriteBytes(dir.Path("t.bmp"), kOldTarget);
    const std::vector<uint8_t> data = {1};
    struct Case {
        FileFault fault;
        const char* posix;
    };
    const Case cases[] = {{FileFault::kReadOnly, "Read-only file system"},
                          {FileFault::kAccessDenied, "Permission denied"},
                          {FileFault::kIoError, "Input/output error"}};
    std::string reasons;
    for (const Case& c : cases) {
        // The first open is the check that the existing file may be written.
        FaultPlan plan;
        plan.byKind[{FileOperation::kOpen, 1}] = c.fault;
        std::string message;
        {
            Faults faults(plan);
            message = pxtest::MessageOf([&] { px::OverwriteFile(dir.Path("t.bmp"), data.data(), data.size()); });
        }
        const std::string prefix = CannotCreate(dir.Path("t.bmp"));
        ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
        const std::string reason = message.substr(prefix.size());
        if (!pxtest::kWindows) {
            EXPECT_EQ(reason, c.posix);
        }
        EXPECT_FALSE(reason.empty());
        EXPECT_EQ(reasons.find("|" + reason + "|"), std::string::npos) << "each fault has its own text";
        reasons += "|" + reason + "|";
        EXPECT_EQ(pxtest::ReadBytes(dir.Path("t.bmp")), kOldTarget);
    }
    EXPECT_EQ(Snapshot(dir.Path()).size(), 1u);
}

// A read-only target: the system refuses the check that it may be written
// (wine running as root does not, so the seam stands in for it), and the save
// stops there: the file, its contents and its attributes stay as they were,
// and nothing else is left in the folder.
TEST(SaveReasons, AReadOnlyTargetIsRefusedAndKeptWithItsAttributes) {
    pxtest::TempDir dir;
    const std::string target = dir.Path("t.bmp");
    pxtest::WriteBytes(target, kOldTarget);
    fs::permissions(target, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    const fs::perms before = fs::status(target).permissions();
    ASSERT_EQ(before & fs::perms::owner_write, fs::perms::none);
    const std::vector<uint8_t> data = {1, 2, 3};
    FaultPlan plan;
    plan.byKind[{FileOperation::kOpen, 1}] = FileFault::kAccessDenied;
    std::string message;
    {
        Faults faults(plan);
        message = pxtest::MessageOf([&] { px::OverwriteFile(target, data.data(), data.size()); });
    }
    EXPECT_EQ(message.rfind(CannotCreate(target), 0), 0u) << message;
    for (FileOperation later : {FileOperation::kWrite, FileOperation::kRename, FileOperation::kRemove})
        EXPECT_EQ(std::count(plan.seen.begin(), plan.seen.end(), later), 0) << OperationName(later);
    EXPECT_EQ(pxtest::ReadBytes(target), kOldTarget);
    EXPECT_EQ(fs::status(target).permissions(), before);
    EXPECT_EQ(Snapshot(dir.Path()).size(), 1u);
    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add);
}

TEST(SaveInPlace, AFolderThatRefusesANewFileHasItsFileWrittenInPlace) {
    pxtest::TempDir dir;
    const std::string target = dir.Path("t.bmp");
    pxtest::WriteBytes(target, kOldTarget);
    const std::vector<uint8_t> shorter = {1, 2, 3}, longer(100000, 0x5A);
    for (const auto* data : {&longer, &shorter}) {
        FaultPlan plan;
        plan.byKind[{FileOperation::kOpen, 2}] = FileFault::kAccessDenied;  // the temporary file
        {
            Faults faults(plan);
            px::OverwriteFile(target, data->data(), data->size());
        }
        EXPECT_EQ(pxtest::ReadBytes(target), *data);
        EXPECT_EQ(plan.seenOfKind[FileOperation::kOpen], 3) << "the check, the refused temporary file, the file";
    }
    EXPECT_EQ(Snapshot(dir.Path()).size(), 1u) << Names(Snapshot(dir.Path()));

    // A file that may be written but not read could not be put back: it is
    // not written, and the reason is told.
    {
        FaultPlan plan;
        plan.byKind[{FileOperation::kOpen, 2}] = FileFault::kAccessDenied;
        plan.byKind[{FileOperation::kOpen, 3}] = FileFault::kAccessDenied;  // the file for reading and writing
        std::string message;
        {
            Faults faults(plan);
            message = pxtest::MessageOf([&] { px::OverwriteFile(target, longer.data(), longer.size()); });
        }
        EXPECT_EQ(message.rfind(CannotCreate(target), 0), 0u) << message;
        if (!pxtest::kWindows) {
            EXPECT_EQ(message, CannotCreate(target) + "Permission denied");
        }
        EXPECT_EQ(pxtest::ReadBytes(target), shorter);
        ASSERT_FALSE(plan.seen.empty());
        EXPECT_EQ(plan.seen.back(), FileOperation::kOpen) << "nothing after the refused open";
    }

    // No file there yet: nothing to write in place, the folder's refusal is told.
    FaultPlan plan;
    plan.byKind[{FileOperation::kOpen, 1}] = FileFault::kAccessDenied;
    std::string message;
    {
        Faults faults(plan);
        message = pxtest::MessageOf([&] { px::OverwriteFile(dir.Path("new.bmp"), shorter.data(), shorter.size()); });
    }
    EXPECT_EQ(message.rfind(CannotCreate(dir.Path("new.bmp")), 0), 0u) << message;
    EXPECT_FALSE(fs::exists(dir.Path("new.bmp")));
}

// ================================================================ faults

// Runs a scenario on a fresh world once without faults, then once for every
// k with the k-th file operation failing (on top of the fixed faults),
// until a run has fewer than k operations. check(k, failed operation,
// message, world) judges each faulty run.
template <class Make, class Run, class Check>
void SweepFaults(const FaultPlan& fixed, Make make, Run run, Check check) {
    int operations = 0;
    {
        auto world = make();
        FaultPlan plan = fixed;
        Faults faults(plan);
        ASSERT_EQ(run(*world), "") << "the scenario succeeds without faults";
        operations = int(plan.seen.size());
    }
    ASSERT_GT(operations, 0);
    for (int k = 1;; ++k) {
        auto world = make();
        FaultPlan plan = fixed;
        plan.byNumber[k] = FileFault::kIoError;
        std::string message;
        {
            Faults faults(plan);
            message = run(*world);
        }
        if (int(plan.seen.size()) < k) break;
        const FileOperation op = plan.seen[size_t(k - 1)];
        SCOPED_TRACE("operation " + std::to_string(k) + " of " + std::to_string(operations) + ": " + OperationName(op) +
                     ", message: " + message);
        check(k, op, message, *world);
        ASSERT_LT(k, 10000) << "runaway scenario";
    }
}

// The world after a save that succeeded, from a run without faults.
template <class Make, class Run>
Tree SuccessState(const FaultPlan& fixed, Make make, Run run) {
    auto world = make();
    FaultPlan plan = fixed;
    {
        Faults faults(plan);
        EXPECT_EQ(run(*world), "");
    }
    return Snapshot(world->dir.Path());
}

// The stale temporary that a scenario starts with: a fault in its removal
// leaves it, as any refused removal would.
constexpr char kStaleName[] = ".pixolantra-00001234.tmp";
Tree WithoutStale(Tree tree) {
    tree.erase(kStaleName);
    return tree;
}

struct SaveCase {
    const char* what;
    bool targetExists, staleTemporary, deleteSource, throughLink;
    FaultPlan fixed;
};

TEST(FileFaults, EveryFailureOfASaveLeavesTheFilesAsTheyWere) {
    FaultPlan inPlace;
    inPlace.byKind[{FileOperation::kOpen, 2}] = FileFault::kAccessDenied;
    const SaveCase cases[] = {
        {"a new file, deleting the source", false, false, true, false, {}},
        {"over a file, with a stale temporary beside it", true, true, false, false, {}},
        {"over a file, deleting the source", true, false, true, false, {}},
        {"in place: the folder refuses the temporary file", true, false, true, false, inPlace},
        {"through a link to the source, deleting it", false, false, true, true, {}},
    };
    for (const SaveCase& c : cases) {
        SCOPED_TRACE(c.what);
        auto make = [&] {
            auto w = std::make_unique<World>();
            if (c.targetExists) w->AddTarget("target.png");
            if (c.staleTemporary) {
                pxtest::WriteBytes(w->dir.Path(kStaleName), {1, 2, 3});
                MakeOld(w->dir.Path(kStaleName));
            }
            if (c.throughLink) fs::create_symlink("source.png", w->dir.Path("target.png"));
            return w;
        };
        if (c.throughLink && !CanLink(pxtest::TempDir().Path())) continue;
        auto run = [&](World& w) { return Save(w.object, w.dir.Path("target.png"), 0, c.deleteSource); };
        const Tree success = SuccessState(c.fixed, make, run);
        EXPECT_EQ(success.count(kStaleName), 0u) << "a successful save removes the stale one";
        int failures = 0;
        SweepFaults(c.fixed, make, run, [&](int, FileOperation op, const std::string& message, World& w) {
            EXPECT_TRUE(SameImage(w.object.FCurrentImage, SourceImage()));
            EXPECT_EQ(w.object.FSourcePath, w.source);
            const Tree after = Snapshot(w.dir.Path());
            if (message.empty()) {
                EXPECT_EQ(WithoutStale(after), success) << Names(after);
                return;
            }
            ++failures;
            if (op == FileOperation::kRemove && message == Ru(u8"Не удалось удалить файл ") + w.source) {
                // A refused deletion comes after the new file is in place.
                Tree expected = success;
                expected["source.png"] = Entry{fs::file_type::regular, px::EncodePng(SourceImage()).Bytes(), {},
                                               fs::status(w.source).permissions()};
                EXPECT_EQ(after, expected) << Names(after);
                return;
            }
            const std::string prefix = CannotCreate(w.dir.Path("target.png"));
            EXPECT_EQ(message.rfind(prefix, 0), 0u);
            if (!pxtest::kWindows) {
                EXPECT_EQ(message.substr(prefix.size()), IoErrorText());
            }
            // Nothing changed: compare with a world that saw no save at all.
            auto untouched = make();
            Tree before = Snapshot(untouched->dir.Path());
            EXPECT_EQ(after, before) << Names(after) << " / " << Names(before);
        });
        EXPECT_GT(failures, 2);
    }
}

TEST(FileFaults, EveryFailureOfALoadLeavesTheImageAsItWas) {
    const std::vector<uint8_t> large = px::EncodeBmp(pxtest::Pattern(200, 200, px::PixelFormat::Bits24)).Bytes();
    auto make = [&] {
        auto w = std::make_unique<World>();
        pxtest::WriteBytes(w->dir.Path("other.bmp"), large);  // more than one buffer of reads
        return w;
    };
    auto run = [&](World& w) { return Call(w.object, kGetImage, {w.dir.Path("other.bmp")}); };
    int failures = 0;
    SweepFaults({}, make, run, [&](int, FileOperation, const std::string& message, World& w) {
        EXPECT_EQ(Snapshot(w.dir.Path()).size(), 2u);
        if (message.empty()) {  // a failed close of a file that was only read costs nothing
            EXPECT_EQ(w.object.FSourcePath, w.dir.Path("other.bmp"));
            EXPECT_EQ(w.object.FCurrentImage.Width(), 200);
            return;
        }
        ++failures;
        EXPECT_EQ(message, Ru(u8"Не удалось получить изображение (неизвестный формат данных файла)"));
        EXPECT_TRUE(SameImage(w.object.FCurrentImage, SourceImage()));
        EXPECT_EQ(w.object.FSourcePath, w.source);
    });
    EXPECT_GE(failures, 2);
}

TEST(FileFaults, EveryFailureOfABinaryDataReadLeavesNoFileBehind) {
    struct ExportWorld {
        pxtest::TempDir dir;
        px::T_vk_object object;
        ExportWorld() { object.FCurrentImage = pxtest::Pattern(60, 40, px::PixelFormat::Bits24); }
    };
    constexpr const char* kTempVariable = pxtest::kWindows ? "TMP" : "TMPDIR";
    std::string expected;
    px::ExportBase64(pxtest::Pattern(60, 40, px::PixelFormat::Bits24), expected);
    std::unique_ptr<pxtest::EnvVar> tmp;
    auto make = [&] {
        tmp.reset();  // the last world's folder is gone
        auto w = std::make_unique<ExportWorld>();
        tmp.reset(new pxtest::EnvVar(kTempVariable, w->dir.Path().c_str()));
        return w;
    };
    auto run = [&](ExportWorld& w) {
        std::string text;
        const std::string message = ReadBinaryData(w.object, text);
        if (message.empty() && text != expected) return std::string("a different text");
        return message;
    };
    int failures = 0;
    SweepFaults({}, make, run, [&](int, FileOperation op, const std::string& message, ExportWorld& w) {
        EXPECT_TRUE(SameImage(w.object.FCurrentImage, pxtest::Pattern(60, 40, px::PixelFormat::Bits24)));
        // A refused removal is tried again on the way out (portable), or
        // there is none (Windows: the system deletes the file).
        const Tree after = Snapshot(w.dir.Path());
        EXPECT_TRUE(after.empty()) << Names(after) << " after a fault in " << OperationName(op);
        if (!message.empty()) ++failures;
    });
    tmp.reset();
    EXPECT_GE(failures, 3);
}

// The child of the test below: exports with its temporary folder in
// folder, and ends at once (no destructor runs) at its at-th operation of
// the kind.
FileOperation g_killedAtKind;
int g_untilKilled = 0;
void ExportKilledAt(const std::string& folder, FileOperation kind, int at) {
    constexpr const char* kTempVariable = pxtest::kWindows ? "TMP" : "TMPDIR";
    pxtest::EnvVar tmp(kTempVariable, folder.c_str());
    g_killedAtKind = kind, g_untilKilled = at;
    px::SetFileFaultHook(
        [](void*, FileOperation op) {
            if (op == g_killedAtKind && --g_untilKilled == 0) std::_Exit(9);
            return FileFault::kNone;
        },
        nullptr);
    std::string text;
    px::ExportBase64(pxtest::Pattern(1000, 800, px::PixelFormat::Bits24), text);
    std::_Exit(0);
}

// A process killed while it exports leaves no file behind: killed while
// it writes the file (its first write), at its first read of the file, or at
// its 3rd, inside the file's lines.
TEST(FileFaults, ABinaryDataReadKilledMidwayLeavesNoFileBehind) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A folder the child, which runs this test afresh, finds by the same name.
    const fs::path folder = fs::temp_directory_path() / "pixolantra-killed-export";
    const std::pair<FileOperation, int> points[] = {
        {FileOperation::kWrite, 1}, {FileOperation::kRead, 1}, {FileOperation::kRead, 3}};
    for (const auto& [kind, at] : points) {
        SCOPED_TRACE(std::string("killed at ") + OperationName(kind) + " " + std::to_string(at));
        fs::remove_all(folder);
        fs::create_directories(folder);
        EXPECT_EXIT(ExportKilledAt(folder.string(), kind, at), ::testing::ExitedWithCode(9), "");
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(folder)) left.push_back(e.path().filename().string());
        EXPECT_TRUE(left.empty()) << left.front();
    }
    fs::remove_all(folder);
}

}  // namespace
