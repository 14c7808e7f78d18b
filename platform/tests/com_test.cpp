/*
 * Tests the COM layer: per-thread initialisation counts, class creation through an InprocServer32
 * registry entry, GUID text, BSTR allocation, variant dates and type changes, and the vtable slots
 * of the ent interfaces. registerClass writes the registry entry that CoCreateInstance reads, so
 * the creation tests call it before creating anything. Those tests run inside ComTest, whose SetUp
 * has already initialised COM on the thread. The class library qkcomtestlib.so serves
 * CLSID_ComProbe, and the probe's LiveObjects count shows whether references taken and dropped
 * along the way have balanced.
 */
#include "qkwin/com.h"
#include "qkwin/library.h"
#include "qkwin/registry.h"

#include "enterprise/entobjects.h"
#include "testlib/comprobe.h"

#include "qktest.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Directory of the test libraries, fixed at build time by the QK_TESTLIB_DIR macro.
const std::string kDir = QK_TESTLIB_DIR;

// Points CLSID\{clsid}\InprocServer32 at the library through the key's default value, which is
// where CoCreateInstance looks. A failed ASSERT here returns only from this helper, so the calling
// test goes on.
void registerClass(REFCLSID clsid, const std::string &library) {
    std::string key = "CLSID\\" + qk::com::guidText(clsid) + "\\InprocServer32";
    HKEY k = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
        ERROR_SUCCESS);
    // The byte count includes the terminating NUL, so the stored REG_SZ ends in one.
    ASSERT_EQ(RegSetValueExA(k, "", 0, REG_SZ, reinterpret_cast<const BYTE *>(library.c_str()),
                             static_cast<DWORD>(library.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(k);
}

// Initialises COM on the test's thread for the test's length.
class ComTest : public qk::test::RootFixture {
  protected:
    // The root comes first so COM starts inside the test's own state, and TearDown undoes the two
    // steps in the opposite order.
    void SetUp() override {
        RootFixture::SetUp();
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
    }
    void TearDown() override {
        CoUninitialize();
        RootFixture::TearDown();
    }
};

// No fixture here, because the test drives CoInitialize and CoUninitialize itself.
TEST(ComInit, CountsPerThreadAndFailsOnRequest) {
    // A non-null reserved argument is refused and adds nothing to the count.
    EXPECT_EQ(CoInitialize(reinterpret_cast<LPVOID>(1)), E_INVALIDARG);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    // A second call on the same thread gives S_FALSE but still counts, which is why two
    // CoUninitialize calls follow.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    // A new thread starts from a count of zero, so its first call gives S_OK despite the outer
    // thread's two.
    std::thread other([] {
        EXPECT_EQ(CoInitialize(nullptr), S_OK);
        CoUninitialize();
    });
    other.join();
    CoUninitialize();
    CoUninitialize();
    CoUninitialize(); // one too many does nothing
    ::setenv("QK_COM_INIT_FAIL", "1", 1);
    EXPECT_TRUE(FAILED(CoInitialize(nullptr)));
    ::unsetenv("QK_COM_INIT_FAIL");
    EXPECT_EQ(CoInitialize(nullptr), S_OK); // the failed call left no count behind
    CoUninitialize();
}

TEST_F(ComTest, CreatesARegisteredClassAndCountsItsReferences) {
    registerClass(CLSID_ComProbe, kDir + "/qkcomtestlib.so");
    IComProbe *probe = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IComProbe,
                               reinterpret_cast<void **>(&probe)),
              S_OK);
    LONG value = 0, live = 0;
    // Twice(21) gives 42, which shows the call went through the created object's vtable.
    EXPECT_EQ(probe->Twice(21, &value), S_OK);
    EXPECT_EQ(value, 42);
    {
        qk::com::ComPtr<IDispatch> dispatch;
        // Each query goes through a temporary ComPtr made from the raw pointer, and the Release
        // returning 0 below shows that these temporaries leave the count as they found it.
        EXPECT_EQ(qk::com::ComPtr<IComProbe>(probe).queryInterface(IID_IDispatch, dispatch), S_OK);
        qk::com::ComPtr<IClassFactory> none;
        EXPECT_EQ(qk::com::ComPtr<IComProbe>(probe).queryInterface(IID_IClassFactory, none), E_NOINTERFACE);
        // A failed query leaves its output ComPtr empty.
        EXPECT_FALSE(none);
    }
    EXPECT_EQ(probe->LiveObjects(&live), S_OK);
    EXPECT_EQ(live, 1);
    // Zero means the creation's reference was the last one left, so the object is gone after this.
    EXPECT_EQ(probe->Release(), 0u);

    // The pointer starts non-null so the check below can see a failed creation clear it.
    void *other = reinterpret_cast<void *>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_INPROC_SERVER, IID_IClassFactory, &other),
              E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
}

