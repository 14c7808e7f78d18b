// One connection as the protocol handlers see it (WorkerData), and the
// connection of the "ValeHarbor1.0" protocol (VHWorkerData), which is also
// the context a request library receives and hands back to the reply callback.
#pragma once

#include "socket.h"

class HeldBytes;

class VH_SHARED_TYPE WorkerData {
  public:
    static constexpr int kTagField = 256;
    static constexpr int kPathField = 1024;
    // The longest notification text; a longer one is cut.
    static constexpr int kMaxNotification = 509;
    // Deadlines of an exchange, in system time: a request must arrive, from
    // the greeting to the size of its file, within kRequestWaitMs; a file (and
    // a reply) within the larger of kRequestWaitMs and its size at
    // kTransferBytesPerSecond; an error line within kErrorLineWaitMs.
    static constexpr int kRequestWaitMs = 120000;
    static constexpr long long kTransferBytesPerSecond = 32768;
    static constexpr int kErrorLineWaitMs = 5000;
    // No transfer takes longer than this, however large: a slow peer cannot hold a connection for hours.
    static constexpr long long kMaxTransferMs = 30 * 60 * 1000;
    // The bytes of received files that one request, and all requests at once, may announce, by default.
    static constexpr long long kDefaultMaxFileBytes = 512LL << 20;
    static constexpr long long kDefaultMaxHeldBytes = 1LL << 30;

    // The deadline of a transfer of bytes, from now.
    static qk::clock::Deadline transferDeadline(long long bytes);
    // Sets the bounds of received files (bytes of one request, of all requests being served at once).
    static void setFileBounds(long long perRequest, long long allRequests);

    explicit WorkerData(int socket);
    WorkerData(const WorkerData &other) = default;
    virtual ~WorkerData();

    // Sends code as a short, then the text.
    virtual int SendResponseBlock(int code, char *text);
    // Receives nothing; returns 0.
    virtual int RecvRequestBlock();

    // Formats (at most 509 characters) and sends the text; no line end is added.
    void NotifyClient(const char *format, ...) __attribute__((format(printf, 2, 3)));
    void RecvRequestTag();
    const char *GetRequestTag() const { return requestTag_; }
    int clientSocket() const { return client_.handle(); }
    Socket &client() { return client_; }
    // Whether the service's stop has ended this connection: no reply can reach the client any more, and
    // the request's failure from then on is the stop's, not the client's. Inline, for request libraries.
    bool endedByStop() const {
        const ConnectionWatch *watch = client_.watch();
        return watch && watch->closing() && watch->reason() == ConnectionWatch::Stopping;
    }

    void setProtocol(int id, int authFlag) {
        protocolId_ = id;
        authFlag_ = authFlag;
    }
    int protocolId() const { return protocolId_; }
    int authFlag() const { return authFlag_; }

  protected:
    Socket client_;
    int protocolId_ = 0;
    int authFlag_ = 0;
    char requestTag_[kTagField] = "";
    // The connection's own buffers: the received file's name ("" without a
    // file) and the text of a fatal error.
    char receivedFile_[kPathField] = "";
    char fatalError_[kPathField] = "";
};

class VH_SHARED_TYPE VHWorkerData : public WorkerData {
  public:
    // Bounds of what a client may send: parameters, and their bytes in all
    // (what a connection holds before its file).
    static constexpr int kMaxParameters = 64;
    static constexpr int kMaxParameterBytes = 1 << 20;

    explicit VHWorkerData(const WorkerData &connection);
    ~VHWorkerData() override;

    using WorkerData::SendResponseBlock;
    // Receives the class name and the function name; returns 0.
    int RecvRequestBlock() override;
    // Sends the text only.
    virtual int SendResponseBlock(int code, const char *text);
    // Loads the library, receives the parameters and the file, calls the
    // function (which replies); returns its result.
    virtual int HandleResponse();

    const char *GetClassNameA() const { return className_; }
    const char *GetDLLFunc() const { return functionName_; }
    int fileSize() const { return fileSize_; }

  private:
    // Refuses a file beyond the bounds of received files, else holds its bytes in held.
    void holdFile(HeldBytes &held);

    char className_[kTagField] = "";
    char functionName_[kTagField] = "";
    int fileSize_ = 0;
};
