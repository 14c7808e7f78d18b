// The server stand-in through its object library, as a client creates it.
#include "enterprise/entobjects.h"
#include "entserver.h"
#include "entwire.h"
#include "qkwin/registry.h"

#include "qktest.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using namespace ent;
using qk::com::ComPtr;

// A BSTR for the length of one call.
class Text {
  public:
    // Meant to live for one call: a temporary Text is freed at the end of the full expression that
    // holds the call.
    Text(const char16_t *s) : b_(SysAllocString(s)) {}
    // Each byte is widened to one UTF-16 unit as it is, so only ASCII text round-trips; UTF-8
    // input is not decoded.
    Text(const std::string &s) : b_(SysAllocStringLen(nullptr, static_cast<UINT>(s.size()))) {
        for (size_t i = 0; i < s.size(); ++i)
            b_[i] = static_cast<char16_t>(static_cast<unsigned char>(s[i]));
    }
    ~Text() { SysFreeString(b_); }
    operator BSTR() const { return b_; }

  private:
    BSTR b_;
};

// Takes ownership: the BSTR is freed after copying, and null gives an empty string.
std::u16string take(BSTR b) {
    std::u16string s = b ? std::u16string(b, SysStringLen(b)) : std::u16string();
    SysFreeString(b);
    return s;
}