// Each step changes one thing in the registration or the arguments, so each error code is tied to
// one cause.
TEST_F(ComTest, RefusesWhatCannotBeCreated) {
    void *p = nullptr;
    // Not registered.
    EXPECT_EQ(CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
    // Registered, but the library is missing or is no class library.
    registerClass(CLSID_ComProbe, root() + "/missing.so");
    // The registration exists but names a file under the root that was never made.
    EXPECT_EQ(CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_DLLNOTFOUND);
    registerClass(CLSID_ComProbe, kDir + "/qktestlib.so");
    // qktestlib.so loads but is no class library, so the error differs from the missing file
    // above.
    EXPECT_EQ(CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_ERRORINDLL);
    // A library that does not serve the class.
    registerClass(ent::CLSID_SessionMgr, kDir + "/qkcomtestlib.so");
    // A real class library that does not serve the class it is registered for.
    EXPECT_EQ(CoCreateInstance(ent::CLSID_SessionMgr, nullptr, CLSCTX_ALL, IID_IUnknown, &p),
              CLASS_E_CLASSNOTAVAILABLE);
    // No in-process context, an outer object, no output.
    registerClass(CLSID_ComProbe, kDir + "/qkcomtestlib.so");
    // Only an in-process server is registered, so asking for a local server alone finds no class.
    EXPECT_EQ(CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p),
              REGDB_E_CLASSNOTREG);
    // Any non-null outer object counts as aggregation, which the probe refuses.
    EXPECT_EQ(
        CoCreateInstance(CLSID_ComProbe, reinterpret_cast<IUnknown *>(&p), CLSCTX_ALL, IID_IUnknown, &p),
        CLASS_E_NOAGGREGATION);
    // With no place to write the interface, the call fails before creating anything.
    EXPECT_EQ(CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
    // p started null and none of the failed calls wrote a value into it.
    EXPECT_EQ(p, nullptr);
}

// No fixture, so COM was never initialised on this thread; the output still has to be cleared.
TEST(ComCreate, NeedsAnInitialisedThread) {
    void *p = reinterpret_cast<void *>(1);
    EXPECT_EQ(CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_ALL, IID_IUnknown, &p), CO_E_NOTINITIALIZED);
    EXPECT_EQ(p, nullptr);
}

TEST(Guid, TextAndParse) {
    // Parsing runs at compile time and accepts lower case inside braces.
    constexpr GUID g = qk::com::guid("{1c4a87a3-60f0-4711-b311-99667b074d3f}");
    EXPECT_EQ(g, ent::CLSID_SessionMgr);
    // The text form is always braced and upper case.
    EXPECT_EQ(qk::com::guidText(g), "{1C4A87A3-60F0-4711-B311-99667B074D3F}");
    OLECHAR wide[39];
    // 38 characters plus the terminating NUL need 39; a buffer of 38 gives 0.
    EXPECT_EQ(StringFromGUID2(g, wide, 39), 39);
    EXPECT_EQ(StringFromGUID2(g, wide, 38), 0);
    CLSID back{};
    EXPECT_EQ(CLSIDFromString(wide, &back), S_OK);
    EXPECT_EQ(back, g);
    GUID parsed{};
    // In order: empty, no closing brace, wrong grouping, a non-hex digit, and a wrong separator.
    for (const char *bad :
         {"", "{1C4A87A3-60F0-4711-B311-99667B074D3F", "1C4A87A3-60F0-4711-B31199667B074D3F0",
          "1C4A87A3-60F0-4711-B311-99667B074D3G", "{1C4A87A3+60F0-4711-B311-99667B074D3F}"})
        EXPECT_FALSE(qk::com::parseGuid(bad, &parsed)) << bad;
    // The braces are optional when both are absent.
    EXPECT_TRUE(qk::com::parseGuid("1C4A87A3-60F0-4711-B311-99667B074D3F", &parsed));
}

