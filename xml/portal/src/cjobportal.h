// CJobPortal: the portal's client of the job worker, one per process. It
// starts a worker per request on two pipes, sends the request, reads the one
// reply within "Worker Timeout" and closes the connection again.
#pragma once

#include "pipechannel.h"
#include "portalreply.h"

#include "qkwin/types.h"

#include <cstdint>
#include <initializer_list>
#include <mutex>

// A running worker: its process, the read end of its standard output and the
// write end of its standard input (both ours alone), and how long a reply may
// take (ms, system time).
struct WorkerConnection {
    DWORD pid = 0;
    HANDLE process = nullptr;
    HANDLE read = INVALID_HANDLE_VALUE;
    HANDLE write = INVALID_HANDLE_VALUE;
    DWORD timeout = 0;
};

// One field of a request: a text (null: a null field) or a flag byte.
struct RequestField {
    RequestField(const char *t) : text(t) {}
    static RequestField flag(uint8_t value) {
        RequestField f(nullptr);
        f.isFlag = true;
        f.flagValue = value;
        return f;
    }
    const char *text = nullptr;
    bool isFlag = false;
    uint8_t flagValue = 0;
};

// A request built in the protocol's 1024-byte buffer.
struct RequestMessage {
    uint16_t code = 0;
    unsigned char data[kPipeBufferSize];
    size_t length = 0;
};

// A message as read; freed with it.
struct ReplyMessage {
    ReplyMessage() = default;
    ReplyMessage(const ReplyMessage &) = delete;
    ReplyMessage &operator=(const ReplyMessage &) = delete;
    ~ReplyMessage() { CPipeChannel::freeMessage(data); }
    unsigned char *data = nullptr;
    size_t length = 0;
};

// The default of "Worker Timeout": above the worker's own run timeout, so
// that a worker that is still working is not given up too early.
inline constexpr DWORD kDefaultWorkerTimeout = 7200000;
// A worker given up (no reply in time) is asked to end (SIGTERM) and has this long (system time) to end
// its request and remove its files; then it is killed.
inline constexpr DWORD kWorkerEndMs = 2000;

class CJobPortal : public CPipeChannel {
  public:
    // The process's portal, made on first use and never destroyed.
    static CJobPortal &instance();

    // Starts the worker that the settings name ("Load Path", "Mode") with its
    // standard input and output on two new pipes and its standard error on
    // ours, and records it under $QK_ROOT (qk::recordProcess) while the
    // connection is open. KG_SUCCESS with the connection, or KG_SYSTEM_ERROR
    // with the thread's last error telling why (the connection then empty).
    PortalStatus startWorker(WorkerConnection &connection);
    // Closes what the connection holds: the pipe ends, the worker's record and
    // the process handle (a worker still running is reaped when it ends).
    // Always KG_SUCCESS.
    PortalStatus closeWorker(WorkerConnection &connection);

    // The request code with its fields in the 1024-byte buffer; KG_NO_MEMORY
    // when they do not fit.
    static PortalStatus buildRequest(uint16_t code, std::initializer_list<RequestField> fields,
                                     RequestMessage &request);
    // Writes the request and reads one message within the connection's
    // timeout; then parses it as the answer to the request. A worker that
    // sends no whole message in time is ended (KG_READ_FAILED).
    PortalStatus exchange(WorkerConnection &connection, const RequestMessage &request, ReplyMessage &message,
                          PortalReply &reply);
    // One request from start to end: built, a worker started, the exchange,
    // the worker closed. With keep, a successful answer leaves the connection
    // open in *keep for the caller. message.data stays null unless a message
    // was read.
    PortalStatus run(uint16_t code, std::initializer_list<RequestField> fields, ReplyMessage &message,
                     PortalReply &reply, WorkerConnection *keep = nullptr);

  private:
    CJobPortal() = default;
    // Worker starts one at a time.
    std::mutex startLock_;
};