class EntServer : public qk::test::RootFixture {
  protected:
    // The accounts file defines an administrator, a group it belongs to, a plain user and a server
    // group. The query counts below rely on these two users and this one server group. Port 0 lets
    // the server choose its port, which readPort then reports.
    void start(const std::vector<std::string> &extra = {}) {
        std::string accounts = writeFile("accounts.txt", "# test accounts\n"
                                                         "user admin s3cret words\n"
                                                         "group Administrators\n"
                                                         "member admin Administrators\n"
                                                         "user viewer view\n"
                                                         "servergroup Night\n");
        std::vector<std::string> args = {"--root", root(), "--port", "0", "--accounts", accounts};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(server_.start("qkentserv", args));
        port_ = server_.readPort();
        ASSERT_GT(port_, 0);
        // COM is initialised only after the server is up, and initialised_ lets TearDown match
        // CoUninitialize to it even when an assertion ends start early.
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        initialised_ = true;
    }
    void TearDown() override {
        if (initialised_)
            CoUninitialize();
        server_.stop();
        RootFixture::TearDown();
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // Creates the session manager in-process from the registered class and logs on to this test's
    // server by its address.
    HRESULT logon(const char16_t *user, const char16_t *password, ComPtr<IEntSession> &session) {
        ComPtr<IEntSessionMgr> manager;
        HRESULT hr = CoCreateInstance(CLSID_SessionMgr, nullptr, CLSCTX_INPROC_SERVER, IID_IEntSessionMgr,
                                      reinterpret_cast<void **>(manager.put()));
        if (FAILED(hr))
            return hr;
        return manager->Logon(Text(user), Text(password), Text(address()), Text(u"guardNative"),
                              session.put());
    }
    ComPtr<IEntObjectStore> objectStore(const ComPtr<IEntSession> &session) {
        ComPtr<IUnknown> service;
        // The service comes back as IUnknown and is narrowed to the object store; an empty first
        // argument is accepted.
        EXPECT_EQ(session->GetService(Text(u""), Text(u"ObjectStore"), service.put()), S_OK);
        ComPtr<IEntObjectStore> store;
        EXPECT_EQ(service.queryInterface(IID_IEntObjectStore, store), S_OK);
        return store;
    }
    // The number of objects a query gives, -1 when it fails.
    int count(const ComPtr<IEntObjectStore> &store, const char16_t *query) {
        // Fetches one object at a time until Next returns anything but S_OK, so both S_FALSE at
        // the end and a failure end the count.
        ComPtr<IEntObjects> objects;
        if (FAILED(store->Query(Text(query), objects.put())))
            return -1;
        int n = 0;
        for (;;) {
            ComPtr<IEntObject> object;
            LONG fetched = 0;
            if (objects->Next(1, object.put(), &fetched) != S_OK)
                return n;
            ++n;
        }
    }

    qk::test::Child server_;
    int port_ = -1;
    bool initialised_ = false;
};

// The class must map to the library in the build's bin folder. The state database and its WAL and
// shared-memory files must be readable by their owner only.
TEST_F(EntServer, RegistersItsClassAndKeepsItsStatePrivate) {
    start();
    HKEY k = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT,
                            "CLSID\\{1C4A87A3-60F0-4711-B311-99667B074D3F}\\InprocServer32", 0, KEY_READ, &k),
              ERROR_SUCCESS);
    char value[512] = {};
    DWORD size = sizeof value;
    ASSERT_EQ(RegQueryValueExA(k, "", nullptr, nullptr, reinterpret_cast<BYTE *>(value), &size),
              ERROR_SUCCESS);
    RegCloseKey(k);
    EXPECT_EQ(std::string(value), qk::test::binDir() + "/qkentobjects.so");
    for (const char *file : {"enterprise/state.db", "enterprise/state.db-wal", "enterprise/state.db-shm"}) {
        struct stat st;
        ASSERT_EQ(::stat(path(file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    // No password of the accounts file is kept in clear, in the state or its log.
    for (const char *file : {"enterprise/state.db", "enterprise/state.db-wal"})
        EXPECT_EQ(readFile(path(file)).find("s3cret"), std::string::npos) << file;
}

// Root starts the server on a state handed to a user: it becomes that user before it makes
// anything, so that its folder is that user's and a report can be stored there.
TEST_F(EntServer, RootOnAUsersStateMakesItsFolderAsThatUser) {
    // Needs root to chown the state folder to another uid, so that the server's change of user can
    // be seen.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    const std::string state = path("state");
    ASSERT_EQ(::mkdir(state.c_str(), 0700), 0);
    // 61234 is used only as an id that differs from root's, so file ownership shows which user
    // created each file.
    ASSERT_EQ(::chown(state.c_str(), 61234, 61234), 0);
    // 0711 lets the other user pass through the test root to its state folder without listing the
    // root.
    ASSERT_EQ(::chmod(root().c_str(), 0711), 0);
    ASSERT_TRUE(server_.start("qkentserv", {"--root", state, "--port", "0"}));
    ASSERT_GT(server_.readPort(), 0);
    // Each of these, including the folders the server makes, must belong to that user and not to
    // root.
    for (const char *file : {"enterprise", "enterprise/state.db", "enterprise/frs"}) {
        struct stat st {};
        ASSERT_EQ(::stat((state + "/" + file).c_str(), &st), 0) << file;
        EXPECT_EQ(st.st_uid, 61234u) << file;
    }
}

// Only three query forms are answered, matched exactly: by PI_ID, top folders ordered by name, and
// system objects of one kind ordered by name. A fresh state has no object 1, no folders, two users
// and one server group. Lowercase text, an extra OR, an id that is too large, a missing id, an
// embedded quote, a missing ORDER BY and any other statement all make Query fail, which count
// reports as -1.
TEST_F(EntServer, AnswersOnlyTheThreeQueryShapes) {
    start();
    ComPtr<IEntSession> session;
    ASSERT_EQ(logon(u"admin", u"s3cret words", session), S_OK);
    ComPtr<IEntObjectStore> store = objectStore(session);
    const struct {
        const char16_t *query;
        int objects;
    } cases[] = {
        {u"SELECT * FROM QI_OBJECTS WHERE PI_ID = 1", 0},
        {u"SELECT * FROM QI_OBJECTS WHERE PI_OBTYPE = 1 AND PI_PARENTID = 0 ORDER BY PI_NAME", 0},
        {u"SELECT * FROM QI_SYSTEM WHERE PI_PROGID = 'QuorvelEnterprise.User' ORDER BY PI_NAME", 2},
        {u"SELECT * FROM QI_SYSTEM WHERE PI_PROGID = 'QuorvelEnterprise.ServerGroup' ORDER BY PI_NAME", 1},
        {u"SELECT * FROM QI_OBJECTS WHERE PI_ID = 1 OR 1 = 1", -1},
        {u"select * from qi_objects where pi_id = 1", -1},
        {u"SELECT * FROM QI_OBJECTS WHERE PI_ID = 99999999999", -1},
        {u"SELECT * FROM QI_OBJECTS WHERE PI_ID = ", -1},
        {u"SELECT * FROM QI_SYSTEM WHERE PI_PROGID = 'x'' OR ''1''=''1' ORDER BY PI_NAME", -1},
        {u"SELECT * FROM QI_OBJECTS WHERE PI_OBTYPE = 1 AND PI_PARENTID = 0", -1},
        {u"SELECT name FROM objects", -1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(count(store, c.query), c.objects)
            << std::string(c.query, c.query + std::char_traits<char16_t>::length(c.query));
}

TEST_F(EntServer, LogonsAndTokens) {
    start();
    ComPtr<IEntSession> session, other;
    // A wrong password leaves the output session null.
    EXPECT_EQ(logon(u"admin", u"wrong", other), E_ACCESSDENIED);
    EXPECT_FALSE(other);
    EXPECT_EQ(logon(u"ADMIN", u"s3cret words", session), S_OK); // names compare without case
    ComPtr<IEntLogonTokenMgr> tokens;
    ASSERT_EQ(session->get_LogonTokenMgr(tokens.put()), S_OK);
    BSTR token = nullptr;
    // A second argument of 0 is refused, and 1 gives a token.
    EXPECT_EQ(tokens->CreateLogonToken(Text(u""), 0, 1, &token), E_INVALIDARG);
    ASSERT_EQ(tokens->CreateLogonToken(Text(u""), 1, 1, &token), S_OK);
    std::u16string text = take(token);
    EXPECT_EQ(text.rfind(u"127.0.0.1:", 0), 0u); // the token names its server

    ComPtr<IEntSessionMgr> manager;
    ASSERT_EQ(CoCreateInstance(CLSID_SessionMgr, nullptr, CLSCTX_ALL, IID_IEntSessionMgr,
                               reinterpret_cast<void **>(manager.put())),
              S_OK);
    // Narrowed unit by unit, which assumes the token is ASCII, so it passes intact through Text's
    // byte widening.
    std::string narrow(text.begin(), text.end());
    ASSERT_EQ(manager->LogonWithToken(Text(narrow), other.put()), S_OK);
    ComPtr<IEntUserInfo> info;
    ASSERT_EQ(other->get_UserInfo(info.put()), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(info->get_UserName(&name), S_OK);
    EXPECT_EQ(take(name), u"admin");
    // A token of one logon is spent.
    ComPtr<IEntSession> again;
    EXPECT_EQ(manager->LogonWithToken(Text(narrow), again.put()), E_ACCESSDENIED);
    // A token whose last character is changed to 0 is refused as well.
    EXPECT_EQ(manager->LogonWithToken(Text(narrow.substr(0, narrow.size() - 1) + "0"), again.put()),
              E_ACCESSDENIED);
}

TEST_F(EntServer, CommitWritesAllOrNothingAndUsersNeedAnAdministrator) {
    start();
    ComPtr<IEntSession> session;
    ASSERT_EQ(logon(u"admin", u"s3cret words", session), S_OK);
    ComPtr<IEntObjectStore> store = objectStore(session);
    ComPtr<IEntPluginMgr> plugins;
    ASSERT_EQ(session->get_PluginMgr(plugins.put()), S_OK);
    ComPtr<IEntKinds> kinds;
    ASSERT_EQ(plugins->get_Kinds(Text(u"desktop"), kinds.put()), S_OK);
    // Kinds are looked up here by an I2 index; item 1 of the desktop kinds serves as the kind for
    // the top-level folders added below.
    VARIANT one;
    VariantInit(&one);
    one.vt = VT_I2;
    one.iVal = 1;
    ComPtr<IEntKind> folderKind;
    ASSERT_EQ(kinds->get_Item(one, folderKind.put()), S_OK);

    const char16_t *topFolders =
        u"SELECT * FROM QI_OBJECTS WHERE PI_OBTYPE = 1 AND PI_PARENTID = 0 ORDER BY PI_NAME";
    ComPtr<IEntObjects> objects;
    ASSERT_EQ(store->Query(Text(topFolders), objects.put()), S_OK);
    ComPtr<IEntObject> good, bad;
    ASSERT_EQ(objects->Add(folderKind.get(), good.put()), S_OK);
    ASSERT_EQ(objects->Add(folderKind.get(), bad.put()), S_OK);
    EXPECT_EQ(good->put_Title(Text(u"Good")), S_OK);
    EXPECT_EQ(bad->put_Title(Text(u"Bad")), S_OK);
    VARIANT parent;
    VariantInit(&parent);
    parent.vt = VT_I4;
    parent.lVal = 424242; // no such folder
    EXPECT_EQ(bad->put_Property(Text(u"PI_PARENTID"), parent), S_OK);
    // One object with a missing parent fails the whole commit, and the count of 0 shows that the
    // good folder was not written either.
    EXPECT_TRUE(FAILED(store->Commit(objects.get())));
    EXPECT_EQ(count(store, topFolders), 0);
    parent.lVal = 0;
    EXPECT_EQ(bad->put_Property(Text(u"PI_PARENTID"), parent), S_OK);
    // With the parent set back to 0, both objects commit together.
    EXPECT_EQ(store->Commit(objects.get()), S_OK);
    EXPECT_EQ(count(store, topFolders), 2);
    LONG id = 0;
    EXPECT_EQ(good->get_ID(&id), S_OK);
    // New ids are at least 100.
    EXPECT_GE(id, 100);

    // A user that is no administrator makes no user.
    ComPtr<IEntSession> viewer;
    // viewer is not a member of Administrators, so its commit of a new user is refused even though
    // Query and Add succeed.
    ASSERT_EQ(logon(u"viewer", u"view", viewer), S_OK);
    ComPtr<IEntObjectStore> viewerStore = objectStore(viewer);
    ComPtr<IEntPluginMgr> viewerPlugins;
    ASSERT_EQ(viewer->get_PluginMgr(viewerPlugins.put()), S_OK);
    VARIANT progId;
    VariantInit(&progId);
    progId.vt = VT_BSTR;
    progId.bstrVal = SysAllocString(u"QuorvelEnterprise.User");
    ComPtr<IEntKind> userKind;
    ASSERT_EQ(viewerPlugins->get_Kind(progId, userKind.put()), S_OK);
    VariantClear(&progId);
    ComPtr<IEntObjects> users;
    ASSERT_EQ(
        viewerStore->Query(
            Text(u"SELECT * FROM QI_SYSTEM WHERE PI_PROGID = 'QuorvelEnterprise.User' ORDER BY PI_NAME"),
            users.put()),
        S_OK);
    ComPtr<IEntObject> user;
    ASSERT_EQ(users->Add(userKind.get(), user.put()), S_OK);
    EXPECT_EQ(user->put_Title(Text(u"mallory")), S_OK);
    EXPECT_EQ(viewerStore->Commit(users.get()), E_ACCESSDENIED);
}

// The --fail option's IFACE.OP[:N]: read whole, or refused.
TEST(EntServerFaults, SpecsAreReadWholeOrRefused) {
    // Refused: no operation, an unknown interface, an empty or non-numeric operation, trailing
    // characters, an operation above 65535, a negative operation, an empty count and a count of 0.
    for (const char *bad :
         {"objectstore", "nosuch.7", "objectstore.", "objectstore.:2", "objectstore.x", "objectstore.7x",
          "objectstore.65536", "objectstore.7:", "objectstore.7:0", "objectstore.7:2x", "objectstore.-1"}) {
        entserv::CFaults faults;
        EXPECT_FALSE(faults.add(bad)) << bad;
    }
    const uint16_t store = entwire::ifaceByName("objectstore");
    ASSERT_NE(store, 0u);
    entserv::CFaults faults;
    // Interface names match without case. ":3" makes only the third call of objectstore operation
    // 7 fail, counting from 1, so the first, second and fourth calls pass.
    ASSERT_TRUE(faults.add("ObjectStore.7:3"));
    // Without a count, the first call of operation 65535 fails, and other operations are
    // unaffected.
    ASSERT_TRUE(faults.add("objectstore.65535"));
    std::vector<bool> calls;
    for (int i = 0; i < 4; ++i)
        calls.push_back(faults.fails(store, 7));
    EXPECT_EQ(calls, (std::vector<bool>{false, false, true, false}));
    EXPECT_TRUE(faults.fails(store, 65535));
    EXPECT_FALSE(faults.fails(store, 8));
}

TEST_F(EntServer, InjectedFailureHitsTheNthCallOnly) {
    // Each count below makes one Query call on the object store, and that is the call
    // objectstore.7 counts, so only the second count fails.
    start({"--fail", "objectstore.7:2"});
    ComPtr<IEntSession> session;
    ASSERT_EQ(logon(u"admin", u"s3cret words", session), S_OK);
    ComPtr<IEntObjectStore> store = objectStore(session);
    const char16_t *query = u"SELECT * FROM QI_OBJECTS WHERE PI_ID = 1";
    EXPECT_EQ(count(store, query), 0);
    EXPECT_EQ(count(store, query), -1);
    EXPECT_EQ(count(store, query), 0);
}

} // namespace
