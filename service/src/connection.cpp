// The connection thread, the protocol table and its handlers, and the reply
// callback of the request libraries.
#include "connection.h"

#include "sockutil.h"
#include "vh_msg.h"

#include <cstring>
#include <string>
#include <sys/stat.h>

namespace {

struct Protocol {
    const char *tag;
    int id;
    int authFlag;
    void (*handler)(WorkerData &, const char *);
};

// Searched in this order; a tag matches exactly, case included.
const Protocol kProtocols[] = {
    {"ValeHarbor1.0", 2, 0, ValeHarborProtocol},
    {"TestConnection", 1, 0, TestConnectionProtocol},
};

// The most characters of the event text of an error reply.
constexpr size_t kMaxReplyEvent = 1023;

// Sends an error line within its own short deadline; a failure to send it is ignored.
template <class F> void sendErrorLine(WorkerData &connection, F &&send) {
    connection.client().setDeadline(
        qk::clock::Deadline{std::chrono::milliseconds(WorkerData::kErrorLineWaitMs)});
    try {
        send();
    } catch (...) {
    }
}

// The bytes of a reply block: its elements and its file.
long long replyBytes(const char *filePath, const ParamP &list) {
    long long bytes = 0;
    for (int i = 0; i < list.count(); ++i)
        bytes += list[i].length();
    struct stat st;
    if (filePath && ::stat(filePath, &st) == 0)
        bytes += st.st_size;
    return bytes;
}

// Closes the connection's socket; with a watch, so that a stop that ends the connection from outside
// never writes to the descriptor once it is closed (and maybe another file's).
void closeConnection(int socket, ConnectionWatch *watch) {
    if (watch)
        watch->closeSocket(socket);
    else
        SockClose(socket);
}

} // namespace

void SocketConnector(int socket, ConnectionWatch *watch, bool greeted) {
    WorkerData connection(socket);
    Socket &client = connection.client();
    client.setWatch(watch);
    if (SockSetopt(socket, kSockBlocking) != 0) {
        try {
            connection.SendResponseBlock(3, const_cast<char *>("Make socket blocking failed"));
        } catch (...) {
        }
        closeConnection(socket, watch);
        return;
    }
    // The whole request, from the greeting to the size of its file, has one deadline.
    client.setDeadline(qk::clock::Deadline{std::chrono::milliseconds(WorkerData::kRequestWaitMs)});
    try {
        if (!greeted)
            connection.NotifyClient("Connection OK");
        HandleRequest(connection);
    } catch (const VHErrorText &error) {
        sendErrorLine(connection, [&] { connection.NotifyClient("Error: <fatal> '%s'\n", error.text()); });
    } catch (...) {
        sendErrorLine(connection, [&] { connection.NotifyClient("%s", kTerminatingLine); });
    }
    closeConnection(socket, watch);
}

void HandleRequest(WorkerData &connection) {
    connection.RecvRequestTag();
    const char *tag = connection.GetRequestTag();
    const Protocol *protocol = nullptr;
    for (const Protocol &p : kProtocols)
        if (std::strcmp(p.tag, tag) == 0) {
            protocol = &p;
            break;
        }
    if (!protocol) {
        connection.NotifyClient("Error: <fatal> Unknown Protocol \"%s\" <terminating connection>", tag);
        VHError::raiseLogged(__FILE__, __LINE__, "HandleRequest", 0, "Unknown protocol %s", tag);
    }
    connection.setProtocol(protocol->id, protocol->authFlag);
    connection.NotifyClient("Protocol OK %s", protocol->authFlag ? "Auth" : "");
    protocol->handler(connection, tag);
}

void TestConnectionProtocol(WorkerData &connection, const char *) {
    connection.NotifyClient("Protocol OK %s", connection.authFlag() ? "Auth" : "");
    connection.NotifyClient("Returning Test Values");
}

void ValeHarborProtocol(WorkerData &connection, const char *) {
    VHWorkerData request(connection);
    request.RecvRequestBlock();
    request.HandleResponse();
    request.SendResponseBlock(0, "<Disconnect>");
}

int ReturnResponse(VHWorkerData &context, const char *filePath, const ParamP &list, int status,
                   ret_error_handling kind) {
    bool sent = true;
    try {
        Socket &client = context.client();
        // The reply and the "<Disconnect>" after it have one deadline.
        client.setDeadline(WorkerData::transferDeadline(replyBytes(filePath, list)));
        client.SendString("Reply");
        client.SendFileToBlock(filePath);
        client.SendIntAsString(status);
        client.SendIntAsString(list.count());
        for (int i = 0; i < list.count(); ++i)
            client.SendParam(list[i]);
    } catch (...) {
        sent = false;
    }
    // A request that the stop ended failed for the stop, which reports it: neither its error reply nor
    // the client's missing answer is an event of its own.
    if (!sent && context.endedByStop())
        return -1;
    if (kind == ret_error_reply) {
        // Each element's text and "|", as long as the whole stays within its bound.
        std::string text;
        for (int i = 0; i < list.count(); ++i) {
            const Param &element = list[i];
            std::string piece(
                element.bytes() ? element.bytes() : "",
                element.bytes() ? ::strnlen(element.bytes(), static_cast<size_t>(element.length())) : 0);
            if (text.size() + piece.size() + 1 <= kMaxReplyEvent)
                text += piece + "|";
        }
        VHError::VHEventLogReportEvent(kVhCategoryApplicationDll, EVENTLOG_ERROR_TYPE, kVhEventDllError,
                                       text.c_str());
    }
    if (!sent) {
        VHError::VHEventLogReportEvent(kVhCategoryServerDll, EVENTLOG_ERROR_TYPE, kVhEventNoResponse,
                                       "ReturnResponse() to client failed");
        return -1;
    }
    return 0;
}
