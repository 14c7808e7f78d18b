/*
 * Support for the XML driver tests. SetUp creates temp and log folders under the test root and
 * writes their paths and logging level 1 into the TLX settings before any test initialises the
 * driver. driver() loads the driver library into the test process once and keeps it for every
 * later test. engine runs qkengine as a child process on a script file, writing the root into the
 * script for $ROOT and writing $ROOT back into the output. The remaining helpers build logon
 * records, split text into lines, write reports and protected files, and inspect the temp and log
 * folders.
 */
#include "xdfixture.h"

#include "engrecords.h"
#include "protectedfile.h"

#include <filesystem>

namespace xdtest {

namespace fs = std::filesystem;

void DriverTest::SetUp() {
    RootFixture::SetUp();
    // The trailing slash lets tests write temp_ + name.
    temp_ = path("temp/");
    logs_ = path("logs/");
    fs::create_directories(temp_);
    fs::create_directories(logs_);
    wktest::setString(kTlx, "Temp Path", temp_);
    wktest::setString(kTlx, "Log Path", logs_);
    // Logging is switched on so driverLog() has a file to read.
    wktest::setDword(kTlx, "Logging Level", 1);
}

int DriverTest::engine(const std::string &script, std::string &out, const std::vector<std::string> &env) {
    std::string text = script;
    // 5 is the length of "$ROOT". Every occurrence is replaced, not just the first.
    for (size_t at; (at = text.find("$ROOT")) != std::string::npos;)
        text.replace(at, 5, root());
    int rc = qk::test::runProgram(qk::test::binDir() + "/qkengine",
                                  {"--driver", "qkxmlsource.dll", "--script", writeFile("script.json", text)},
                                  &out, env);
    // Writing $ROOT back makes the output independent of where the root lies, so it can be
    // compared with stored files.
    for (size_t at; (at = out.find(root())) != std::string::npos;)
        out.replace(at, root().size(), "$ROOT");
    return rc;
}

const qkeng::DriverEntries &driver() {
    // The static lambda runs once per process. The driver is never deleted, so the returned
    // entries stay valid for all tests. A load failure is recorded, but the object is still
    // returned.
    static qkeng::CEngineDriver *loaded = [] {
        auto *d = new qkeng::CEngineDriver;
        std::string error;
        if (!d->load(qk::test::binDir() + "/qkxmldriver.so", &error))
            ADD_FAILURE() << error;
        return d;
    }();
    return loaded->entries();
}

SQLLogonRecord logonRecord(const std::string &server, const std::string &user, const std::string &database) {
    // Arguments are placed in LogonTexts in a different order from this function's parameters; the
    // first text is left empty.
    qkeng::LogonTexts texts{"", server, database, user};
    SQLLogonRecord record;
    EXPECT_TRUE(qkeng::buildLogonRecord(texts, record));
    return record;
}

std::vector<std::string> lines(const std::string &out) {
    std::vector<std::string> result;
    // Only text ended by '\n' forms a line. For example, "a\nb" gives {"a"}, and "" gives {}.
    for (size_t at = 0, end; (end = out.find('\n', at)) != std::string::npos; at = end + 1)
        result.push_back(out.substr(at, end - at));
    return result;
}

std::string DriverTest::writeReport(const std::string &name, const laytest::XmlElem &report) {
    return writeFile(name, laytest::toXml(report));
}

std::string DriverTest::protect(const std::string &xml, const std::string &target) {
    // Reads the key table and builds the key from the target path string, so the same content
    // written to another path needs another key.
    unsigned char table[kProtectedKeySize], key[kProtectedKeySize];
    readProtectedKeyTable(table);
    buildProtectedKey(table, target.c_str(), key);
    EXPECT_TRUE(writeProtectedFile(xml.c_str(), target.c_str(), key));
    return target;
}

std::vector<std::string> DriverTest::tempEntries() const {
    std::vector<std::string> names;
    // Directory order is unspecified; callers check counts, names or emptiness, not order.
    for (const auto &e : fs::directory_iterator(temp_))
        names.push_back(e.path().filename().string());
    return names;
}

std::string DriverTest::driverLog() const {
    // Returns the first file whose name starts with "DBAccess_"; with several such files, which
    // one is found depends on directory order.
    for (const auto &e : fs::directory_iterator(logs_))
        if (e.path().filename().string().starts_with("DBAccess_"))
            return readFile(e.path().string());
    return "";
}

} // namespace xdtest
