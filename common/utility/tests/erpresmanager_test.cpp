/*
 * Tests CERPResManager, a reference-counted, process-wide manager of string resources. Init
 * chooses a resource library for the user's language from a folder, falling back to a table the
 * caller supplies, and each Init must be paired with Release. LoadString looks up an id first in
 * the shared-tools table for the thread's language, then in the one for the user's language, then
 * in the chosen library. The thread's language record lives in a TLS slot whose number is
 * published in an environment variable named after the process id, so another copy of the manager
 * reuses the slot. The fixture writes .qkres files and registry values to set up each case.
 */
#include "erpresmanager.h"

#include "qktest.h"
#include "qktestreg.h"
#include "qkwin/error.h"
#include "qkwin/registry.h"
#include "qkwin/resource.h"
#include "qkwin/thread.h"

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

const qk::ResourceString kFallbackStrings[] = {{1, "fallback one"}, {12, "fallback twelve"}};
// instanceLanguage recognises this table by its address, not by its language.
const qk::ResourceTable kFallback(1, "", kFallbackStrings, {});

// The process id in the variable name gives each process its own published slot number.
std::string threadKey() { return "JTCTLSK_" + std::to_string(::getpid()); }

class ResManagerTest : public qk::test::RootFixture {
  protected:
    void TearDown() override {
        // Releasing up to eight times drops references a test left held, so no manager carries
        // over into the next test. A Release with nothing held has no effect.
        for (int i = 0; i < 8; ++i)
            CERPResManager::Release();
        qk::test::RootFixture::TearDown();
    }

    // Writes a resource data file: version, language and texts by id.
    void writeRes(const std::string &rel, uint32_t version, const char *language,
                  std::initializer_list<std::pair<int, const char *>> strings) {
        // The source lists the version, the language and one quoted string per id. fromSource
        // compiles it, and writeResourceFile stores it after the folders are created.
        std::string source = "version " + std::to_string(version) + "\nlanguage " + language + "\n";
        for (auto &[id, text] : strings)
            source += "string " + std::to_string(id) + " \"" + text + "\"\n";
        std::string error;
        auto table = qk::ResourceFile::fromSource(source, &error);
        ASSERT_TRUE(table) << error;
        std::filesystem::create_directories(std::filesystem::path(path(rel)).parent_path());
        ASSERT_TRUE(qk::writeResourceFile(*table, path(rel), &error)) << error;
    }

    static void setRegistryText(HKEY root, const char *key, const char *name, const std::string &value) {
        qk::test::regSetString(root, key, name, value);
    }
    // The user's language by its abbreviation ("DEU", "JPN", "ENU").
    static void setUserLanguage(const char *abbreviation) {
        setRegistryText(HKEY_CURRENT_USER, "Control Panel\\International", "sLanguage", abbreviation);
    }
    void setSharedTools(const std::string &folder) {
        // The shared-tools folder is read from this machine-wide registry value.
        setRegistryText(HKEY_LOCAL_MACHINE, "Software\\Quorvel Zadivurav\\8.5\\Shared Tools\\Strings", "Path",
                        folder);
    }

    // An id that no table holds gives an empty string.
    static std::string text(UINT id) { return CERPResManager::LoadString(id).c_str(); }
    static std::string instanceLanguage() {
        const qk::ResourceTable *t = CERPResManager::GetInstance();
        // The result is "none" when no manager exists and "fallback" when the caller's table is in
        // use; otherwise it is the library's language.
        return !t ? "none" : t == &kFallback ? "fallback" : std::string(t->language());
    }
};

// Versions are compared as plain integers, so v80 < v85 < v86.
constexpr uint32_t v80 = 0x08000000, v85 = 0x08050000, v86 = 0x08060000;

