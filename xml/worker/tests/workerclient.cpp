/*
 * Builds worker pipe messages, decodes replies and runs qkjobrunner as a child on two anonymous
 * pipes. message frames a request as a two-byte code, a version byte and a field count, then each
 * field as a two-byte length and its bytes; Field decides what that length is.
 * WorkerProcess::start spawns the child, send writes one framed message through CPipeChannel, and
 * reply reads one back and splits it into Reply fields. closeInput gives the child end of input,
 * after which wait collects its exit code.
 */
#include "workerclient.h"

#include "qkwin/file.h"
#include "qkwin/handle.h"
#include "qkwin/process.h"

#include <cstring>

extern char **environ;

namespace wktest {

Field::Field(const char *text) {
    if (text != nullptr) {
        null = false;
        // The terminating NUL is copied too, so "ab" becomes three bytes.
        bytes.assign(text, text + std::strlen(text) + 1);
    }
}

Field Field::raw(Bytes bytes) {
    Field f(nullptr);
    // An empty raw field counts as null, so message writes length 0 for it just as for a null
    // field.
    f.null = bytes.empty();
    f.bytes = std::move(bytes);
    return f;
}

Bytes message(uint16_t code, const std::vector<Field> &fields, uint8_t version) {
    // The code goes low byte first; the field count has one byte, so it wraps past 255 fields.
    Bytes m = {static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8), version,
               static_cast<unsigned char>(fields.size())};
    for (const Field &f : fields) {
        // Each length is two bytes, low first: 300 bytes are written as 0x2C, 0x01 and then the
        // bytes.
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
    // Drops one trailing NUL if there is one, so "ab\0" reads as "ab"; an absent or null field
    // reads as "<null>".
    return std::string(b.begin(), b.end() - (b.empty() || b.back() != 0 ? 0 : 1));
}

int32_t Reply::int32(size_t i) const {
    // -99 marks a field that is absent, null or not exactly four bytes.
    if (i >= fields.size() || !fields[i] || fields[i]->size() != 4)
        return -99;
    const Bytes &b = *fields[i];
    // Little-endian; b[3] is widened to unsigned before the shift, so FE FF FF FF gives -2 without
    // signed overflow.
    return static_cast<int32_t>(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
}

uint16_t Reply::uint16(size_t i) const {
    // 0xFFFF marks a field that is absent, null or not exactly two bytes.
    if (i >= fields.size() || !fields[i] || fields[i]->size() != 2)
        return 0xFFFF;
    return static_cast<uint16_t>((*fields[i])[0] | (*fields[i])[1] << 8);
}

// WorkerProcess

WorkerProcess::~WorkerProcess() {
    // Input is closed first so a child waiting for another request sees end of input; after ten
    // seconds it is terminated with code 9.
    closeInput();
    if (process_ != nullptr) {
        if (wait(std::chrono::seconds(10)) < 0)
            TerminateProcess(process_, 9);
        CloseHandle(process_);
    }
    if (out_ != nullptr)
        CloseHandle(out_);
}

bool WorkerProcess::start(const std::vector<std::string> &env, const std::string &path, HANDLE errorOut) {
    HANDLE childIn = nullptr, childOut = nullptr;
    // in_ is our write end of the child's standard input and out_ our read end of its standard
    // output.
    if (!CreatePipe(&childIn, &in_, nullptr, 0) || !CreatePipe(&out_, &childOut, nullptr, 0))
        return false;
    std::string block;
    // The block holds our environment, then the extra entries, each NUL-terminated, and ends with
    // one more NUL.
    for (char **e = environ; *e != nullptr; ++e)
        block.append(*e).push_back('\0');
    for (const std::string &e : env)
        block.append(e).push_back('\0');
    block.push_back('\0');
    std::string program = path.empty() ? std::string(QK_BIN_DIR) + "/qkjobrunner" : path;
    // Quoted so a path with spaces stays one argument.
    std::string command = "\"" + program + "\"";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    startup.hStdError = errorOut;
    PROCESS_INFORMATION info{};
    bool ok = CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, TRUE, 0, block.data(),
                             nullptr, &startup, &info);
    // Our copies of the child's ends are closed whether or not creation succeeded.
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
    // On a failed read the Reply keeps ok false and has no fields.
    if (!CPipeChannel::readMessage(out_, &buffer, &length))
        return r;
    const unsigned char *cursor = buffer;
    size_t left = length;
    r.ok = CPipeChannel::getHeader(&cursor, &left, &r.header);
    // Stops at the first field that fails to parse, leaving ok false with the fields read so far.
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
    // Reset to null so a second call, e.g. from the destructor, closes nothing.
    in_ = nullptr;
}

int WorkerProcess::wait(std::chrono::milliseconds limit) {
    // -1 both when no process was started and when it is still running after the limit.
    if (process_ == nullptr ||
        WaitForSingleObject(process_, static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
        return -1;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
}

} // namespace wktest