TEST(Bstr, LengthPrefixAndFreeingAcrossCopiesOfTheLayer) {
    // Three characters with a NUL in the middle, which the length prefix keeps.
    BSTR b = SysAllocStringLen(u"a\0b", 3);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(SysStringLen(b), 3u);
    // Three UTF-16 units at two bytes each give 6.
    EXPECT_EQ(SysStringByteLen(b), 6u);
    EXPECT_EQ(b[1], 0);
    // A terminator still follows the counted length.
    EXPECT_EQ(b[3], 0);
    SysFreeString(b);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
    SysFreeString(nullptr);
    // A null source gives a zero-filled string; zeros[2] is its terminator.
    BSTR zeros = SysAllocStringLen(nullptr, 2);
    EXPECT_EQ(zeros[0] | zeros[1] | zeros[2], 0);
    SysFreeString(zeros);
    EXPECT_EQ(SysAllocStringLen(u"", 0x40000000u), nullptr); // beyond the largest BSTR

    HMODULE lib = LoadLibraryA((kDir + "/qkcomtestlib.so").c_str());
    ASSERT_NE(lib, nullptr);
    auto alloc = reinterpret_cast<BSTR (*)()>(GetProcAddress(lib, "qkComTestAllocBstr"));
    ASSERT_NE(alloc, nullptr);
    // This BSTR is allocated inside the class library and then measured and freed here, so both
    // sides must share one layout and one allocator.
    BSTR foreign = alloc();
    EXPECT_EQ(std::u16string(foreign, SysStringLen(foreign)), u"made in the class library");
    SysFreeString(foreign);
}

// Converts a calendar time to a DATE and reports a failed conversion as a test failure.
DATE dateOf(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0) {
    SYSTEMTIME st{};
    st.wYear = y;
    st.wMonth = mo;
    st.wDay = d;
    st.wHour = h;
    st.wMinute = mi;
    st.wSecond = s;
    // The start value is far from every tested date, so a call that claims success without writing
    // cannot pass.
    DATE value = -1e9;
    EXPECT_TRUE(SystemTimeToVariantTime(&st, &value));
    return value;
}

TEST(Date, DaysSince1899WithTheTimeAsFraction) {
    EXPECT_EQ(dateOf(1899, 12, 30), 0.0);
    // Day 0 is 1899-12-30, so 1900-01-01 is 2.0 and 2000-01-01 is 36526.0.
    EXPECT_EQ(dateOf(1900, 1, 1), 2.0);
    EXPECT_EQ(dateOf(2000, 1, 1), 36526.0);
    // 18:00 is three quarters of a day.
    EXPECT_EQ(dateOf(1899, 12, 30, 18), 0.75);
    EXPECT_EQ(dateOf(1899, 12, 29, 6), -1.25); // before day 0 the time still counts forward
    SYSTEMTIME st{};
    // The reverse conversion reads -1.25 as day -1 plus a quarter day, which is 29 December at
    // 06:00.
    ASSERT_TRUE(VariantTimeToSystemTime(-1.25, &st));
    EXPECT_EQ(st.wDay, 29);
    EXPECT_EQ(st.wHour, 6);
    ASSERT_TRUE(VariantTimeToSystemTime(dateOf(2024, 2, 29, 23, 59, 59), &st));
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 29);
    EXPECT_EQ(st.wSecond, 59);
    EXPECT_EQ(st.wDayOfWeek, 4); // a Thursday
    st = {};
    // 2023 is no leap year, so 29 February is refused.
    st.wYear = 2023;
    st.wMonth = 2;
    st.wDay = 29;
    DATE d = 0;
    EXPECT_FALSE(SystemTimeToVariantTime(&st, &d));
    // 3e6 days is over 8,000 years after 1899, which the conversion refuses; NaN is refused as
    // well.
    EXPECT_FALSE(VariantTimeToSystemTime(3e6, &st));
    EXPECT_FALSE(VariantTimeToSystemTime(std::nan(""), &st));
}

// Built from the stored length, so embedded NULs stay in the result.
std::u16string bstrText(const VARIANT &v) { return std::u16string(v.bstrVal, SysStringLen(v.bstrVal)); }

