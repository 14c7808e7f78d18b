#include "cjobportal.h"

#include "cregistrykey.h"
#include "cstrbuf.h"
#include "fileutil.h"
#include "textutil.h"

#include "qkwin/error.h"
#include "qkwin/handle.h"
#include "qkwin/process.h"

#include <chrono>
#include <string>

namespace {

struct WorkerSettings {
    std::string program;
    DWORD timeout = kDefaultWorkerTimeout;
};

// The worker program's path and the reply timeout, read at every start.
void readSettings(WorkerSettings &settings) {
    CStrBuf folder;
    getLoadPathFolder(folder); // "" when unknown: the program is looked for by its name
    CRegistryKey key(HKEY_LOCAL_MACHINE, kXmlLineKey);
    CStrBuf mode;
    bool qe = key.readString("Mode", mode) && strCompareNoCase(mode.getText(), "QE") == 0;
    DWORD timeout = 0;
    if (key.readDword("Worker Timeout", &timeout) && timeout != 0)
        settings.timeout = timeout;
    key.close();
    settings.program = folder.getText();
    settings.program += qe ? "qkpubrunner.exe" : "qkjobrunner.exe";
}

void closeIfValid(HANDLE &h) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
}

} // namespace

CJobPortal &CJobPortal::instance() {
    static CJobPortal *portal = new CJobPortal;
    return *portal;
}

PortalStatus CJobPortal::startWorker(WorkerConnection &c) {
    c = WorkerConnection{};
    WorkerSettings settings;
    readSettings(settings);
    // Quoted, so that a folder with blanks stays one program path.
    std::string command = "\"" + settings.program + "\"";

    HANDLE childIn = INVALID_HANDLE_VALUE, childOut = INVALID_HANDLE_VALUE;
    HANDLE ourIn = INVALID_HANDLE_VALUE, ourOut = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION info{};
    bool started;
    DWORD error;
    {
        // The pipe ends of one start never meet another start's child.
        std::lock_guard<std::mutex> hold(startLock_);
        started = CreatePipe(&childIn, &ourIn, nullptr, 0) && CreatePipe(&ourOut, &childOut, nullptr, 0);
        if (started) {
            STARTUPINFOA startup{};
            startup.cb = sizeof startup;
            startup.dwFlags = STARTF_USESTDHANDLES;
            startup.hStdInput = childIn;
            startup.hStdOutput = childOut;
            startup.hStdError = GetStdHandle(STD_ERROR_HANDLE); // none: the worker's goes nowhere
            started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                                     &startup, &info);
        }
        error = GetLastError();
        closeIfValid(childIn);
        closeIfValid(childOut);
    }
    if (!started) {
        closeIfValid(ourIn);
        closeIfValid(ourOut);
        SetLastError(error); // for KGGetErrorString
        return KG_SYSTEM_ERROR;
    }
    CloseHandle(info.hThread);
    // Recorded while the portal holds it, so that the process that loaded the portal may end it (the
    // request service does when a stop ends the request that waits for it).
    qk::recordProcess(static_cast<pid_t>(info.dwProcessId));
    c.pid = info.dwProcessId;
    c.process = info.hProcess;
    c.read = ourOut;
    c.write = ourIn;
    c.timeout = settings.timeout;
    return KG_SUCCESS;
}

PortalStatus CJobPortal::closeWorker(WorkerConnection &c) {
    DWORD error = GetLastError();
    closeIfValid(c.read);
    closeIfValid(c.write);
    if (c.pid != 0)
        qk::forgetProcess(static_cast<pid_t>(c.pid));
    c.pid = 0;
    if (c.process != nullptr)
        CloseHandle(c.process);
    c.process = nullptr;
    SetLastError(error);
    return KG_SUCCESS;
}

PortalStatus CJobPortal::buildRequest(uint16_t code, std::initializer_list<RequestField> fields,
                                      RequestMessage &request) {
    request.code = code;
    unsigned char *cursor = request.data;
    size_t left = sizeof request.data;
    bool ok = putHeader(&cursor, &left,
                        PipeHeader{code, PIPE_PROTOCOL_VERSION, static_cast<uint8_t>(fields.size())});
    for (const RequestField &f : fields)
        ok = ok && (f.isFlag ? putField(&cursor, &left, &f.flagValue, 1) : putText(&cursor, &left, f.text));
    request.length = ok ? sizeof request.data - left : 0;
    return ok ? KG_SUCCESS : KG_NO_MEMORY;
}

PortalStatus CJobPortal::exchange(WorkerConnection &c, const RequestMessage &request, ReplyMessage &message,
                                  PortalReply &reply) {
    if (!writeMessage(c.write, request.data, request.length))
        return KG_WRITE_FAILED;
    qk::clock::Deadline deadline{std::chrono::milliseconds(c.timeout)};
    if (!readMessage(c.read, &message.data, &message.length, kPipeMaxMessage, &deadline)) {
        // Given up: the worker must not run on unseen once its record is gone. It ends as a stop ends
        // a worker, asked first so that it removes its files.
        qk::endProcess(c.process, kWorkerEndMs, 1);
        return KG_READ_FAILED;
    }
    return parseReply(request.code, message.data, message.length, reply);
}

PortalStatus CJobPortal::run(uint16_t code, std::initializer_list<RequestField> fields, ReplyMessage &message,
                             PortalReply &reply, WorkerConnection *keep) {
    RequestMessage request;
    if (PortalStatus s = buildRequest(code, fields, request); s != KG_SUCCESS)
        return s; // nothing started for a request that cannot be sent
    WorkerConnection c;
    if (PortalStatus s = startWorker(c); s != KG_SUCCESS)
        return s;
    PortalStatus status = exchange(c, request, message, reply);
    if (status == KG_SUCCESS && keep != nullptr)
        *keep = c;
    else
        closeWorker(c);
    return status;
}
