// Registration through the library's exports, the class registry's keys, and
// the host's lookup from the ProgID to the library. In the portable build
// every test has a registry store of its own; in the Windows build the tests
// use the system's registry (a throwaway wine prefix) and run one at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "com/registry.h"
#include "system/files.h"
#include "test_host.h"
#include "test_support.h"

#ifdef _WIN32
// Not <windows.h>: its COM declarations clash with the component's own.
extern "C" __declspec(dllimport) unsigned long __stdcall GetShortPathNameW(const wchar_t* path, wchar_t* out,
                                                                           unsigned long size);
#endif

namespace {

const std::string kClsid = "{6B1E4C2A-9D3F-4E8B-A7C5-2F0D8E61B934}";
const std::string kClassKey = "CLSID\\" + kClsid;
// The five keys in the order registration writes them.
const std::vector<std::string> kKeys = {kClassKey, kClassKey + "\\InprocServer32", "AddIn.Pixolantra",
                                        "AddIn.Pixolantra\\Clsid", kClassKey + "\\ProgID"};

// The keys that exist, with their default values.
std::map<std::string, std::string> ReadKeys() {
    std::map<std::string, std::string> found;
    for (const std::string& key : kKeys) {
        std::string value;
        if (px::RegistryGetDefault(key, value)) found[key] = value;
    }
    return found;
}

// The full path of a library as InprocServer32 should hold it when the path
// has no space: the portable build's resolved path, the system's full path.
std::string FullLibraryPath(const std::string& path) {
    if (pxtest::kWindows) return px::FullPath(path);
    return std::filesystem::canonical(path).string();
}

void SetRegistryStore(const std::string& path) {
#ifndef _WIN32
    if (path.empty()) ::unsetenv("PIXOLANTRA_REGISTRY");
    else ::setenv("PIXOLANTRA_REGISTRY", path.c_str(), 1);
#else
    (void)path;
#endif
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override {
        const char* before = std::getenv("PIXOLANTRA_REGISTRY");
        saved_ = before ? before : "";
        store_ = dir_.Path("config/pixolantra/classes");
        SetRegistryStore(store_);
        ASSERT_NE(lib_.registerServer, nullptr);
        ASSERT_NE(lib_.unregisterServer, nullptr);
    }
    void TearDown() override {
        lib_.unregisterServer();
        SetRegistryStore(saved_);
    }

    pxtest::ComponentLibrary& lib_ = pxtest::ComponentLibrary::Get();
    pxtest::TempDir dir_;
    std::string store_, saved_;
};

TEST_F(Registry, TwiceInARowLeavesTheSameFiveKeys) {
    ASSERT_EQ(lib_.registerServer(), px::S_OK);
    const std::map<std::string, std::string> first = ReadKeys();
    const std::map<std::string, std::string> expected = {
        {kKeys[0], "V7 AddIn 2.0"},
        {kKeys[1], FullLibraryPath(PX_LIBRARY_PATH)},
        {kKeys[2], "V7 AddIn 2.0"},
        {kKeys[3], kClsid},
        {kKeys[4], "AddIn.Pixolantra"},
    };
    EXPECT_EQ(first, expected);
    const std::vector<uint8_t> storeBytes = pxtest::ReadBytes(store_);
    if (!pxtest::kWindows) {
        EXPECT_FALSE(storeBytes.empty());
    }

    ASSERT_EQ(lib_.registerServer(), px::S_OK);
    EXPECT_EQ(ReadKeys(), first);
    EXPECT_EQ(pxtest::ReadBytes(store_), storeBytes);

    // What a host finds for the ProgID.
    px::CLSID clsid{};
    std::string library;
    ASSERT_TRUE(px::FindInprocServer("AddIn.Pixolantra", clsid, library));
    EXPECT_EQ(clsid, px::CLSID_Pixolantra);
    EXPECT_EQ(library, expected.at(kKeys[1]));
    EXPECT_TRUE(px::FindInprocServer("addin.pixolantra", clsid, library));  // key names ignore case
    EXPECT_FALSE(px::FindInprocServer("AddIn.Other", clsid, library));
}

TEST_F(Registry, UnregistrationRemovesTheKeysAndNeedsNoRegistration) {
    EXPECT_EQ(lib_.unregisterServer(), px::S_OK);
    EXPECT_TRUE(ReadKeys().empty());
    if (!pxtest::kWindows) {
        EXPECT_FALSE(std::filesystem::exists(store_));  // nothing to delete, nothing written
    }

    ASSERT_EQ(lib_.registerServer(), px::S_OK);
    ASSERT_EQ(ReadKeys().size(), 5u);
    EXPECT_EQ(lib_.unregisterServer(), px::S_OK);
    EXPECT_TRUE(ReadKeys().empty());
    px::CLSID clsid{};
    std::string library;
    EXPECT_FALSE(px::FindInprocServer("AddIn.Pixolantra", clsid, library));
    EXPECT_EQ(lib_.unregisterServer(), px::S_OK);
}

// InprocServer32 of a library whose path has a space: the system's short
// (8.3) form on Windows; the portable store has no short form and keeps the
// path as it is, space included (the store quotes every value).
TEST_F(Registry, LibraryAtAPathWithASpace) {
    const std::string folder = dir_.Path("with space");
    std::filesystem::create_directory(folder);
    const std::string copy = folder + "/" + std::filesystem::path(PX_LIBRARY_PATH).filename().string();
    std::filesystem::copy_file(PX_LIBRARY_PATH, copy);
    px::Library other;
    ASSERT_TRUE(other.Open(copy)) << other.Error();
    using NoArgFn = px::HRESULT(PX_STDCALL*)();
    auto registerServer = reinterpret_cast<NoArgFn>(other.Symbol("DllRegisterServer"));
    auto unregisterServer = reinterpret_cast<NoArgFn>(other.Symbol("DllUnregisterServer"));
    ASSERT_TRUE(registerServer && unregisterServer);

    ASSERT_EQ(registerServer(), px::S_OK);
    std::string value;
    ASSERT_TRUE(px::RegistryGetDefault(kKeys[1], value));
    EXPECT_TRUE(px::SameFile(value, copy)) << value;
    if (pxtest::kWindows) {
        EXPECT_EQ(value.find(' '), std::string::npos) << value;
        EXPECT_NE(value, px::FullPath(copy));
    } else {
        EXPECT_EQ(value, std::filesystem::canonical(copy).string());
    }
    px::CLSID clsid{};
    std::string library;
    ASSERT_TRUE(px::FindInprocServer("AddIn.Pixolantra", clsid, library));
    EXPECT_EQ(library, value);
    EXPECT_EQ(unregisterServer(), px::S_OK);
    EXPECT_TRUE(ReadKeys().empty());
}

// A library loaded through its 8.3 path, from a folder whose long path has no
// space: InprocServer32 holds the long form all the same.
TEST_F(Registry, ALibraryLoadedByItsShortPathIsRegisteredInTheLongForm) {
#ifndef _WIN32
    GTEST_SKIP() << "the portable build's paths have no short form";
#else
    const std::string folder = dir_.Path("longfoldername");
    std::filesystem::create_directory(folder);
    const std::string copy = folder + "\\LongLibraryName.dll";
    std::filesystem::copy_file(PX_LIBRARY_PATH, copy);
    const std::u16string wide = px::Utf8ToWide(px::FullPath(copy));
    wchar_t shortForm[1024] = {};
    ASSERT_GT(GetShortPathNameW(reinterpret_cast<const wchar_t*>(wide.c_str()), shortForm, 1024), 0u);
    const std::string shortPath = px::WideToUtf8(std::u16string(shortForm, shortForm + wcslen(shortForm)));
    ASSERT_EQ(shortPath.find("longfoldername"), std::string::npos) << shortPath;

    px::Library other;
    ASSERT_TRUE(other.Open(shortPath)) << other.Error();
    using NoArgFn = px::HRESULT(PX_STDCALL*)();
    auto registerServer = reinterpret_cast<NoArgFn>(other.Symbol("DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), px::S_OK);
    std::string value;
    ASSERT_TRUE(px::RegistryGetDefault(kKeys[1], value));
    EXPECT_EQ(value, px::FullPath(copy));
#endif
}

// The registration table: written in order up to the first key that fails,
// deleted in reverse order so that subkeys go before their parents.
TEST_F(Registry, TablesStopAtTheFirstFailureAndDeleteChildrenFirst) {
    const std::string tooLong(300, 'x');  // a key name part longer than the system allows
    const std::string text = "quote \" backslash \\ tab\tline\r\nend";
    const std::vector<px::RegistryEntry> failing = {
        {"PixolantraTest.A", text}, {"PixolantraTest." + tooLong, "b"}, {"PixolantraTest.C", "c"}};
    EXPECT_EQ(px::RegisterEntries(failing), px::E_FAIL);
    std::string value;
    ASSERT_TRUE(px::RegistryGetDefault("PixolantraTest.A", value));
    EXPECT_EQ(value, text);
    EXPECT_FALSE(px::RegistryGetDefault("PixolantraTest.C", value));
    EXPECT_EQ(px::UnregisterEntries(failing), px::S_OK);
    EXPECT_FALSE(px::RegistryGetDefault("PixolantraTest.A", value));

    const std::vector<px::RegistryEntry> nested = {{"PixolantraTest.P", "parent"}, {"PixolantraTest.P\\Sub", "child"}};
    ASSERT_EQ(px::RegisterEntries(nested), px::S_OK);
    EXPECT_EQ(px::RegistryDeleteKey("PixolantraTest.P"), px::RegistryDelete::Failed);  // it has a subkey
    EXPECT_EQ(px::UnregisterEntries(nested), px::S_OK);
    EXPECT_FALSE(px::RegistryGetDefault("PixolantraTest.P\\Sub", value));
    EXPECT_FALSE(px::RegistryGetDefault("PixolantraTest.P", value));
    EXPECT_EQ(px::RegistryDeleteKey("PixolantraTest.P"), px::RegistryDelete::Absent);
}

// The five keys as a registration table writes them.
std::vector<px::RegistryEntry> Table(const std::string& library) {
    return {{kKeys[0], "V7 AddIn 2.0"}, {kKeys[1], library}, {kKeys[2], "V7 AddIn 2.0"}, {kKeys[3], kClsid},
            {kKeys[4], "AddIn.Pixolantra"}};
}

// The keys of the table found in one place.
size_t KeysIn(px::RegistryPlace place) {
    size_t n = 0;
    for (const std::string& key : kKeys) {
        std::string value;
        n += px::RegistryGetDefault(key, value, place);
    }
    return n;
}

// Refuses the changes of one kind in the places chosen, of the key named
// (of every key when none is), for as long as it lives.
class Refusal {
public:
    Refusal(px::RegistryChange change, std::vector<px::RegistryPlace> places, std::string only = {})
        : change_(change), places_(std::move(places)), only_(std::move(only)) {
        px::SetRegistryFaultHook(&Ask, this);
    }
    ~Refusal() { px::SetRegistryFaultHook(nullptr, nullptr); }
    std::vector<std::string> refused;

private:
    static bool Ask(void* self, px::RegistryChange change, px::RegistryPlace place, const std::string& key) {
        auto& r = *static_cast<Refusal*>(self);
        if (change != r.change_ || std::find(r.places_.begin(), r.places_.end(), place) == r.places_.end())
            return false;
        if (!r.only_.empty() && key != r.only_) return false;
        r.refused.push_back(key);
        return true;
    }
    px::RegistryChange change_;
    std::vector<px::RegistryPlace> places_;
    std::string only_;
};

// A user who may not write the machine's classes registers in his own: the
// same five keys in the same order. The machine's keys written before the
// refusal stay, as a registration that stops leaves them.
TEST_F(Registry, RefusedMachineClassesFallBackToTheUsersOwn) {
    const std::string library = FullLibraryPath(PX_LIBRARY_PATH);
    {
        const Refusal refusal(px::RegistryChange::kWrite, {px::RegistryPlace::kClasses}, kKeys[2]);
        ASSERT_EQ(px::RegisterEntries(Table(library)), px::S_OK);
        EXPECT_EQ(refusal.refused, std::vector<std::string>{kKeys[2]});
    }
    std::string value;
    for (size_t i = 0; i < kKeys.size(); ++i) {
        ASSERT_TRUE(px::RegistryGetDefault(kKeys[i], value, px::RegistryPlace::kUserClasses)) << kKeys[i];
        EXPECT_EQ(value, Table(library)[i].value);
    }
    if (pxtest::kWindows) {
        EXPECT_TRUE(px::RegistryGetDefault(kKeys[1], value, px::RegistryPlace::kClasses));
        EXPECT_FALSE(px::RegistryGetDefault(kKeys[2], value, px::RegistryPlace::kClasses));
    }
    // Unregistration clears both places.
    EXPECT_EQ(px::UnregisterEntries(Table(library)), px::S_OK);
    EXPECT_EQ(KeysIn(px::RegistryPlace::kUserClasses), 0u);
    EXPECT_EQ(KeysIn(px::RegistryPlace::kClasses), 0u);

    // Refused in both places: E_FAIL.
    const Refusal everywhere(px::RegistryChange::kWrite, {px::RegistryPlace::kClasses, px::RegistryPlace::kUserClasses});
    EXPECT_EQ(px::RegisterEntries(Table(library)), px::E_FAIL);
    EXPECT_EQ(everywhere.refused, (std::vector<std::string>{kKeys[0], kKeys[0]}));
}

// Unregistration removes the keys from both places and fails only when a
// key stays behind; missing keys are no failure.
TEST_F(Registry, UnregistrationFailsWhereAKeyStaysBehind) {
    const std::string library = FullLibraryPath(PX_LIBRARY_PATH);
    for (const px::RegistryEntry& e : Table(library)) {
        ASSERT_TRUE(px::RegistrySetDefault(e.key, e.value, px::RegistryPlace::kUserClasses));
        ASSERT_TRUE(px::RegistrySetDefault(e.key, e.value, px::RegistryPlace::kClasses));
    }
    {
        // A machine-wide registration that this user may not remove (the
        // portable build's one store is both places).
        std::vector<px::RegistryPlace> machine = {px::RegistryPlace::kClasses};
        if (!pxtest::kWindows) machine.push_back(px::RegistryPlace::kUserClasses);
        const Refusal refusal(px::RegistryChange::kDelete, machine, kKeys[4]);
        EXPECT_EQ(px::UnregisterEntries(Table(library)), px::E_FAIL);
        EXPECT_EQ(refusal.refused, std::vector<std::string>(machine.size(), kKeys[4]));
        std::string value;
        EXPECT_TRUE(px::RegistryGetDefault(kKeys[4], value, px::RegistryPlace::kClasses));
        EXPECT_TRUE(px::RegistryGetDefault(kKeys[0], value, px::RegistryPlace::kClasses));  // it has a subkey left
        EXPECT_EQ(KeysIn(px::RegistryPlace::kClasses), 2u);
        if (pxtest::kWindows) {
            EXPECT_EQ(KeysIn(px::RegistryPlace::kUserClasses), 0u);
        }
    }
    px::CLSID clsid{};
    std::string found;
    EXPECT_EQ(px::UnregisterEntries(Table(library)), px::S_OK);
    EXPECT_EQ(KeysIn(px::RegistryPlace::kUserClasses), 0u);
    EXPECT_EQ(KeysIn(px::RegistryPlace::kClasses), 0u);
    EXPECT_FALSE(px::FindInprocServer("AddIn.Pixolantra", clsid, found));
    EXPECT_EQ(px::UnregisterEntries(Table(library)), px::S_OK);
}

// A store that cannot be used: registration fails and touches nothing;
// unregistration cannot tell whether the keys are gone (E_FAIL) and leaves
// it alone too.
TEST_F(Registry, UnusableStoreFailsRegistrationAndIsLeftAlone) {
    if (pxtest::kWindows) GTEST_SKIP() << "the portable registry store";
    std::filesystem::create_directories(std::filesystem::path(store_).parent_path());
    const std::vector<uint8_t> damaged = {'[', 'C', 'L', 'S', 'I', 'D', '\n', 'n', 'o', 'i', 's', 'e', '\n'};
    pxtest::WriteBytes(store_, damaged);
    EXPECT_EQ(lib_.registerServer(), px::E_FAIL);
    EXPECT_EQ(lib_.unregisterServer(), px::E_FAIL);
    EXPECT_EQ(pxtest::ReadBytes(store_), damaged);
    std::string value;
    EXPECT_FALSE(px::RegistryGetDefault(kKeys[0], value));

    // A store whose folder is a file: there can be no keys to remove.
    pxtest::WriteBytes(dir_.Path("file"), {'x'});
    SetRegistryStore(dir_.Path("file/classes"));
    EXPECT_EQ(lib_.registerServer(), px::E_FAIL);
    EXPECT_EQ(lib_.unregisterServer(), px::S_OK);
}

TEST(ParseGuid, TheRegistryFormOnly) {
    px::GUID g{};
    EXPECT_TRUE(px::ParseGuid(kClsid, g));
    EXPECT_EQ(g, px::CLSID_Pixolantra);
    EXPECT_TRUE(px::ParseGuid("{6b1e4c2a-9d3f-4e8b-a7c5-2f0d8e61b934}", g));
    EXPECT_EQ(g, px::CLSID_Pixolantra);
    EXPECT_EQ(px::GuidToString(g), kClsid);
    for (const char* bad : {"", "6B1E4C2A-9D3F-4E8B-A7C5-2F0D8E61B934", "{6B1E4C2A-9D3F-4E8B-A7C5-2F0D8E61B93}",
                            "{6B1E4C2A-9D3F-4E8B-A7C5-2F0D8E61B9344}", "{6B1E4C2A-9D3F-4E8B-A7C5-2F0D8E61B93G}",
                            "{6B1E4C2A9-D3F-4E8B-A7C5-2F0D8E61B934}", "(6B1E4C2A-9D3F-4E8B-A7C5-2F0D8E61B934)"})
        EXPECT_FALSE(px::ParseGuid(bad, g)) << bad;
}

}  // namespace
