/*
 * Reads one request from standard input, checks its header and routes it by code through a fixed
 * table to a member handler. Any code other than success is turned into an error reply whose
 * single text field is errorText_. setError rebuilds that text from loaded worker texts, while the
 * layout, body and template variants take the text from the library's own error string when it has
 * one. CReplyBuilder writes its header at construction and appends fields behind it; the first
 * field that does not fit leaves ok() false for good.
 */
#include "cjobworker.h"

#include "bodyreaderbinding.h"
#include "cancel.h"
#include "layoutreaderbinding.h"
#include "templategenbinding.h"
#include "workerprocess.h"
#include "workerstatus.h"

#include "fileutil.h"

#include "qkwin/file.h"
#include "qkwin/process.h"

namespace {

constexpr size_t kErrorTextSize = 1024;

} // namespace

// CReplyBuilder

CReplyBuilder::CReplyBuilder(uint16_t code, uint8_t fieldCount, size_t size)
    : buffer_(size), cursor_(buffer_.data()), remaining_(size) {
    // Later puts run only while ok_ holds, so once one fails the cursor stops and nothing further
    // is written.
    ok_ = CPipeChannel::putHeader(&cursor_, &remaining_, PipeHeader{code, PIPE_PROTOCOL_VERSION, fieldCount});
}

void CReplyBuilder::text(const char *text) {
    // A null text is sent as the empty string, a one-byte field holding just the terminator, not
    // as a zero-length field.
    ok_ = ok_ && CPipeChannel::putText(&cursor_, &remaining_, text == nullptr ? "" : text);
}

void CReplyBuilder::uint16(uint16_t value) {
    ok_ = ok_ && CPipeChannel::putUint16(&cursor_, &remaining_, value);
}

void CReplyBuilder::int32(int32_t value) {
    ok_ = ok_ && CPipeChannel::putInt32(&cursor_, &remaining_, value);
}

// CJobWorker

CJobWorker::CJobWorker() = default;

CJobWorker::~CJobWorker() = default;

int CJobWorker::takeStdHandles() {
    in_ = GetStdHandle(STD_INPUT_HANDLE);
    out_ = GetStdHandle(STD_OUTPUT_HANDLE);
    // GetStdHandle gives INVALID_HANDLE_VALUE on failure and null when the process has no such
    // handle; either one fails the worker.
    if (in_ == INVALID_HANDLE_VALUE || in_ == nullptr || out_ == INVALID_HANDLE_VALUE || out_ == nullptr)
        return setError(WK_SYSTEM_ERROR);
    return WK_SUCCESS;
}

int CJobWorker::serve() {
    logPrint(1, "Worker dispatched. Awaiting request...\n");
    unsigned char *message = nullptr;
    size_t length = 0;
    int code;
    // When waitForInput returns false nothing is read and the request ends as cancelled.
    if (!waitForInput()) {
        code = cancelled();
    } else if (!readMessage(in_, &message, &length)) {
        code = setError(WK_READ_FAILED);
    } else {
        code = dispatch(message, length);
        // The message is freed only here; on a failed read readMessage has already freed its
        // buffer and left the pointer null.
        freeMessage(message);
    }
    // No reply is written here on success; only a failing code leads to an error reply.
    if (code != WK_SUCCESS)
        code = sendErrorReply(code);
    return code;
}

int CJobWorker::sendErrorReply(int code) {
    // A code outside the table is reported as 3002, its text kept.
    if (!isReportedWorkerStatus(static_cast<unsigned>(code)) || code == WK_SUCCESS)
        code = WK_INTERNAL_ERROR;
    // If the current error text does not fit, setError replaces it with the shorter no-memory text
    // and the second pass tries that; when that also fails, the no-memory code is returned and
    // nothing is written.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CReplyBuilder reply(static_cast<uint16_t>(code), 1);
        reply.text(errorText_.getText());
        if (reply.ok()) {
            // A failed write is logged, not reported further.
            if (!writeMessage(out_, reply.data(), reply.length()))
                setError(WK_WRITE_FAILED);
            return code;
        }
        code = setError(WK_NO_MEMORY);
    }
    return code;
}

int CJobWorker::sendReply(const CReplyBuilder &reply) {
    if (!reply.ok())
        return setError(WK_NO_MEMORY);
    if (!writeMessage(out_, reply.data(), reply.length()))
        return setError(WK_WRITE_FAILED);
    return WK_SUCCESS;
}

