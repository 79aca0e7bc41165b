// Loading the channel library by name: a complete library, variants that lack one name, a missing
// file, and where the library is looked for.
#include <cerrno>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "build_settings.h"
#include "platform/ChannelLibrary.h"

namespace {

// One library variant: its path, whether Load succeeds, and on failure the expected errno and a
// text the detail message must contain.
struct LoadCase {
    const char* name;
    const char* path;
    bool loads;
    int err;
    const char* detailMentions;
};

// Lets gtest print a case by its name instead of a byte dump.
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class ChannelLibraryLoad : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ChannelLibraryLoad, ResolvesTheRequiredNames)
{
    const LoadCase& c = GetParam();
    std::string detail;
    errno = 0;
    const VantlerApi* api = ChannelLibrary::Load(c.path, &detail);
    ASSERT_EQ(api != nullptr, c.loads) << detail;
    if (!c.loads) {
        EXPECT_EQ(errno, c.err);
        EXPECT_NE(detail.find(c.detailMentions), std::string::npos) << detail;
        return;
    }
    int resolved = 0;
// Expanded once per name in VANTLER_ALL_FUNCTIONS, adding 1 for each pointer that resolved.
#define COUNT(name) resolved += api->name != nullptr;
    // The total must be 40 when the optional VtListenFromAddrW resolved and 39 without it.
    VANTLER_ALL_FUNCTIONS(COUNT)
#undef COUNT
    EXPECT_EQ(resolved, api->VtListenFromAddrW ? 40 : 39);
    // Loaded once, kept: the same table again.
    EXPECT_EQ(ChannelLibrary::Load(c.path), api);
    // Resolved functions are callable; the unused ones fail cleanly.
    errno = 0;
    // VtSslEnable is expected to return 0 and set errno to ENOSYS.
    EXPECT_EQ(api->VtSslEnable(), 0);
    EXPECT_EQ(errno, ENOSYS);
}

INSTANTIATE_TEST_SUITE_P(
    Variants, ChannelLibraryLoad,
    ::testing::Values(LoadCase{"Complete", VT_LIB_FULL, true, 0, ""},
                      LoadCase{"WithoutVtListenFromAddrW", VT_LIB_NO_VtListenFromAddrW, true, 0, ""},
                      LoadCase{"WithoutVtReadData", VT_LIB_NO_VtReadData, false, ENOSYS, "VtReadData"},
                      LoadCase{"WithoutVtCleanUp", VT_LIB_NO_VtCleanUp, false, ENOSYS, "VtCleanUp"},
                      LoadCase{"MissingFile", "/nonexistent/libvantlerapi.so", false, ENOENT, "/nonexistent"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelLibraryPath, InstallationFolderUnlessOverridden)
{
    // Unset so DefaultPath falls back to the build-time directory; unset again at the end so the
    // variable does not reach later tests.
    unsetenv(ChannelLibrary::kPathEnv);
    EXPECT_EQ(ChannelLibrary::DefaultPath(), std::string(build_settings::kVantlerDir) + "/libvantlerapi.so");
    setenv(ChannelLibrary::kPathEnv, "/tmp/x/libother.so", 1);
    EXPECT_EQ(ChannelLibrary::DefaultPath(), "/tmp/x/libother.so");
    unsetenv(ChannelLibrary::kPathEnv);
}

}  // namespace
