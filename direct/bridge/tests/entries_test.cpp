// The KB entries through the library, bound by name as the driver binds
// them: the handle checks and the start of the host process.
#include "bridgesettings.h"
#include "kbapi.h"
#include "qktest.h"
#include "qktestsan.h"

#include "qkwin/library.h"
#include "qkwin/registry.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>

namespace {

// Loads the built library for each test and binds its entries by symbol name. The root fixture
// gives each test its own settings, so Path Load and Path Temp can be pointed at test folders.
class BridgeEntries : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        RootFixture::SetUp();
        // Overwrites any inherited value, so every test runs with the same scaled timing.
        setenv("QK_TIME_SCALE", qk::test::timeScale(0.01).c_str(), 1);
        module = LoadLibraryA((std::string(QK_BIN_DIR) + "/qkdirectproxy.so").c_str());
        ASSERT_NE(module, nullptr);
    }
    void TearDown() override {
        // Ends the framework that a test started, so it does not carry over to the next test; a
        // missing symbol skips the call.
        if (auto kill = get<void()>("KBKillFramework"))
            kill();
        RootFixture::TearDown();
    }
    template <class F> F *get(const char *name) {
        // Null when the library does not export the name.
        return reinterpret_cast<F *>(GetProcAddress(module, name));
    }
    // A stand-in host program: a shell script in a folder of its own that
    // "Path Load" names; the reference file goes to "Path Temp".
    void stubHost(const std::string &body) {
        // The script writes its own pid first, then runs the body. The bodies end with exec sleep,
        // which keeps that pid, so stubRunning checks the very process that waits.
        std::string program =
            writeFile("stub/qkdirecthost", "#!/bin/sh\necho $$ > " + path("stub.pid") + "\n" + body);
        // Mode 0700 lets the owner run the script.
        chmod(program.c_str(), 0700);
        std::filesystem::create_directories(path("ior"));
        setBridgeSetting("Path Load", path("stub"));
        setBridgeSetting("Path Temp", path("ior"));
    }
    uint32_t create(KbHandle &handle) {
        // Init must succeed before an object can be made; the answer returned is that of
        // KBCreateBridgeObject.
        auto init = get<uint32_t()>("KBInitFramework");
        EXPECT_EQ(init(), DS_OK);
        return get<uint32_t(KbHandle *)>("KBCreateBridgeObject")(&handle);
    }
    bool stubRunning() {
        // atoi gives 0 for empty text, which counts as not running.
        pid_t pid = std::atoi(readFile(path("stub.pid")).c_str());
        // Signal 0 only probes the pid. EPERM still means that a process exists, so only ESRCH
        // counts as gone.
        return pid > 0 && (kill(pid, 0) == 0 || errno != ESRCH);
    }

    HMODULE module = nullptr;
};

