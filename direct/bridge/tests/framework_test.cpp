// The library's frame: its exports, the ORB manager that its framework
// entries share, the settings read at the first acquisition, the handle
// table and the free entries.
#include "bridgesettings.h"
#include "cbridgesettings.h"
#include "kbapi.h"
#include "kbframework.h"
#include "kbhandletable.h"
#include "kbrecords.h"
#include "qktest.h"

#include "qkwin/library.h"
#include "qkwin/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

namespace {

// The path of the built library in the build's binary folder.
const std::string kLibrary = std::string(QK_BIN_DIR) + "/qkdirectproxy.so";

// The export table must hold these 30 names and no others. The size check guards the list, because
// a set would silently drop a name written twice.
TEST(BridgeLibrary, ExportsExactlyTheKbFamily) {
    std::set<std::string> expected = {"KBInitFramework",
                                      "KBFreeFramework",
                                      "KBKillFramework",
                                      "KBGetError",
                                      "KBCreateBridgeObject",
                                      "KBDestroyBridgeObject",
                                      "KBLogonKelm",
                                      "KBLogoffKelm",
                                      "KBGetUserProfile",
                                      "KBGetUserLangDesc",
                                      "KBCheckCompNumAndGetDesc",
                                      "KBFreeCompDesc",
                                      "KBFetchTableList",
                                      "KBFreeTableList",
                                      "KBGetTableDescription",
                                      "KBFreeTableDescription",
                                      "KBCheckTablePermissionBySession",
                                      "KBFetchTableInfo",
                                      "KBFreeTableInfo",
                                      "KBBeginQuery",
                                      "KBEndQuery",
                                      "KBFetchQuery",
                                      "KBGetFieldValues",
                                      "KBFreeFieldValues",
                                      "KBGetMemoText",
                                      "KBFreeMemoText",
                                      "KBGetTableLinkPathInfo",
                                      "KBFreeTableLinkPathInfo",
                                      "KBDateTimeLocalToUTC",
                                      "KBTest"};
    ASSERT_EQ(expected.size(), 30u);
    EXPECT_EQ(qk::test::exportedNames(kLibrary), expected);
    HMODULE module = LoadLibraryA(kLibrary.c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetProcAddress(module, "KBFreeMemoText"), GetProcAddress(module, "KBFreeCompDesc"))
        << "one function under two names";
}

// Each test gets its own settings root, so registry writes do not leak between tests.
class BridgeFramework : public qk::test::RootFixture {};

// The library's own entries, bound by name as the driver binds them.
struct Library {
    // Loaded when the struct is made and never unloaded here.
    HMODULE module = LoadLibraryA(kLibrary.c_str());
    template <class F> F *get(const char *name) {
        return reinterpret_cast<F *>(GetProcAddress(module, name));
    }
};

// The first acquisition reads the settings: Path Load /opt/qk gains a trailing slash, while Path
// Temp keeps its backslash. A second acquisition does not reread, so /elsewhere stays unseen while
// one holder remains and the ORB lives. The last release makes the ORB nil, and the next
// acquisition reads /elsewhere/.
TEST_F(BridgeFramework, FirstAcquisitionReadsTheSettingsAndAMadeOrbFollowsTheLast) {
    setBridgeSetting("Path Load", "/opt/qk");
    setBridgeSetting("Path Temp", "/var/tmp/qk\\");
    COrbManager &manager = getBridgeOrbManager();
    ASSERT_EQ(manager.acquire(), DS_OK);
    EXPECT_STREQ(getBridgeSettings().pathLoad.c_str(), "/opt/qk/");
    EXPECT_STREQ(getBridgeSettings().pathTemp.c_str(), "/var/tmp/qk\\") << "a backslash end is kept";
    ASSERT_EQ(manager.acquire(), DS_OK);
    setBridgeSetting("Path Load", "/elsewhere");
    manager.release();
    EXPECT_FALSE(CORBA::is_nil(manager.getOrb()));
    EXPECT_STREQ(getBridgeSettings().pathLoad.c_str(), "/opt/qk/") << "read only when unused";
    manager.release();
    EXPECT_TRUE(CORBA::is_nil(manager.getOrb()));

    ASSERT_EQ(manager.acquire(), DS_OK);
    EXPECT_STREQ(getBridgeSettings().pathLoad.c_str(), "/elsewhere/");
    // Ends the remaining acquisition's ORB, so later tests start without one.
    manager.kill();
}

// Init and free count holders of one ORB: after two inits, three frees follow, and the third finds
// 0 and does nothing. After kill, even a second kill, init still succeeds, and the final free
// balances the last init.
TEST_F(BridgeFramework, EntriesHoldAndDropTheLibrarysOrb) {
    Library lib;
    ASSERT_NE(lib.module, nullptr);
    auto init = lib.get<uint32_t()>("KBInitFramework");
    auto free = lib.get<void()>("KBFreeFramework");
    auto kill = lib.get<void()>("KBKillFramework");
    ASSERT_TRUE(init && free && kill);
    ASSERT_EQ(init(), DS_OK);
    ASSERT_EQ(init(), DS_OK);
    free();
    free();
    free(); // at 0: nothing
    ASSERT_EQ(init(), DS_OK) << "a new ORB after the last release";
    ASSERT_EQ(init(), DS_OK);
    kill();
    kill();
    ASSERT_EQ(init(), DS_OK);
    free();
}

TEST_F(BridgeFramework, EmptyOrRelativePathLoadIsTheLibrarysOwnFolder) {
    // Neither empty nor relative text is used as given. read() resolves both to an absolute folder
    // that starts and ends with a slash.
    for (const char *value : {"", "relative/folder"}) {
        setBridgeSetting("Path Load", value);
        // Rereads the settings directly, with no ORB acquisition.
        getBridgeSettings().read();
        std::string folder = getBridgeSettings().pathLoad.c_str();
        ASSERT_FALSE(folder.empty()) << value;
        EXPECT_EQ(folder.front(), '/') << value;
        EXPECT_EQ(folder.back(), '/') << value;
    }
    // No value at all: the same; "Path Temp" stays empty.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, kBridgeSettingsKey);
    getBridgeSettings().read();
    EXPECT_EQ(getBridgeSettings().pathLoad.c_str()[0], '/');
    EXPECT_STREQ(getBridgeSettings().pathTemp.c_str(), "");
}

// Ids start above 0 and differ from each other. 0 and an id past the last (b+1000) find nothing,
// and a taken id is never found again. After adding a and b, taking a and adding c, two objects
// remain.
TEST(BridgeHandles, OnlyLiveIdsFindTheirObject) {
    KbHandleTable<int> table;
    uintptr_t a = table.add(std::make_unique<int>(1));
    uintptr_t b = table.add(std::make_unique<int>(2));
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_EQ(*table.find(b), 2);
    EXPECT_EQ(table.find(0), nullptr);
    EXPECT_EQ(table.find(b + 1000), nullptr);
    EXPECT_EQ(*table.take(a), 1);
    EXPECT_EQ(table.find(a), nullptr) << "a destroyed id is not found again";
    EXPECT_EQ(table.take(a), nullptr);
    // c comes after b, so a freed id is never handed out again.
    uintptr_t c = table.add(std::make_unique<int>(3));
    EXPECT_NE(c, a) << "ids are not reused";
    EXPECT_EQ(table.size(), 2u);
}

// Returns a malloc copy, so the free entries may free it.
char *dup(const char *text) { return kbCopyText(text); }

// Each free entry accepts null at every level it is given, then frees real records and clears the
// caller's pointers.
TEST(BridgeRecords, FreeEntriesTakeNullAndClearThePointers) {
    Library lib;
    auto KBFreeCompDesc = lib.get<void(char **)>("KBFreeCompDesc");
    auto KBFreeMemoText = lib.get<void(char **)>("KBFreeMemoText");
    // Bound as taking the text itself, so this entry has no caller's pointer to clear.
    auto KBFreeTableDescription = lib.get<void(char *)>("KBFreeTableDescription");
    auto KBFreeTableList = lib.get<void(char ***, char ***, uint32_t)>("KBFreeTableList");
    auto KBFreeTableInfo = lib.get<void(KbTableInfo **)>("KBFreeTableInfo");
    auto KBFreeTableLinkPathInfo = lib.get<void(KbLinkPathInfo **)>("KBFreeTableLinkPathInfo");
    auto KBFreeFieldValues = lib.get<void(uint32_t, void ***, uint32_t **)>("KBFreeFieldValues");
    KBFreeCompDesc(nullptr);
    char *none = nullptr;
    KBFreeMemoText(&none);
    KBFreeTableDescription(nullptr);
    // Null array pointers with count 3: no entry is read.
    KBFreeTableList(nullptr, nullptr, 3);
    KBFreeTableInfo(nullptr);
    KbTableInfo *noInfo = nullptr;
    KBFreeTableInfo(&noInfo);
    KBFreeTableLinkPathInfo(nullptr);
    KBFreeFieldValues(0, nullptr, nullptr);

    char *text = dup("company");
    KBFreeCompDesc(&text);
    EXPECT_EQ(text, nullptr);

    // A list whose descriptions were not asked for: all null entries.
    char **names = static_cast<char **>(std::calloc(2, sizeof(char *)));
    char **descriptions = static_cast<char **>(std::calloc(2, sizeof(char *)));
    names[0] = dup("ttaad100");
    names[1] = dup("ttaad200");
    KBFreeTableList(&names, &descriptions, 2);
    EXPECT_EQ(names, nullptr);
    EXPECT_EQ(descriptions, nullptr);

    // Count 0 still frees the arrays.
    void **buffers = static_cast<void **>(std::calloc(1, sizeof(void *)));
    uint32_t *sizes = static_cast<uint32_t *>(std::calloc(1, sizeof(uint32_t)));
    KBFreeFieldValues(0, &buffers, &sizes);
    EXPECT_EQ(buffers, nullptr);
    EXPECT_EQ(sizes, nullptr);
}

// Field 1 has no label and one enum constant, and points back at field 0 as its first element.
// That pointer lies inside the fields array, so freeing the array covers it and no separate free
// is made.
TEST(BridgeRecords, TableInfoAndLinkPathsAreFreedWhole) {
    auto *info = static_cast<KbTableInfo *>(std::calloc(1, sizeof(KbTableInfo)));
    info->fieldCount = 2;
    info->fields = static_cast<KbFieldInfo *>(std::calloc(2, sizeof(KbFieldInfo)));
    info->fields[0].name = dup("ttaad100.comp[1]");
    info->fields[0].label = dup("Company");
    info->fields[1].name = dup("ttaad100.comp[2]");
    info->fields[1].firstElement = &info->fields[0];
    info->fields[1].enumCount = 1;
    info->fields[1].enums = static_cast<KbEnumConst *>(std::calloc(1, sizeof(KbEnumConst)));
    info->fields[1].enums[0].text = dup("Yes");
    freeTableInfo(&info);
    EXPECT_EQ(info, nullptr);

    // Each field array has one null slot, which the per-entry free passes over.
    auto *path = static_cast<KbLinkPathInfo *>(std::calloc(1, sizeof(KbLinkPathInfo)));
    path->count = 1;
    path->links = static_cast<KbLink *>(std::calloc(1, sizeof(KbLink)));
    path->links[0].fromTable = dup("a");
    path->links[0].toTable = dup("b");
    path->links[0].fieldCount = 2;
    path->links[0].fromFields = static_cast<char **>(std::calloc(2, sizeof(char *)));
    path->links[0].toFields = static_cast<char **>(std::calloc(2, sizeof(char *)));
    path->links[0].fromFields[0] = dup("x");
    path->links[0].toFields[1] = dup("y");
    freeLinkPathInfo(&path);
    EXPECT_EQ(path, nullptr);
}

} // namespace