TEST(Variant, ChangesTypeAmongTheServedKinds) {
    VARIANT src, dst;
    VariantInit(&src);
    VariantInit(&dst);
    // value is put into the union member that matches from; flags are passed to VariantChangeType.
    struct Case {
        VARTYPE from;
        LONG value;
        USHORT flags;
        const char16_t *text;
    } toText[] = {
        {VT_I4, -42, 0, u"-42"}, {VT_I2, 7, 0, u"7"},
        {VT_BOOL, -1, 0, u"-1"}, {VT_BOOL, 0, VARIANT_ALPHABOOL, u"False"},
        {VT_EMPTY, 0, 0, u""},
    };
    for (const Case &c : toText) {
        src.vt = c.from;
        // Zeroing the four-byte member first leaves no bytes from the previous case behind the
        // two-byte iVal or boolVal.
        src.lVal = 0;
        if (c.from == VT_I2)
            src.iVal = static_cast<SHORT>(c.value);
        else if (c.from == VT_BOOL)
            src.boolVal = static_cast<VARIANT_BOOL>(c.value);
        else
            src.lVal = c.value;
        // VARIANT_TRUE (-1) becomes "-1" as a number, while VARIANT_ALPHABOOL spells a boolean as
        // a word.
        ASSERT_EQ(VariantChangeType(&dst, &src, c.flags, VT_BSTR), S_OK) << c.from;
        EXPECT_EQ(bstrText(dst), c.text);
    }
    src.vt = VT_DATE;
    src.date = dateOf(2024, 2, 29, 13, 5, 9);
    ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_BSTR), S_OK);
    // Dates become text as year-month-day and a 24-hour time.
    EXPECT_EQ(bstrText(dst), u"2024-02-29 13:05:09");
    // And back from text, in place.
    ASSERT_EQ(VariantChangeType(&dst, &dst, 0, VT_DATE), S_OK);
    EXPECT_EQ(dst.vt, VT_DATE);
    EXPECT_EQ(dst.date, src.date);

    src.vt = VT_BSTR;
    src.bstrVal = SysAllocString(u" 123 ");
    // Spaces around the number are accepted.
    ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_I2), S_OK);
    EXPECT_EQ(dst.iVal, 123);
    VariantClear(&src);
    src.vt = VT_BSTR;
    src.bstrVal = SysAllocString(u"12x");
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I4), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(dst.vt, VT_I2); // the target is left as it was on failure
    VariantClear(&src);
    src.vt = VT_I4;
    src.lVal = 70000;
    // 70000 is above 32767, the largest VT_I2.
    EXPECT_EQ(VariantChangeType(&dst, &src, 0, VT_I2), DISP_E_OVERFLOW);
    ASSERT_EQ(VariantChangeType(&dst, &src, 0, VT_BOOL), S_OK);
    // Any non-zero number becomes VARIANT_TRUE.
    EXPECT_EQ(dst.boolVal, VARIANT_TRUE);
    VariantClear(&dst);
}

TEST_F(ComTest, VariantsHoldReferencesToTheirObjects) {
    registerClass(CLSID_ComProbe, kDir + "/qkcomtestlib.so");
    IComProbe *probe = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ComProbe, nullptr, CLSCTX_ALL, IID_IComProbe,
                               reinterpret_cast<void **>(&probe)),
              S_OK);
    VARIANT a, b;
    VariantInit(&a);
    VariantInit(&b);
    a.vt = VT_DISPATCH;
    a.pdispVal = probe; // a takes the creation's reference
    // The copy takes a reference of its own, so a and b can each be cleared on their own.
    ASSERT_EQ(VariantCopy(&b, &a), S_OK);
    // Changing type in place keeps the object and its reference.
    ASSERT_EQ(VariantChangeType(&b, &b, 0, VT_UNKNOWN), S_OK);
    EXPECT_EQ(b.vt, VT_UNKNOWN);
    VariantClear(&a);
    LONG live = 0;
    probe->LiveObjects(&live);
    EXPECT_EQ(live, 1); // b still holds it
    // Clearing b drops the last reference.
    VariantClear(&b);
    // 99 is no variant type, so clearing refuses it.
    a.vt = 99;
    EXPECT_EQ(VariantClear(&a), DISP_E_BADVARTYPE);
}

