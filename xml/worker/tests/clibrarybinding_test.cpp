/*
 * Checks the lazy library bindings made by QK_DEFINE_BINDING. The first call to an entry loads the
 * library named by path() and binds every listed entry, or none of them. After that, calls forward
 * to the library or return the binding's fallback value. release, unload, a failed load that is
 * not tried again, the text given to the failure report and the three sibling bindings of the
 * worker are covered too.
 */
#include "bodyreaderbinding.h"
#include "clibrarybinding.h"
#include "layoutreaderbinding.h"
#include "rowstorebinding.h"
#include "testlib/bindtest.h"

#include "qktest.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Each X(name) here becomes a method of the binding, called as b.BTTwice(...) below.
#define BINDTEST_ENTRIES(X)                                                                                  \
    X(BTTwice)                                                                                               \
    X(BTNegate)

// -7 is what every entry returns while the binding is not bound; both helper libraries are bound
// with the same entry list.
QK_DEFINE_BINDING(FullBinding, "bindtest_full.dll", BINDTEST_ENTRIES, -7);
QK_DEFINE_BINDING(PartialBinding, "bindtest_partial.dll", BINDTEST_ENTRIES, -7);

// The trailing separator is needed because setPath puts the folder in front of the file name as it
// stands.
const std::string kHelpers = std::string(QK_TEST_HELPERS) + "/";

TEST(LibraryBinding, BindsEveryEntryAndForwards) {
    FullBinding b;
    EXPECT_STREQ(b.path(), "bindtest_full.dll");
    b.setPath(kHelpers.c_str());
    EXPECT_EQ(b.path(), kHelpers + "bindtest_full.dll");
    // Nothing is loaded before the first entry call.
    EXPECT_FALSE(b.tried());
    EXPECT_EQ(b.BTTwice(21), 42);
    EXPECT_TRUE(b.bound());
    EXPECT_EQ(b.BTNegate(5), -5);
    // After release the calls return -7 again rather than loading once more; unload in the next
    // test differs from this.
    b.release();
    EXPECT_FALSE(b.bound());
    EXPECT_EQ(b.BTTwice(21), -7);
}

TEST(LibraryBinding, UnloadedBindingLoadsAgainOnTheNextCall) {
    FullBinding b;
    b.setPath(kHelpers.c_str());
    EXPECT_EQ(b.BTTwice(2), 4);
    // unload clears tried, so the next call loads the library again.
    b.unload();
    EXPECT_FALSE(b.tried());
    EXPECT_EQ(b.BTNegate(3), -3);
    EXPECT_TRUE(b.bound());
}

TEST(LibraryBinding, NullFolderKeepsThePath) {
    FullBinding b;
    // A null or empty folder leaves the bare file name, as set by the definition.
    b.setPath(nullptr);
    EXPECT_STREQ(b.path(), "bindtest_full.dll");
    b.setPath("");
    EXPECT_STREQ(b.path(), "bindtest_full.dll");
}

// The partial library lacks BTNegate, so no entry is bound and even the present BTTwice returns
// the fallback.
TEST(LibraryBinding, LibraryLackingOneEntryIsNotUsedAtAll) {
    PartialBinding b;
    b.setPath(kHelpers.c_str());
    // BTTwice exists in the library, but the binding is all or nothing.
    EXPECT_EQ(b.BTTwice(21), -7);
    EXPECT_EQ(b.BTNegate(1), -7);
    EXPECT_TRUE(b.tried());
    EXPECT_FALSE(b.bound());
}

// What a failed load tells the failure report: the library, its folder and
// the loader's reason, or the entry it lacks.
TEST(LibraryBinding, AFailedLoadIsToldWithItsFolderAndReason) {
    // Static, so the lambda needs no capture and can be passed to setFailureReport.
    static std::vector<std::string> told;
    CLibraryBinding::setFailureReport([](const char *text) { told.emplace_back(text); });
    FullBinding missing;
    missing.setPath("/nonexistent/");
    EXPECT_EQ(missing.BTTwice(1), -7);
    PartialBinding partial;
    partial.setPath(kHelpers.c_str());
    EXPECT_EQ(partial.BTTwice(1), -7);
    FullBinding full;
    full.setPath(kHelpers.c_str());
    EXPECT_EQ(full.BTTwice(1), 2);
    // Reset, so later tests do not append to told.
    CLibraryBinding::setFailureReport(nullptr);
    // Exactly two reports: the successful load of full adds none.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].rfind("The library bindtest_full.dll could not be loaded from /nonexistent/: ", 0), 0u)
        << told[0];
    EXPECT_NE(told[0].find("No such file or directory"), std::string::npos) << told[0];
    EXPECT_EQ(told[1], "The library bindtest_partial.dll in " + kHelpers + " lacks the entry BTNegate");
}

