#include "workerfixture.h"

#include "scramblers.h"

#include "qkwin/file.h"
#include "qkwin/handle.h"
#include "qkwin/process.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char **environ;

namespace wktest {

namespace fs = std::filesystem;

Field::Field(const char *text) {
    if (text != nullptr) {
        null = false;
        bytes.assign(text, text + std::strlen(text) + 1);
    }
}

Field Field::raw(Bytes bytes) {
    Field f(nullptr);
    f.null = bytes.empty();
    f.bytes = std::move(bytes);
    return f;
}

Bytes message(uint16_t code, const std::vector<Field> &fields, uint8_t version) {
    Bytes m = {static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8), version,
               static_cast<unsigned char>(fields.size())};
    for (const Field &f : fields) {
        size_t n = f.null ? 0 : f.bytes.size();
        m.push_back(static_cast<unsigned char>(n));
        m.push_back(static_cast<unsigned char>(n >> 8));
        m.insert(m.end(), f.bytes.begin(), f.bytes.begin() + static_cast<long>(n));
    }
    return m;
}

std::string Reply::text(size_t i) const {
    if (i >= fields.size() || !fields[i])
        return "<null>";
    const Bytes &b = *fields[i];
    return std::string(b.begin(), b.end() - (b.empty() || b.back() != 0 ? 0 : 1));
}

int32_t Reply::int32(size_t i) const {
    if (i >= fields.size() || !fields[i] || fields[i]->size() != 4)
        return -99;
    const Bytes &b = *fields[i];
    return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
}

uint16_t Reply::uint16(size_t i) const {
    if (i >= fields.size() || !fields[i] || fields[i]->size() != 2)
        return 0xFFFF;
    return static_cast<uint16_t>((*fields[i])[0] | (*fields[i])[1] << 8);
}

// WorkerProcess

WorkerProcess::~WorkerProcess() {
    closeInput();
    if (process_ != nullptr) {
        if (wait(std::chrono::seconds(10)) < 0)
            TerminateProcess(process_, 9);
        CloseHandle(process_);
    }
    if (out_ != nullptr)
        CloseHandle(out_);
}

bool WorkerProcess::start(const std::vector<std::string> &env, const std::vector<std::string> &args) {
    HANDLE childIn = nullptr, childOut = nullptr;
    if (!CreatePipe(&childIn, &in_, nullptr, 0) || !CreatePipe(&out_, &childOut, nullptr, 0))
        return false;
    std::string block;
    for (char **e = environ; *e != nullptr; ++e)
        block.append(*e).push_back('\0');
    for (const std::string &e : env)
        block.append(e).push_back('\0');
    block.push_back('\0');
    std::string program = qk::test::binDir() + "/qkjobrunner";
    std::string command = "\"" + program + "\"";
    for (const std::string &a : args)
        command += " \"" + a + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = nullptr;
    PROCESS_INFORMATION info{};
    bool ok = CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, block.data(),
                             nullptr, &startup, &info);
    CloseHandle(childIn);
    CloseHandle(childOut);
    if (!ok)
        return false;
    process_ = info.hProcess;
    CloseHandle(info.hThread);
    pid_ = info.dwProcessId;
    return true;
}

bool WorkerProcess::send(const Bytes &m) { return CPipeChannel::writeMessage(in_, m.data(), m.size()); }

Reply WorkerProcess::reply() {
    Reply r;
    unsigned char *buffer = nullptr;
    size_t length = 0;
    if (!CPipeChannel::readMessage(out_, &buffer, &length))
        return r;
    const unsigned char *cursor = buffer;
    size_t left = length;
    r.ok = CPipeChannel::getHeader(&cursor, &left, &r.header);
    for (unsigned i = 0; r.ok && i < r.header.fieldCount; ++i) {
        const unsigned char *data = nullptr;
        uint16_t n = 0;
        r.ok = CPipeChannel::getField(&cursor, &left, &data, &n);
        if (r.ok)
            r.fields.push_back(data == nullptr ? std::nullopt : std::optional<Bytes>(Bytes(data, data + n)));
    }
    CPipeChannel::freeMessage(buffer);
    return r;
}

void WorkerProcess::closeInput() {
    if (in_ != nullptr)
        CloseHandle(in_);
    in_ = nullptr;
}

