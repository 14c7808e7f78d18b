// WorkerData and VHWorkerData: one connection and its "ValeHarbor1.0" request.
#include "workerdata.h"

#include "connection.h"
#include "sharelibraryinterface.h"
#include "vh_msg.h"

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

// A function name from a client: a C identifier, and none of the library's
// own exports for the service.
bool isRequestFunction(const char *name) {
    if (!*name || (*name >= '0' && *name <= '9'))
        return false;
    for (const char *p = name; *p; ++p)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_'))
            return false;
    return std::strcmp(name, "getDLLPath") != 0 && std::strcmp(name, "getFilename") != 0;
}

// The bytes free in the folder of path, or -1 when that cannot be told.
long long freeSpaceFor(const char *path) {
    std::string folder = path;
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : folder.substr(0, slash ? slash : 1);
    struct statvfs fs;
    if (::statvfs(folder.c_str(), &fs) != 0)
        return -1;
    return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
}

// Bounds of received files, set once at the start; the bytes that the requests being served hold.
std::atomic<long long> g_maxFileBytes{WorkerData::kDefaultMaxFileBytes};
std::atomic<long long> g_maxHeldBytes{WorkerData::kDefaultMaxHeldBytes};
std::atomic<long long> g_heldBytes{0};

} // namespace

// A request's share of the bytes that all requests may hold in received files, for as long as it is
// served.
class HeldBytes {
  public:
    ~HeldBytes() { g_heldBytes -= bytes_; }
    // Takes the bytes of a file of size; false (taking nothing) when they are not left: the bytes left.
    bool take(long long size, long long &left) {
        long long held = g_heldBytes;
        do {
            left = g_maxHeldBytes - held;
            if (size > left)
                return false;
        } while (!g_heldBytes.compare_exchange_weak(held, held + size));
        bytes_ = size;
        return true;
    }

  private:
    long long bytes_ = 0;
};

void WorkerData::setFileBounds(long long perRequest, long long allRequests) {
    g_maxFileBytes = perRequest;
    g_maxHeldBytes = allRequests;
}

WorkerData::WorkerData(int socket) : client_(socket) {}

qk::clock::Deadline WorkerData::transferDeadline(long long bytes) {
    long long ms =
        std::min(std::max<long long>(kRequestWaitMs, bytes * 1000 / kTransferBytesPerSecond), kMaxTransferMs);
    return qk::clock::Deadline{std::chrono::milliseconds(ms)};
}

WorkerData::~WorkerData() = default;

int WorkerData::SendResponseBlock(int code, char *text) {
    client_.SendShort(code);
    client_.SendString(text);
    return 0;
}

int WorkerData::RecvRequestBlock() { return 0; }