TEST_F(ResManagerTest, ChoosesTheLibraryForTheUsersLanguage) {
    struct Case {
        const char *name;
        const char *userLanguage;
        std::initializer_list<std::pair<const char *, uint32_t>> files; // suffix, version
        const char *expected;                                           // language of the library used
    } cases[] = {
        {"neutral wins", "DEU", {{"xx", v80}, {"de", v85}, {"en", v85}}, "xx"},
        {"translation", "DEU", {{"de", v85}, {"en", v85}}, "de"},
        {"older translation", "DEU", {{"de", v80}, {"en", v85}}, "en"},
        {"newer translation", "DEU", {{"de", v86}, {"en", v85}}, "de"},
        {"translation without English", "DEU", {{"de", v80}}, "de"},
        {"japanese as jp", "JPN", {{"jp", v85}, {"en", v85}}, "jp"},
        {"no translation", "DEU", {{"en", v85}}, "en"},
        {"English user", "ENU", {{"de", v85}}, "fallback"},
        {"nothing", "DEU", {}, "fallback"},
    };
    int n = 0;
    // A neutral xx library wins over all translations. For a German user a de library is used
    // unless an en library is newer: de at v80 loses to en at v85, but de at v86 beats en at v85.
    // A de library alone is used whatever its version, and JPN maps to the jp suffix. An ENU user
    // ignores de, and with no usable library the fallback table answers.
    for (const Case &c : cases) {
        // Each case gets a fresh folder, so files from earlier cases cannot be picked.
        std::string folder = "res" + std::to_string(n++);
        for (auto &[suffix, version] : c.files)
            writeRes(folder + "/qkdirectstatus_res_" + suffix + ".qkres", version, suffix,
                     {{1, (std::string("text ") + suffix).c_str()}});
        setUserLanguage(c.userLanguage);
        ASSERT_TRUE(CERPResManager::Init(path(folder).c_str(), "qkdirectstatus", &kFallback)) << c.name;
        EXPECT_EQ(instanceLanguage(), c.expected) << c.name;
        std::string expectedText =
            std::string(c.expected) == "fallback" ? "fallback one" : std::string("text ") + c.expected;
        EXPECT_EQ(text(1), expectedText) << c.name;
        // Releasing after each case makes the next Init build a new manager instead of only adding
        // a reference.
        CERPResManager::Release();
    }

    // A corrupt translation is not a library.
    writeRes("bad/qkdirectstatus_res_en.qkres", v85, "en", {{1, "text en"}});
    // A file that does not parse as a resource file is passed over, so the en library is chosen.
    writeFile("bad/qkdirectstatus_res_de.qkres", "QKRS garbage");
    setUserLanguage("DEU");
    ASSERT_TRUE(CERPResManager::Init(path("bad").c_str(), "qkdirectstatus", &kFallback));
    EXPECT_EQ(instanceLanguage(), "en");
}

TEST_F(ResManagerTest, StringsComeFromTheThreadsLanguageTheUsersLanguageThenTheLibrary) {
    writeRes("res/qkdirectstatus_res_xx.qkres", v85, "xx",
             {{10, "main ten"}, {11, "main eleven"}, {12, "main twelve"}});
    writeRes("tools/stringres85_de.qkres", v85, "de", {{10, "de ten"}, {11, "de eleven"}});
    writeRes("tools/stringres85_fr.qkres", v85, "fr", {{10, "fr ten"}});
    setSharedTools(path("tools"));
    setUserLanguage("DEU");
    ASSERT_TRUE(CERPResManager::Init(path("res").c_str(), "qkdirectstatus", &kFallback));

    // With no thread language, the German shared table answers 10. Id 12 is absent from it and
    // comes from the library, and 99 is found nowhere.
    EXPECT_EQ(text(10), "de ten");
    EXPECT_EQ(text(12), "main twelve");
    EXPECT_EQ(text(99), "");

    CERPThreadLocale french{0x40C};
    // ThreadLocale(true, p) stores p for the calling thread and returns it, and
    // ThreadLocale(false) reads it back.
    ASSERT_EQ(CERPResManager::ThreadLocale(true, &french), &french);
    EXPECT_EQ(CERPResManager::ThreadLocale(false), &french);
    EXPECT_EQ(text(10), "fr ten");
    // 11 is missing from the French table, so the lookup falls through to the user's German table.
    EXPECT_EQ(text(11), "de eleven");
    // Another thread has no record of its own, so it sees the user's language.
    std::thread([] {
        EXPECT_EQ(CERPResManager::ThreadLocale(false), nullptr);
        EXPECT_EQ(text(10), "de ten");
    }).join();
    // Clearing the record stops the slot from keeping the address of the local french.
    CERPResManager::ThreadLocale(true, nullptr);
}

