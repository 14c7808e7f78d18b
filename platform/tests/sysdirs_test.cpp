#include "qkwin/sysdirs.h"

#include "qktest.h"

#include <string>

namespace {

class SysDirs : public qk::test::RootFixture {};

TEST_F(SysDirs, FoldersLiveUnderTheRootWithTheBufferProtocol) {
    std::string windows = root() + "/windows";
    std::string system = windows + "/system32";
    char buf[512];
    EXPECT_EQ(GetWindowsDirectoryA(buf, sizeof buf), windows.size());
    EXPECT_EQ(buf, windows);
    EXPECT_EQ(GetSystemDirectoryA(buf, sizeof buf), system.size());
    EXPECT_EQ(buf, system);

    // Short buffer: the size needed with the NUL, buffer untouched.
    char small[4] = "abc";
    EXPECT_EQ(GetWindowsDirectoryA(small, sizeof small), windows.size() + 1);
    EXPECT_STREQ(small, "abc");
    EXPECT_EQ(GetSystemDirectoryA(nullptr, 0), system.size() + 1);
    // Exactly the length is still one byte short.
    EXPECT_EQ(GetWindowsDirectoryA(buf, static_cast<UINT>(windows.size())), windows.size() + 1);
}

} // namespace