// For a null handle and for an id never handed out, each entry answers DS_NOT_POSSIBLE. The outs
// start as non-null junk (1 or 9), so the test can tell the entries that reset them to null or 0
// from those that leave them untouched.
TEST_F(BridgeEntries, NullAndUnknownHandlesAnswer202WithOutsReset) {
    for (KbHandle handle : {static_cast<KbHandle>(nullptr), reinterpret_cast<KbHandle>(uintptr_t{12345})}) {
        char *text = reinterpret_cast<char *>(1);
        char **names = reinterpret_cast<char **>(1), **descriptions = names;
        uint32_t count = 9, id = 9;
        uint8_t verdict = 1;
        KbTableInfo *info = reinterpret_cast<KbTableInfo *>(1);
        void **buffers = reinterpret_cast<void **>(1);
        uint32_t *sizes = reinterpret_cast<uint32_t *>(1);
        KbLinkPathInfo *path = reinterpret_cast<KbLinkPathInfo *>(1);
        KnQueryRecord query{};
        EXPECT_EQ(get<uint32_t(KbHandle, uint32_t *, const KnQueryRecord *, int32_t)>("KBBeginQuery")(
                      handle, &id, &query, 0),
                  DS_NOT_POSSIBLE);
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(get<uint32_t(KbHandle, uint32_t, uint32_t *, void ***, uint32_t **, uint32_t)>(
                      "KBGetFieldValues")(handle, 1, &count, &buffers, &sizes, 0),
                  DS_NOT_POSSIBLE);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(buffers, nullptr);
        EXPECT_EQ(sizes, nullptr);
        EXPECT_EQ(get<uint32_t(KbHandle, int32_t, uint32_t, uint32_t, char **)>("KBGetMemoText")(handle, 0, 1,
                                                                                                 0, &text),
                  DS_NOT_POSSIBLE);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(get<uint32_t(KbHandle, const char *, const char *, KbLinkPathInfo **)>(
                      "KBGetTableLinkPathInfo")(handle, "a", "b", &path),
                  DS_NOT_POSSIBLE);
        EXPECT_EQ(path, nullptr);
        // Status 5 shows whether KBGetError wrote the record.
        KnErrorRecord error{5, {}};
        EXPECT_EQ(get<uint32_t(KbHandle, KnErrorRecord *)>("KBGetError")(handle, &error), DS_NOT_POSSIBLE);
        EXPECT_EQ(error.status, 5u) << "written only on success";
        EXPECT_EQ(get<uint32_t(KbHandle, uint32_t)>("KBEndQuery")(handle, 1), DS_NOT_POSSIBLE);
        EXPECT_EQ(get<uint32_t(KbHandle, uint32_t)>("KBFetchQuery")(handle, 1), DS_NOT_POSSIBLE);
        EXPECT_EQ(get<uint32_t(KbHandle)>("KBLogoffKelm")(handle), DS_NOT_POSSIBLE);
        EXPECT_EQ(get<uint32_t(KbHandle, char ***, char ***, uint32_t *, int32_t, const char *const *,
                               uint32_t, uint8_t)>("KBFetchTableList")(handle, &names, &descriptions, &count,
                                                                       0, nullptr, 0, 1),
                  DS_NOT_POSSIBLE);
        EXPECT_EQ(names, nullptr);
        EXPECT_EQ(descriptions, nullptr);
        EXPECT_EQ(count, 0u);
        // Reset to junk, because the previous entry cleared it.
        text = reinterpret_cast<char *>(1);
        EXPECT_EQ(get<uint32_t(KbHandle, const char *, char **)>("KBGetTableDescription")(handle, "ttaad100",
                                                                                          &text),
                  DS_NOT_POSSIBLE);
        EXPECT_EQ(text, nullptr);
        EXPECT_EQ(get<uint32_t(KbHandle, const char *, int32_t, uint8_t *)>(
                      "KBCheckTablePermissionBySession")(handle, "ttaad100", 0, &verdict),
                  DS_NOT_POSSIBLE);
        EXPECT_EQ(verdict, 0);
        EXPECT_EQ(get<uint32_t(KbHandle, const char *, KbTableInfo **, uint8_t, uint8_t)>("KBFetchTableInfo")(
                      handle, "ttaad100", &info, 1, 1),
                  DS_NOT_POSSIBLE);
        EXPECT_EQ(info, nullptr);
        // The others write their outs only on success.
        text = reinterpret_cast<char *>(1);
        EXPECT_EQ(get<uint32_t(KbHandle, int32_t, char **)>("KBCheckCompNumAndGetDesc")(handle, 0, &text),
                  DS_NOT_POSSIBLE);
        EXPECT_EQ(text, reinterpret_cast<char *>(1));
        const char *language = "kept";
        EXPECT_EQ(get<uint32_t(KbHandle, const char **)>("KBGetUserLangDesc")(handle, &language),
                  DS_NOT_POSSIBLE);
        EXPECT_STREQ(language, "kept");
        KnUserRecord user{};
        user.userType = 'x';
        EXPECT_EQ(get<uint32_t(KbHandle, KnUserRecord *)>("KBGetUserProfile")(handle, &user),
                  DS_NOT_POSSIBLE);
        EXPECT_EQ(user.userType, 'x');
        int32_t utc = 5;
        EXPECT_EQ(
            get<uint32_t(KbHandle, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, int32_t *)>(
                "KBDateTimeLocalToUTC")(handle, 2026, 1, 1, 0, 0, 0, &utc),
            DS_NOT_POSSIBLE);
        EXPECT_EQ(utc, 5);
        KnLogonRecord logon{};
        EXPECT_EQ(get<uint32_t(KbHandle, const KnLogonRecord *)>("KBLogonKelm")(handle, &logon),
                  DS_NOT_POSSIBLE);
    }
    // Destroying through a null handle value or a null pointer must return without failing.
    KbHandle none = nullptr;
    get<void(KbHandle *)>("KBDestroyBridgeObject")(&none);
    get<void(KbHandle *)>("KBDestroyBridgeObject")(nullptr);
}

// With Path Load naming an empty folder there is no host program to start. The answer is
// DS_HOST_START, and the handle preset to 1 comes back null.
TEST_F(BridgeEntries, AMissingHostProgramIs2020) {
    std::filesystem::create_directories(path("empty"));
    setBridgeSetting("Path Load", path("empty"));
    KbHandle handle = reinterpret_cast<KbHandle>(uintptr_t{1});
    EXPECT_EQ(create(handle), DS_HOST_START);
    EXPECT_EQ(handle, nullptr);
}

// The host runs but never writes a reference file. Create gives up with DS_FILE_EXCEPTION and must
// have ended the host.
TEST_F(BridgeEntries, AHostThatNeverWritesIs209AndIsEnded) {
    stubHost("exec sleep 600\n");
    KbHandle handle = nullptr;
    EXPECT_EQ(create(handle), DS_FILE_EXCEPTION);
    EXPECT_EQ(handle, nullptr);
    EXPECT_FALSE(stubRunning());
}

TEST_F(BridgeEntries, AnUnusableReferenceIs2011AndTheFileIsRemoved) {
    // Two texts that do not give a usable reference, and a third written to a file that others can
    // read. With umask 077 the shell creates the file with mode 0600; with 022 the mode is 0644.
    struct {
        const char *mask;
        const char *text;
    } cases[] = {
        {"077", "garbage"},
        {"077", "IOR:00"},
        {"022", "IOR:000000000000000100000000000000000000000000000000"}, // readable by others
    };
    for (const auto &c : cases) {
        // $$ is the shell's pid, the same number that stub.pid holds.
        stubHost(std::string("umask ") + c.mask + "\nprintf '%s' '" + c.text + "' > " + path("ior") +
                 "/qk_$$.ior\nexec sleep 600\n");
        KbHandle handle = nullptr;
        EXPECT_EQ(create(handle), DS_OBJECT_REFERENCE) << c.text;
        EXPECT_EQ(handle, nullptr);
        // The library must delete the rejected file itself, which leaves the folder empty for the
        // next case.
        EXPECT_TRUE(std::filesystem::is_empty(path("ior"))) << c.text;
        EXPECT_FALSE(stubRunning()) << c.text;
        // Balances the init made in create, so each case starts from the same framework count.
        get<void()>("KBFreeFramework")();
    }
}

} // namespace