// The slot of a virtual member function (Itanium ABI: the member pointer
// holds one plus the slot's byte offset).
template <class F> size_t slotOf(F f) {
    // Under the Itanium ABI a member pointer is two words: the function word and a this
    // adjustment.
    static_assert(sizeof(F) == 2 * sizeof(void *));
    uintptr_t raw = 0;
    // Only the first word is read; for a virtual function it holds 1 plus the vtable byte offset.
    std::memcpy(&raw, &f, sizeof raw);
    // On a 64-bit target, slot 7 is stored as 1 + 56 = 57, and (57 - 1) / 8 = 7.
    return (raw - 1) / sizeof(void *);
}

// The expected numbers are each method's place in its interface's vtable, so the declaration order
// in the interfaces must not change.
TEST(EntObjects, OperationNumbersAreSlots) {
    using namespace ent;
    // Slot 7 is the first after the three IUnknown and four IDispatch methods.
    EXPECT_EQ(slotOf(&IEntSessionMgr::Logon), 7u);
    EXPECT_EQ(slotOf(&IEntSessionMgr::LogonWithToken), 8u);
    EXPECT_EQ(slotOf(&IEntSession::get_LogonTokenMgr), 10u);
    EXPECT_EQ(slotOf(&IEntSession::GetService), 17u);
    EXPECT_EQ(slotOf(&IEntSession::get_Security), 23u);
    EXPECT_EQ(slotOf(&IEntPluginMgr::get_Kinds), 9u);
    EXPECT_EQ(slotOf(&IEntKinds::get_Item), 12u);
    EXPECT_EQ(slotOf(&IEntObjectStore::Schedule), 9u);
    EXPECT_EQ(slotOf(&IEntObjectStore::get_RepositoryName), 15u);
    EXPECT_EQ(slotOf(&IEntObjects::Add), 14u);
    EXPECT_EQ(slotOf(&IEntObject::get_Files), 22u);
    EXPECT_EQ(slotOf(&IEntObject::get_SecurityInfo), 26u);
    EXPECT_EQ(slotOf(&IEntReport::get_PrinterOptions), 20u);
    EXPECT_EQ(slotOf(&IEntFiles::Add), 14u);
    EXPECT_EQ(slotOf(&IEntFile::Overwrite), 10u);
    EXPECT_EQ(slotOf(&IEntReportLogons::get__NewEnum), 13u);
    EXPECT_EQ(slotOf(&IEntReportLogon::put_Password), 14u);
    EXPECT_EQ(slotOf(&IEntSchedulingInfo::put_ServerGroupChoice), 29u);
    EXPECT_EQ(slotOf(&IEntSchedulingInfo::get_Status), 44u);
    EXPECT_EQ(slotOf(&IEntSchedulingInfo::put_OwnerID), 47u);
    EXPECT_EQ(slotOf(&IEntPrinterOptions::put_LastPage), 16u);
    EXPECT_EQ(slotOf(&IEntPrincipals::get_Item), 14u);
    EXPECT_EQ(slotOf(&IEntPrincipal::get_Rights), 11u);
    EXPECT_EQ(slotOf(&IEntRights::Add), 14u);
    EXPECT_EQ(slotOf(&IEntRight::put_Granted), 8u);
    EXPECT_EQ(slotOf(&IEntUserInfo::ChangePassword), 16u);
    EXPECT_EQ(slotOf(&IEntUser::get_Groups), 19u);
    EXPECT_EQ(slotOf(&IEntUserGroup::get_ID), 10u);
    EXPECT_EQ(slotOf(&IEntIdCollection::Add), 14u);
    EXPECT_EQ(slotOf(&IEntServerGroup::get_ID), 10u);
    EXPECT_EQ(slotOf(&IEntFileRepository::PutUnique), 17u);
    EXPECT_EQ(slotOf(&IEntFileRepository::Commit), 20u);
    EXPECT_EQ(slotOf(&IEntRepositoryFile::CopyTo), 13u);
    // IUnknown's three slots, then Next, Skip, Reset and Clone, put Clone at 6.
    EXPECT_EQ(slotOf(&IEnumVARIANT::Clone), 6u);
}

} // namespace