class LibraryBindingRoot : public qk::test::RootFixture {};

// A failed attempt is remembered per binding object; only a new object tries again.
TEST_F(LibraryBindingRoot, FailedLoadIsNotRetried) {
    std::string folder = root() + "/libs/";
    std::filesystem::create_directories(folder);
    FullBinding b;
    b.setPath(folder.c_str());
    EXPECT_EQ(b.BTTwice(1), -7);
    // The library appears afterwards: this binding still does not load it.
    std::filesystem::copy_file(kHelpers + "bindtest_full.so", folder + "bindtest_full.so");
    EXPECT_EQ(b.BTTwice(1), -7);
    EXPECT_FALSE(b.bound());
    FullBinding fresh;
    fresh.setPath(folder.c_str());
    EXPECT_EQ(fresh.BTTwice(1), 2);
}

TEST(LibraryBinding, InstanceIsOnePerBinding) {
    // instance() returns the same object on every call.
    EXPECT_EQ(&LayoutReaderBinding::instance(), &LayoutReaderBinding::instance());
    // The entry counts and the order of kNames fix which name each slot binds: index 0 and index
    // 26 are checked.
    EXPECT_EQ(LayoutReaderBinding::kEntryCount, 27u);
    EXPECT_EQ(RowStoreBinding::kEntryCount, 22u);
    EXPECT_STREQ(RowStoreBinding::kNames[0], "XMGetErrorString");
    EXPECT_STREQ(LayoutReaderBinding::kNames[26], "LASearchRowLayout");
}

// Each unbound sibling returns its own failure code and leaves the out handle untouched (still 9).
TEST(LibraryBinding, UnboundResultsOfTheSiblings) {
    LayoutReaderBinding layout;
    RowStoreBinding rows;
    layout.setPath("/nonexistent/");
    rows.setPath("/nonexistent/");
    LAHANDLE lh = 9;
    EXPECT_EQ(layout.LAInitConverter(&lh), LA_INTERNAL_ERROR);
    XMHANDLE xh = 9;
    EXPECT_EQ(rows.XMInitDatabase(&xh, XM_TYPE_TEXT_TABLES, 0, 0), XM_NO_LINE_BUFFER);
    EXPECT_EQ(lh, 9u);
    EXPECT_EQ(xh, 9u);
    BodyReaderBinding body;
    body.setPath("/nonexistent/");
    BDHANDLE bh = 9;
    EXPECT_EQ(body.BDInitConverter(&bh, 'e'), BD_INTERNAL_ERROR);
    EXPECT_EQ(bh, 9u);
}

class RealBinding : public qk::test::RootFixture {};

// The real libraries of the output folder bind, and their entries work from initialisation to
// clean-up.
TEST_F(RealBinding, LayoutReaderFromTheOutputFolder) {
    LayoutReaderBinding layout;
    layout.setPath((qk::test::binDir() + "/").c_str());
    LAHANDLE h = 0;
    ASSERT_EQ(layout.LAInitConverter(&h), LA_SUCCESS);
    EXPECT_TRUE(layout.bound());
    EXPECT_NE(h, 0u);
    char text[128] = {};
    // A non-empty message for LA_SUCCESS shows the string entry is really forwarded.
    EXPECT_EQ(layout.LAGetErrorString(h, LA_SUCCESS, text, sizeof text), LA_SUCCESS);
    EXPECT_NE(text[0], '\0');
    EXPECT_EQ(layout.LACleanUpConverter(h), LA_SUCCESS);
}

TEST_F(RealBinding, RowStoreFromTheOutputFolder) {
    RowStoreBinding rows;
    rows.setPath((qk::test::binDir() + "/").c_str());
    XMHANDLE h = 0;
    ASSERT_EQ(rows.XMInitDatabase(&h, XM_TYPE_TEXT_TABLES, 0, 0), XM_SUCCESS);
    EXPECT_TRUE(rows.bound());
    int32_t open = -1;
    EXPECT_EQ(rows.XMIsDatabaseOpen(h, &open), XM_SUCCESS);
    EXPECT_EQ(open, 0);
    EXPECT_EQ(rows.XMCleanupDatabase(h), XM_SUCCESS);
}

TEST_F(RealBinding, BodyReaderFromTheOutputFolder) {
    BodyReaderBinding body;
    body.setPath((qk::test::binDir() + "/").c_str());
    BDHANDLE h = 0;
    ASSERT_EQ(body.BDInitConverter(&h, 'e'), BD_SUCCESS);
    EXPECT_TRUE(body.bound());
    EXPECT_EQ(body.BDCleanUpConverter(h), BD_SUCCESS);
}

} // namespace