void WorkerData::NotifyClient(const char *format, ...) {
    char text[kMaxNotification + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    client_.SendString(text);
}

void WorkerData::RecvRequestTag() { client_.RecvString(requestTag_, sizeof requestTag_, "Request tag"); }

VHWorkerData::VHWorkerData(const WorkerData &connection) : WorkerData(connection) {}

VHWorkerData::~VHWorkerData() = default;

int VHWorkerData::RecvRequestBlock() {
    client_.RecvString(className_, sizeof className_, "Class name");
    client_.RecvString(functionName_, sizeof functionName_, "Function name");
    return 0;
}

int VHWorkerData::SendResponseBlock(int, const char *text) {
    client_.SendString(text);
    return 0;
}

int VHWorkerData::HandleResponse() {
    ShareLibraryInterface library(className_, nullptr);
    // A name that is no request function is not looked up at all.
    if (!isRequestFunction(functionName_))
        VHError::raiseLogged(__FILE__, __LINE__, "HandleResponse", 0,
                             "ShareLibraryInterface::FindSym() Load of symbol failed '%s'\n", functionName_);
    auto function = reinterpret_cast<PRequestFunction>(library.FindSym(functionName_, 1));

    NotifyClient("Class::Function OK");
    int count = client_.RecvIntAsString();
    if (count < 0 || count > kMaxParameters)
        VHError::raiseLogged(__FILE__, __LINE__, "HandleResponse", 0, "Parameter count %d outside 0..%d",
                             count, kMaxParameters);
    ParamP parameters(count);
    // Each parameter fits the room that those before it left.
    for (int i = 0, room = kMaxParameterBytes; i < count; room -= parameters[i++].length())
        client_.RecvParam(parameters[i], room);
    NotifyClient("Param OK");
    fileSize_ = client_.RecvIntAsString();
    client_.setDeadline(transferDeadline(fileSize_ > 0 ? fileSize_ : 0));
    HeldBytes held;
    if (fileSize_ > 0)
        holdFile(held);

    if (auto getDLLPath = reinterpret_cast<PGetDLLPath>(library.FindSym("getDLLPath", 0))) {
        char folder[kPathField] = "";
        getDLLPath(folder);
        folder[sizeof folder - 1] = '\0';
        ShareLibraryInterface::AddLibraryPath(folder, 0);
    }
    receivedFile_[0] = '\0';
    if (fileSize_ > 0) {
        auto getFilename = reinterpret_cast<PGetFilename>(library.FindSym("getFilename", 1));
        int result = getFilename(receivedFile_);
        receivedFile_[sizeof receivedFile_ - 1] = '\0';
        if (result == kGetFilenameText || result == kGetFilenameText3) {
            std::string text = receivedFile_;
            receivedFile_[0] = '\0';
            VHError::raiseLogged(__FILE__, __LINE__, "HandleResponse", 0, "%s", text.c_str());
        }
        if (result != kGetFilenameOk) {
            receivedFile_[0] = '\0';
            VHError::raiseLogged(__FILE__, __LINE__, "HandleResponse", 0, "Cannot open file name on server");
        }
        long long space = freeSpaceFor(receivedFile_);
        if (space >= 0 && fileSize_ > space) {
            ::unlink(receivedFile_);
            VHError::raiseLogged(__FILE__, __LINE__, "HandleResponse", 0,
                                 "File size %d larger than the %lld bytes free for '%s'", fileSize_, space,
                                 receivedFile_);
        }
        if (ConnectionWatch *watch = client_.watch())
            watch->setReceivedFile(receivedFile_);
        NotifyClient("Start File Transfer");
        client_.ReadBlockToFile(receivedFile_, fileSize_);
    }
    // The request has arrived: its connection is no longer taken for another; the reply sets its own
    // deadline.
    if (ConnectionWatch *watch = client_.watch())
        watch->receiving = false;
    NotifyClient("File Transfer OK");
    client_.setDeadline(std::nullopt);

    int result = 0;
    try {
        result = function(this, receivedFile_, &parameters, ReturnResponse);
    } catch (const VHErrorText &) {
        throw;
    } catch (...) {
        if (endedByStop())
            throw ConnectionStopped{};
        std::snprintf(fatalError_, sizeof fatalError_, "Fatal error in %s::%s", className_, functionName_);
        VHError::raiseLogged(__FILE__, __LINE__, "HandleResponse", 0, "%s", fatalError_);
    }
    // What becomes of the received file is the request function's business from here on.
    if (ConnectionWatch *watch = client_.watch())
        watch->setReceivedFile(nullptr);
    // A reply that the stop kept from the client is the stop's doing, which reports it once for all.
    if (result == -1 && endedByStop())
        throw ConnectionStopped{};
    if (result == -1)
        VHError::raiseLogged(__FILE__, __LINE__, "HandleResponse", 0, "Fatal error in ReturnReponse()");
    return result;
}

void VHWorkerData::holdFile(HeldBytes &held) {
    long long left = 0;
    if (fileSize_ > g_maxFileBytes)
        VHError::log_mesg(__FILE__, __LINE__, "HandleResponse", 0,
                          "File size %d larger than the %lld bytes that one request may send", fileSize_,
                          g_maxFileBytes.load());
    if (!held.take(fileSize_, left))
        VHError::log_mesg(__FILE__, __LINE__, "HandleResponse", 0,
                          "File size %d larger than the %lld bytes left of the %lld that the requests "
                          "being served may receive at once",
                          fileSize_, left < 0 ? 0 : left, g_maxHeldBytes.load());
}
