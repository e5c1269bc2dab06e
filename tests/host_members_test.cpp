// What the host program says the component offers (--members, --help) is
// what the component answers through its add-in interface; --version gives
// the project's version.
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>

#include "px_version.h"
#include "test_host.h"
#include "test_support.h"

namespace {

std::string HostOutput(const std::string& option) {
    // In English, whatever the locale of the run.
    const std::string command = std::string("LC_ALL=C '") + PX_HOST_PATH + "' " + option + " </dev/null 2>&1";
    std::string out;
#ifndef _WIN32
    if (std::FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        ::pclose(p);
    }
#endif
    return out;
}

class HostMembers : public ::testing::Test {
protected:
    void SetUp() override {
        if (pxtest::kWindows) GTEST_SKIP() << "the Windows host program is run by test-release.sh";
    }
};

TEST_F(HostMembers, EveryListedMemberIsTheComponentsOwn) {
    const std::string listing = HostOutput("--members");
    pxtest::Component component;
    int32_t properties = 0, methods = 0;
    component.ext->GetNProps(&properties);
    component.ext->GetNMethods(&methods);

    // "  N Russian / English" for a property, "  N Russian / English(count)" for a method.
    const std::regex row(R"(\n  (\d+) (\S+) / (\w+)(\((\d+)\))?)");
    int propertyRows = 0, methodRows = 0;
    for (std::sregex_iterator it(listing.begin(), listing.end(), row), end; it != end; ++it) {
        const std::smatch& m = *it;
        const int32_t number = std::stoi(m[1]);
        const std::u16string russian = px::Utf8ToWide(m[2].str()), english = px::Utf8ToWide(m[3].str());
        if (!m[4].matched) {
            ++propertyRows;
            EXPECT_EQ(component.FindProp(russian), number) << m[2];
            EXPECT_EQ(component.FindProp(english), number) << m[3];
        } else {
            ++methodRows;
            EXPECT_EQ(component.FindMethod(russian), number) << m[2];
            EXPECT_EQ(component.FindMethod(english), number) << m[3];
            int32_t count = -1;
            component.ext->GetNParams(number, &count);
            EXPECT_EQ(count, std::stoi(m[5])) << m[3];
        }
    }
    EXPECT_EQ(propertyRows, properties) << listing;
    EXPECT_EQ(methodRows, methods) << listing;
    for (const char* part : {"SaveImage format codes", "  2  PNG", "AddWatermark positions", "  6  bottom right"})
        EXPECT_NE(listing.find(part), std::string::npos) << part;

    const std::string help = HostOutput("--help");
    EXPECT_NE(help.find("usage: pixolantra-host"), std::string::npos);
    EXPECT_NE(help.find(listing), std::string::npos) << "--help ends with the member list";
}

TEST_F(HostMembers, VersionIsTheProjects) {
    EXPECT_EQ(HostOutput("--version").rfind(std::string("pixolantra-host (Pixolantra) ") + PX_VERSION + "\n", 0), 0u);
}

}  // namespace
