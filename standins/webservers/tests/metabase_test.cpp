// The admin base stand-in through its class: inheritance, the size protocol
// of reads, busy paths and handles, saves and the dump of the golden files.
#include "metabasestore.h"
#include "webserverstest.h"

#include "qkwin/library.h"
#include "qkwin/metabase.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace {

// Each test gets a fresh root with the metabase class registered, and a store file holding two
// keys and a busy count of 2 on /lm/w3svc/1/root. It then obtains an IMSAdminBaseW through COM.
class Metabase : public qk::test::RootFixture {
  protected:
    void SetUp() override {
        qk::test::RootFixture::SetUp();
        webtest::registerMetabase();
        qk::makeDirs(qk::stateRoot() + "/iis");
        // The file exists before the object is created, and load adds /LM and /LM/W3SVC/1 as
        // ancestors of the keys written here.
        std::ofstream(mbstand::Store::file()) << R"({
 "keys": [
  {"path": "/LM/W3SVC", "records": [
    {"id": 6014, "attributes": 1, "userType": 2, "type": "multisz", "value": [".asp,asp.dll,1"]},
    {"id": 2168, "attributes": 0, "userType": 1, "type": "multisz", "value": []}]},
  {"path": "/LM/W3SVC/1/ROOT", "records": [
    {"id": 6000, "attributes": 1, "userType": 2, "type": "dword", "value": 5}]}
 ],
 "busy": {"/lm/w3svc/1/root": 2}
})";
        ASSERT_EQ(CoInitialize(nullptr), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_MSAdminBase, nullptr, CLSCTX_ALL, IID_IMSAdminBase,
                                   reinterpret_cast<void **>(&base_)),
                  S_OK);
    }
    // The object is released before CoUninitialize; a test that releases it itself sets base_ to
    // null so this step is skipped.
    void TearDown() override {
        if (base_)
            base_->Release();
        CoUninitialize();
        qk::test::RootFixture::TearDown();
    }
    // Reads the file as the object left it, without taking the lock; a file that fails to parse
    // marks the test failed.
    static mbstand::Store store() {
        mbstand::Store s;
        EXPECT_TRUE(s.load());
        return s;
    }
    // Opens relative to the master root handle, with 1000 as the timeout argument.
    HRESULT open(const char16_t *path, DWORD access, METADATA_HANDLE &h) {
        return base_->OpenKey(METADATA_MASTER_ROOT_HANDLE, path, access, 1000, &h);
    }
    IMSAdminBaseW *base_ = nullptr;
};

TEST_F(Metabase, BusyCountThenWriteHandlesKeepPathsBusy) {
    METADATA_HANDLE h = 0, other = 0;
    const DWORD rw = METADATA_PERMISSION_READ | METADATA_PERMISSION_WRITE;
    // The first two opens use up the busy count of 2, whatever the case of the path, and the third
    // succeeds.
    EXPECT_EQ(open(u"/LM/W3svc/1/ROOT", rw, h), HRESULT_FROM_WIN32(148));
    EXPECT_EQ(open(u"/LM/W3svc/1/ROOT", rw, h), HRESULT_FROM_WIN32(148));
    ASSERT_EQ(open(u"/LM/W3svc/1/ROOT", rw, h), S_OK);
    // The path, its ancestors and descendants stay busy while it is open for writing.
    EXPECT_EQ(open(u"/LM/W3SVC", METADATA_PERMISSION_READ, other), HRESULT_FROM_WIN32(148));
    // Key x does not exist, and the answer differs from the busy one, as it also does for
    // /LM/W3SVC/2, which is outside the open path's line.
    EXPECT_EQ(open(u"/LM/W3SVC/1/ROOT/x", METADATA_PERMISSION_READ, other), HRESULT_FROM_WIN32(3));
    EXPECT_EQ(open(u"/LM/W3SVC/2", METADATA_PERMISSION_READ, other), HRESULT_FROM_WIN32(3));
    // SaveData is refused with the busy answer while the write handle stays open.
    EXPECT_EQ(base_->SaveData(), HRESULT_FROM_WIN32(148));
    // Handles live in the file, so a separate Store sees this one.
    EXPECT_EQ(store().handles.size(), 1u);
    EXPECT_EQ(base_->CloseKey(h), S_OK);
    // A second close of the same handle gets an error of its own.
    EXPECT_EQ(base_->CloseKey(h), HRESULT_FROM_WIN32(6));
    EXPECT_EQ(base_->SaveData(), S_OK);
    // The successful SaveData raises the file's save count from 0 to 1.
    EXPECT_EQ(store().saves, 1);
    // Read handles share; releasing the object closes what it left open.
    ASSERT_EQ(open(u"/LM/W3SVC", METADATA_PERMISSION_READ, h), S_OK);
    ASSERT_EQ(open(u"/LM/W3SVC/1/ROOT", METADATA_PERMISSION_READ, other), S_OK);
    EXPECT_EQ(store().handles.size(), 2u);
    // Dropping the last reference closes both read handles still open, which leaves the file with
    // none.
    base_->Release();
    base_ = nullptr;
    EXPECT_EQ(store().handles.size(), 0u);
}