TEST_F(ResManagerTest, AnOlderTranslationIsReplacedByEnglishUnderItsOwnName) {
    writeRes("tools/stringres85_de.qkres", v80, "de", {{10, "alt"}});
    writeRes("tools/stringres85_en.qkres", v85, "en", {{10, "english"}});
    setSharedTools(path("tools"));
    setUserLanguage("DEU");
    ASSERT_TRUE(CERPResManager::Init(path("res").c_str(), "qkdirectstatus", &kFallback));
    // The German shared table at v80 is older than the English one at v85, so the English table
    // answers for German.
    EXPECT_EQ(text(10), "english");

    // The answer for German is kept for the manager's life...
    writeRes("tools/stringres85_de.qkres", v86, "de", {{10, "neu"}});
    EXPECT_EQ(text(10), "english");
    CERPResManager::Release();
    // ...and a new manager looks again.
    ASSERT_TRUE(CERPResManager::Init(path("res").c_str(), "qkdirectstatus", &kFallback));
    // The rewritten German table at v86 is now newer and wins.
    EXPECT_EQ(text(10), "neu");
}

TEST_F(ResManagerTest, FoldersResolveAgainstTheModulesFolder) {
    namespace fs = std::filesystem;
    std::string app = path("app");
    fs::create_directories(app);
    // The probe program is copied into app so that its own folder differs from the current
    // directory.
    fs::copy_file(std::string(QK_TEST_HELPERS) + "/erpres_probe", app + "/erpres_probe");
    writeRes("app/qkdirectstatus_res_en.qkres", v85, "beside", {{1, "beside the module"}});
    writeRes("app/res/qkdirectstatus_res_en.qkres", v85, "below", {{1, "below the module"}});
    writeRes("app/tools/stringres85_en.qkres", v85, "en", {{20, "shared"}});
    writeRes("res/qkdirectstatus_res_en.qkres", v85, "cwd", {{1, "current directory"}});
    // A relative shared-tools folder is resolved against the module's folder as well, which gives
    // app/tools.
    setSharedTools("tools");
    setUserLanguage("ENU");

    // Run from the root, whose res/ must not be taken for the module's.
    std::string saved = fs::current_path();
    fs::current_path(root());
    struct Case {
        const char *folder, *expected, *instance;
    } cases[] = {
        {"-", "1=beside the module", "instance=beside"},
        {"res", "1=below the module", "instance=below"},
        {"nowhere", "1=own text", "instance=fallback"},
    };
    // The probe is given a folder, a base name and ids. It prints the Init result, each text as
    // id=text, and the instance language. "-" finds the library beside the module, "res" finds
    // app/res rather than root/res, and an unknown folder leaves the probe's own text and the
    // fallback instance.
    for (const Case &c : cases) {
        std::string out;
        int status =
            qk::test::runProgram(app + "/erpres_probe", {c.folder, "qkdirectstatus", "1", "20"}, &out);
        EXPECT_EQ(status, 0) << c.folder;
        EXPECT_EQ(out, std::string("init=1\n") + c.expected + "\n20=shared\n" + c.instance + "\n")
            << c.folder;
    }
    // The current directory is restored so that later tests run where they started.
    fs::current_path(saved);
}

TEST_F(ResManagerTest, ReferenceCountKeepsTheManagerUntilTheLastRelease) {
    writeRes("res/qkdirectstatus_res_en.qkres", v85, "en", {{1, "one"}});
    setUserLanguage("ENU");
    EXPECT_EQ(instanceLanguage(), "none");
    // A null fallback table is accepted.
    ASSERT_TRUE(CERPResManager::Init(path("res").c_str(), "qkdirectstatus", nullptr));
    // A second Init adds a reference; its arguments are not looked at.
    ASSERT_TRUE(CERPResManager::Init("/nowhere", "other", &kFallback));
    EXPECT_TRUE(CERPResManager::Release());
    // One reference is still held, so the first manager and its en library still answer.
    EXPECT_EQ(text(1), "one");
    EXPECT_EQ(instanceLanguage(), "en");
    EXPECT_TRUE(CERPResManager::Release());
    // After the last Release nothing answers, and ThreadLocale cannot store a record.
    EXPECT_EQ(text(1), "");
    EXPECT_EQ(instanceLanguage(), "none");
    CERPThreadLocale record{0x409};
    EXPECT_EQ(CERPResManager::ThreadLocale(true, &record), nullptr);
    EXPECT_TRUE(CERPResManager::Release()); // nothing held: no effect

    // Without any library the manager still exists on the caller's table.
    ASSERT_TRUE(CERPResManager::Init(path("none").c_str(), "qkdirectstatus", nullptr));
    // Without a library and without a fallback table, Init still succeeds and id 1 gives an empty
    // string.
    EXPECT_EQ(instanceLanguage(), "none");
    EXPECT_EQ(text(1), "");
}

bool slotAllocated(DWORD slot) {
    // An error is preset so that a slot counts as allocated only when TlsGetValue reports success.
    SetLastError(ERROR_INVALID_PARAMETER);
    TlsGetValue(slot);
    return GetLastError() == ERROR_SUCCESS;
}

