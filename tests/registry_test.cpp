// Registration through the library's exports, the class registry's keys, and
// the host's lookup from the ProgID to the library. In the portable build
// every test has a registry store of its own; in the Windows build the tests
// use the system's registry (a throwaway wine prefix) and run one at a time.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "com/registry.h"
#include "system/files.h"
#include "test_host.h"
#include "test_support.h"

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

// A store that cannot be used: registration fails and touches nothing;
// unregistration still answers S_OK.
TEST_F(Registry, UnusableStoreFailsRegistrationAndIsLeftAlone) {
    if (pxtest::kWindows) GTEST_SKIP() << "the portable registry store";
    std::filesystem::create_directories(std::filesystem::path(store_).parent_path());
    const std::vector<uint8_t> damaged = {'[', 'C', 'L', 'S', 'I', 'D', '\n', 'n', 'o', 'i', 's', 'e', '\n'};
    pxtest::WriteBytes(store_, damaged);
    EXPECT_EQ(lib_.registerServer(), px::E_FAIL);
    EXPECT_EQ(lib_.unregisterServer(), px::S_OK);
    EXPECT_EQ(pxtest::ReadBytes(store_), damaged);
    std::string value;
    EXPECT_FALSE(px::RegistryGetDefault(kKeys[0], value));

    // A store whose folder is a file.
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