TEST_F(Metabase, ReadsInheritAndAnswerTheSizeProtocol) {
    METADATA_HANDLE h = 0;
    mbstand::Store s = store();
    // The busy counts are cleared directly in the file so that the first open succeeds.
    s.busy.clear();
    ASSERT_TRUE(s.save());
    ASSERT_EQ(open(u"/LM/W3SVC/1/ROOT", METADATA_PERMISSION_READ | METADATA_PERMISSION_WRITE, h), S_OK);
    // AddKey creates the intermediate key Quorvel too, so adding "quorvel" again, differing only
    // in case, is refused.
    ASSERT_EQ(base_->AddKey(h, u"Quorvel/Sub"), S_OK);
    EXPECT_EQ(base_->AddKey(h, u"quorvel"), HRESULT_FROM_WIN32(183));

    METADATA_RECORD r{};
    r.dwMDIdentifier = MD_SCRIPT_MAPS;
    r.dwMDAttributes = METADATA_INHERIT;
    r.dwMDUserType = IIS_MD_UT_FILE;
    r.dwMDDataType = MULTISZ_METADATA;
    DWORD required = 0;
    // Without a buffer, the call reports the size needed through required: 14 units of text, its
    // zero and the list's closing zero, which gives 16 units or 32 bytes.
    EXPECT_EQ(base_->GetData(h, u"Quorvel/Sub", &r, &required), HRESULT_FROM_WIN32(122));
    std::u16string want = u".asp,asp.dll,1";
    want += u'\0';
    want += u'\0';
    EXPECT_EQ(required, want.size() * 2);
    std::vector<unsigned char> buffer(required);
    r.pbMDData = buffer.data();
    r.dwMDDataLen = required;
    // The script map comes from /LM/W3SVC, an ancestor of ROOT, so the answer adds
    // METADATA_ISINHERITED to the attributes.
    ASSERT_EQ(base_->GetData(h, u"Quorvel/Sub", &r, &required), S_OK);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t *>(buffer.data()), want.size()), want);
    EXPECT_EQ(r.dwMDAttributes, DWORD(METADATA_INHERIT | METADATA_ISINHERITED));
    // Not without asking for inherited data, nor a record that is not inheritable.
    r.dwMDAttributes = 0;
    EXPECT_EQ(base_->GetData(h, u"Quorvel", &r, &required), MD_ERROR_DATA_NOT_FOUND);
    r.dwMDIdentifier = MD_WEB_SVC_EXT_RESTRICTION_LIST;
    r.dwMDAttributes = METADATA_INHERIT;
    r.dwMDUserType = ALL_METADATA;
    EXPECT_EQ(base_->GetData(h, u"", &r, &required), MD_ERROR_DATA_NOT_FOUND);
    // A record of the key itself, the type filter, writes.
    DWORD flags = 0;
    METADATA_RECORD d{MD_AUTHORIZATION,
                      METADATA_INHERIT,
                      IIS_MD_UT_FILE,
                      DWORD_METADATA,
                      4,
                      reinterpret_cast<unsigned char *>(&flags),
                      0};
    // Read from ROOT itself, the record keeps its own attributes without METADATA_ISINHERITED.
    EXPECT_EQ(base_->GetData(h, u"", &d, &required), S_OK);
    EXPECT_EQ(flags, 5u);
    EXPECT_EQ(d.dwMDAttributes, DWORD(METADATA_INHERIT));
    d.dwMDDataType = STRING_METADATA;
    // Asking for the string type does not match the stored dword record.
    EXPECT_EQ(base_->GetData(h, u"", &d, &required), MD_ERROR_DATA_NOT_FOUND);
    flags = 4;
    METADATA_RECORD w{MD_AUTHORIZATION,
                      METADATA_INHERIT,
                      IIS_MD_UT_FILE,
                      DWORD_METADATA,
                      4,
                      reinterpret_cast<unsigned char *>(&flags),
                      0};
    // A leading slash in the relative path still lands under ROOT, and a key that does not exist
    // cannot take a record.
    ASSERT_EQ(base_->SetData(h, u"/Quorvel", &w), S_OK);
    EXPECT_EQ(base_->SetData(h, u"/Missing", &w), HRESULT_FROM_WIN32(3));
    // DeleteKey also ignores case; Sub is removed while Quorvel and its record remain.
    ASSERT_EQ(base_->DeleteKey(h, u"quorvel/sub"), S_OK);
    EXPECT_EQ(base_->CloseKey(h), S_OK);
    METADATA_HANDLE rh = 0;
    ASSERT_EQ(open(u"/LM/W3SVC", METADATA_PERMISSION_READ, rh), S_OK);
    // A handle opened only for reading refuses SetData.
    EXPECT_EQ(base_->SetData(rh, u"", &w), HRESULT_FROM_WIN32(5));
    // The dump shows the added ancestors /LM and /LM/W3SVC/1, Quorvel in its first spelling with
    // its value of 4, and no Sub.
    EXPECT_EQ(store().dump(), "[/LM]\n"
                              "[/LM/W3SVC]\n"
                              "2168 none server multisz\n"
                              "6014 inherit file multisz \".asp,asp.dll,1\"\n"
                              "[/LM/W3SVC/1]\n"
                              "[/LM/W3SVC/1/ROOT]\n"
                              "6000 inherit file dword 5\n"
                              "[/LM/W3SVC/1/ROOT/Quorvel]\n"
                              "6000 inherit file dword 4\n");
}