TEST_F(ResManagerTest, ThreadSlotIsPublishedAndSharedThroughTheEnvironment) {
    const std::string key = threadKey();

    // A slot published by another copy of the manager is used as it is.
    DWORD theirs = TlsAlloc();
    ASSERT_NE(theirs, TLS_OUT_OF_INDEXES);
    CERPThreadLocale german{0x407};
    ASSERT_TRUE(TlsSetValue(theirs, &german));
    ::setenv(key.c_str(), std::to_string(theirs).c_str(), 1);
    ASSERT_TRUE(CERPResManager::Init(path("res").c_str(), "qkdirectstatus", nullptr));
    // The published number is used as it is. The record already in that slot is seen, and a new
    // record goes into the same slot.
    EXPECT_EQ(CERPResManager::ThreadLocale(false), &german);
    CERPThreadLocale french{0x40C};
    EXPECT_EQ(CERPResManager::ThreadLocale(true, &french), &french);
    EXPECT_EQ(TlsGetValue(theirs), &french);
    CERPResManager::Release();
    EXPECT_TRUE(slotAllocated(theirs)) << "a borrowed slot is not freed";
    EXPECT_EQ(std::string(std::getenv(key.c_str())), std::to_string(theirs));
    // The test frees the borrowed slot itself.
    ASSERT_TRUE(TlsFree(theirs));

    // Without one, the first manager allocates a slot and publishes it; the
    // slot outlives the manager, so a later manager (or another copy) finds it.
    ::unsetenv(key.c_str());
    ASSERT_TRUE(CERPResManager::Init(path("res").c_str(), "qkdirectstatus", nullptr));
    const char *published = std::getenv(key.c_str());
    ASSERT_NE(published, nullptr);
    // The published value is the slot number in decimal.
    DWORD mine = static_cast<DWORD>(std::stoul(published));
    EXPECT_TRUE(slotAllocated(mine));
    EXPECT_EQ(CERPResManager::ThreadLocale(true, &french), &french);
    EXPECT_EQ(TlsGetValue(mine), &french);
    std::thread([] { EXPECT_EQ(CERPResManager::ThreadLocale(false), nullptr); }).join();
    CERPResManager::Release();
    // After Release both the slot and the variable remain, so the next Init finds french still set
    // for this thread.
    EXPECT_TRUE(slotAllocated(mine));
    EXPECT_EQ(std::string(std::getenv(key.c_str())), std::to_string(mine));
    ASSERT_TRUE(CERPResManager::Init(path("res").c_str(), "qkdirectstatus", nullptr));
    EXPECT_EQ(CERPResManager::ThreadLocale(false), &french);
    // The record is cleared before french goes out of scope.
    CERPResManager::ThreadLocale(true, nullptr);
}

TEST_F(ResManagerTest, ABadSlotNumberInTheEnvironmentIsRefused) {
    const std::string key = threadKey();
    DWORD freed = TlsAlloc();
    ASSERT_NE(freed, TLS_OUT_OF_INDEXES);
    ASSERT_TRUE(TlsFree(freed));
    writeRes("res/qkdirectstatus_res_en.qkres", v85, "en", {{1, "one"}});
    setUserLanguage("ENU");

    // The bad values have trailing text, a sign, a leading blank, a number at or above
    // QK_TLS_SLOTS, a number too large for 32 bits, or the number of a freed slot. With any of
    // them the manager still loads strings but has no slot, so ThreadLocale neither stores nor
    // returns a record.
    for (const std::string &bad :
         {std::string("12abc"), std::string("-1"), std::string(" 3"), std::to_string(QK_TLS_SLOTS),
          std::string("99999999999"), std::to_string(freed)}) {
        ::setenv(key.c_str(), bad.c_str(), 1);
        ASSERT_TRUE(CERPResManager::Init(path("res").c_str(), "qkdirectstatus", nullptr)) << bad;
        CERPThreadLocale record{0x409};
        EXPECT_EQ(CERPResManager::ThreadLocale(true, &record), nullptr) << bad;
        EXPECT_EQ(CERPResManager::ThreadLocale(false), nullptr) << bad;
        EXPECT_EQ(text(1), "one") << bad;
        CERPResManager::Release();
        EXPECT_EQ(std::string(std::getenv(key.c_str())), bad) << "left for its owner";
    }
    ::unsetenv(key.c_str());
}

} // namespace