int CJobWorker::dispatch(const unsigned char *message, size_t length) {
    const unsigned char *cursor = message;
    size_t remaining = length;
    PipeHeader header;
    // A message too short for a header and one from another protocol version get the same mismatch
    // code.
    if (!getHeader(&cursor, &remaining, &header) || header.version != PIPE_PROTOCOL_VERSION)
        return setError(WK_VERSION_MISMATCH);

    using Handler = int (CJobWorker::*)(const unsigned char *, size_t);
    struct Route {
        uint16_t code;
        const char *line;
        Handler handler;
    };
    static const Route kRoutes[] = {
        {PIPE_PROCESS_XML, "Process XML request received.\n", &CJobWorker::handleProcessXml},
        {PIPE_SECURE_URL, "Secure URL request received.\n", &CJobWorker::handleSecureUrl},
        {PIPE_DISTRIBUTE_URL, "Distribute URL request received.\n", &CJobWorker::handleDistributeUrl},
        {PIPE_ADD_TEMPLATE, "Add template request received.\n", &CJobWorker::handleAddTemplate},
        {PIPE_ADD_USER, "Add user request received.\n", &CJobWorker::handleAddUser},
        {PIPE_CHANGE_PASSWORD, "Change password request received.\n", &CJobWorker::handleChangePassword},
        {PIPE_LIST_TEMPLATES, "List templates request received.\n", &CJobWorker::handleListTemplates},
        {PIPE_TEST_CONVERT, "Test conversion request received.\n", &CJobWorker::handleTestConvert},
        {PIPE_CHANGE_FOLDER_NAMES, "Change folder names request received.\n",
         &CJobWorker::handleChangeFolderNames},
        {PIPE_GET_FILE, "Get file request received.\n", &CJobWorker::handleGetFile},
        {PIPE_HAS_ADMIN_RIGHTS, "Has admin rights request received.\n", &CJobWorker::handleHasAdminRights},
    };
    for (const Route &route : kRoutes) {
        if (route.code != header.code)
            continue;
        logPrint(1, "%s", route.line);
        // The route's log line is written before this check; a request with the wrong field count,
        // e.g. list templates with 2 fields instead of 1, is rejected as a version mismatch.
        if (header.fieldCount != pipeRequestFieldCount(header.code))
            return setError(WK_VERSION_MISMATCH);
        // The handler receives the cursor just past the header and the bytes that remain after it.
        return (this->*route.handler)(cursor, remaining);
    }
    logPrint(1, "Unknown request received.\n");
    return setError(WK_UNKNOWN_REQUEST);
}

int CJobWorker::setError(int code) {
    CStrBuf text;
    // The prefix is loaded into errorText_ and the code's own text is appended to it, the code's
    // text being looked up at kWorkerTextOffset plus the code.
    wk::loadText(kWorkerTextOffset + static_cast<unsigned>(code), text);
    wk::loadText(kWorkerErrorPrefix, errorText_);
    errorText_.append(text.getText());
    // For a system error the operating system's last-error text follows after a blank line, but
    // only when that text is non-empty.
    if (code == WK_SYSTEM_ERROR) {
        char system[kErrorTextSize];
        getLastErrorText(system, sizeof system);
        if (system[0] != '\0') {
            errorText_.append("\n\n");
            errorText_.append(system);
        }
    }
    // setError(WK_SUCCESS) still builds the text but writes nothing to the error log.
    if (code != WK_SUCCESS)
        logErrorText(errorText_.getText());
    return code;
}

namespace {

// The text of a library into the error text; the code, or setError's when
// the library has none.
template <class Fetch> int libraryError(CJobWorker &worker, CStrBuf &errorText, int code, Fetch fetch) {
    // The buffer starts zeroed and its last byte is forced to a terminator, so the text stays
    // terminated whatever the library writes.
    char text[kErrorTextSize] = {};
    fetch(text, static_cast<int>(sizeof text));
    text[sizeof text - 1] = '\0';
    // An empty library text falls back to the worker text of the code; otherwise the library text
    // replaces errorText_ whole, with no prefix.
    if (text[0] == '\0')
        return worker.setError(code);
    errorText.assign(text);
    logErrorText(text);
    return code;
}

} // namespace

int CJobWorker::setLayoutError(LAHANDLE handle, LAStatus status) {
    return libraryError(*this, errorText_, WK_LAYOUT_FAILED, [&](char *text, int size) {
        LayoutReaderBinding::instance().LAGetErrorString(handle, status, text, size);
    });
}

int CJobWorker::setBodyError(BDHANDLE handle, BDStatus status) {
    return libraryError(*this, errorText_, WK_BODY_FAILED, [&](char *text, int size) {
        BodyReaderBinding::instance().BDGetErrorString(handle, status, text, static_cast<uint16_t>(size));
    });
}

int CJobWorker::setTemplateError(CTHANDLE handle, CTStatus status) {
    return libraryError(*this, errorText_, WK_TEMPLATE_FAILED, [&](char *text, int size) {
        TemplateGenBinding::instance().CTGetErrorString(handle, status, text, size);
    });
}

int CJobWorker::cancelled() {
    logPrint(1, "The request has been cancelled.\n");
    return setError(WK_CANCELLED);
}