class NotesCfgLibrary : public qk::test::RootFixture {};

TEST_F(NotesCfgLibrary, EntriesAreRecordedAndAnswerTheScriptedCode) {
    // Both libraries come from the build folder; only the partial one lacks
    // RestartDominoWebServer.
    HMODULE full = LoadLibraryA((qk::test::binDir() + "/notescfg.so").c_str());
    HMODULE partial = LoadLibraryA((qk::test::binDir() + "/notescfg_partial.so").c_str());
    ASSERT_NE(full, nullptr);
    ASSERT_NE(partial, nullptr);
    for (const char *entry :
         {"ConfigNotes", "UnConfigNotes", "CreateVirtualDir", "RemoveVirtualDir", "RestartDominoWebServer"})
        EXPECT_NE(GetProcAddress(full, entry), nullptr) << entry;
    EXPECT_EQ(GetProcAddress(partial, "RestartDominoWebServer"), nullptr);
    EXPECT_NE(GetProcAddress(partial, "UnConfigNotes"), nullptr);
    // The result file scripts UnConfigNotes' return value; ConfigNotes has no such file and
    // returns 0. The log records both calls in order.
    writeFile("notescfg/result-UnConfigNotes", "1722\n");
    auto unconfig = reinterpret_cast<long (*)()>(GetProcAddress(full, "UnConfigNotes"));
    auto config = reinterpret_cast<long (*)()>(GetProcAddress(full, "ConfigNotes"));
    EXPECT_EQ(unconfig(), 1722);
    EXPECT_EQ(config(), 0);
    EXPECT_EQ(readFile(path("notescfg/calls.log")), "UnConfigNotes\nConfigNotes\n");
}

} // namespace