int WorkerProcess::wait(std::chrono::milliseconds limit) {
    if (process_ == nullptr ||
        WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
}

Reply runRequest(const Bytes &request, int *exit, const std::vector<std::string> &env) {
    WorkerProcess worker;
    EXPECT_TRUE(worker.start(env));
    EXPECT_TRUE(worker.send(request));
    Reply r = worker.reply();
    worker.closeInput();
    int code = worker.wait();
    if (exit != nullptr)
        *exit = code;
    return r;
}

void setPassword(const char *name, const std::string &password) {
    unsigned char *scrambled = nullptr;
    size_t length = 0;
    ASSERT_TRUE(scramblePassword(reinterpret_cast<const unsigned char *>(password.c_str()),
                                 password.size() + 1, &scrambled, &length));
    setBinary(kAdmin, name, scrambled, static_cast<DWORD>(length));
    std::free(scrambled);
}

std::string storedPassword(const char *name) {
    HKEY key = nullptr;
    unsigned char value[1024];
    DWORD size = sizeof value, type = 0;
    bool found = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAdmin.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS &&
                 RegQueryValueExA(key, name, nullptr, &type, value, &size) == ERROR_SUCCESS;
    if (key != nullptr)
        RegCloseKey(key);
    if (!found)
        return "<missing>";
    unsigned char *clear = nullptr;
    size_t length = 0;
    if (!unscramblePassword(value, size, &clear, &length))
        return "<corrupt>";
    std::string text(reinterpret_cast<char *>(clear));
    std::free(clear);
    return text;
}

// WorkerTest

using estest::es;

void WorkerTest::SetUp() {
    EsTest::SetUp();
    temp_ = path("work/");
    locks_ = path("locks/");
    logs_ = path("logs/");
    for (const std::string &d : {temp_, locks_, logs_})
        fs::create_directories(d);
    setString(kTlx, "Load Path", qk::test::binDir() + "/");
    setString(kTlx, "Temp Path", temp_);
    setString(kTlx, "Lock Path", locks_);
    setString(kTlx, "Log Path", logs_);
    setDword(kTlx, "Logging Level", 1);
}

void WorkerTest::TearDown() {
    admin_ = 0; // logged off with the fixture's other sessions
    EsTest::TearDown();
}

void WorkerTest::startWorkerServer(const std::vector<std::string> &args, bool folders) {
    startServer(args);
    setString(kAdmin, "ZPS Name", server());
    setString(kAdmin, "Admin User", estest::kAdmin);
    setString(kAdmin, "Viewer User", "viewer");
    setPassword("Admin Password", estest::kAdminPassword);
    setPassword("Viewer Password", kViewerPassword);
    setPassword("Default Password", kDefaultPassword);
    setString(kAdmin, "TLX User Group", "TLX Users");
    setString(kAdmin, "TLX Viewer Group", "Viewers");
    setString(kAdmin, "Base Group", "Administrators");
    setString(kAdmin, "Admin Group", "Administrators");
    setString(kAdmin, "URL Template", "http://%s/viewer/view.csp");
    setString(kAdmin, "URL Web Server", "web1");
    setDword(kAdmin, "Poll Interval", 100);
    setDword(kAdmin, "Lock Poll Interval", 50);
    setString(kFolders, "Root Folder1", "Kelm");
    const char *standard[][2] = {{"Kelm TLX Report Folder", "Reports"},
                                 {"Template Report Folder", "Templates"},
                                 {"Combined Report Folder", "Combined"}};
    for (auto &s : standard) {
        setString(kFolders, s[0], s[1]);
        setDword(kFolders, (std::string(s[0]) + " ID").c_str(), 0);
    }
    if (!folders)
        return;
    int32_t root = -1;
    ASSERT_EQ(es().ESAddFolder(admin(), "Kelm", 0, &root), ES_SUCCESS);
    for (auto &s : standard) {
        int32_t id = -1;
        ASSERT_EQ(es().ESAddFolder(admin(), s[1], root, &id), ES_SUCCESS);
    }
}

uint32_t WorkerTest::admin() {
    if (admin_ == 0)
        admin_ = logon();
    return admin_;
}

std::string WorkerTest::workerLog(DWORD pid) const {
    fs::path newest;
    fs::file_time_type time{};
    std::string prefix = pid == 0 ? "Worker_" : "Worker_" + std::to_string(pid) + "_";
    for (const auto &e : fs::directory_iterator(logs_))
        if (e.path().filename().string().rfind(prefix, 0) == 0 &&
            (newest.empty() || e.last_write_time() >= time)) {
            newest = e.path();
            time = e.last_write_time();
        }
    return newest.empty() ? "" : readFile(newest.string());
}

std::vector<std::string> WorkerTest::filesLike(const std::string &folder, const std::string &part) const {
    std::vector<std::string> found;
    if (!fs::exists(folder))
        return found;
    for (const auto &e : fs::recursive_directory_iterator(folder))
        if (e.path().filename().string().find(part) != std::string::npos)
            found.push_back(e.path().string());
    return found;
}

std::string WorkerTest::sampleReport(const std::string &id, const std::string &date) {
    std::string xml = readFile(QK_SAMPLE_REPORT);
    auto replace = [&](const std::string &from, const std::string &to) {
        size_t at = xml.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos)
            xml.replace(at, from.size(), to);
    };
    replace("id=\"R100\"", "id=\"" + id + "\"");
    replace("date=\"2024-03-01 10:00:00 UTC\"", "date=\"" + date + "\"");
    static int count = 0;
    return writeFile("xml/report" + std::to_string(++count) + ".xml", xml);
}

int32_t WorkerTest::addTemplate(const std::string &title) {
    int32_t root = -1, folder = -1, id = -1;
    EXPECT_EQ(es().ESFindFolderByTitle(admin(), "Kelm", 0, &root), ES_SUCCESS);
    EXPECT_EQ(es().ESFindFolderByTitle(admin(), "Templates", root, &folder), ES_SUCCESS);
    EXPECT_EQ(es().ESAddReport(admin(), title.c_str(), QK_SAMPLE_TEMPLATE, "a template", folder, 0, &id),
              ES_SUCCESS);
    return id;
}

} // namespace wktest
