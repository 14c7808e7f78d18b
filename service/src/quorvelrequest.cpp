/*
 * Wraps one request of the integration library: parameter texts, replies and the received file.
 * SendResult turns a portal status into a status-and-message reply. send passes it to the reply
 * callback, then removes the file after an answered success (when RemoveTempFile is 1) or keeps it
 * after a failure.
 */
#include "quorvelrequest.h"

#include "quorvelfiles.h"
#include "workerdata.h"

#include <cstring>
#include <string>
#include <unistd.h>

// Only the pointer is stored, so the caller's name must outlive the request; null becomes "" so
// that keep and cleanUp can test the first character.
CQuorvelRequest::CQuorvelRequest(VHWorkerData *context, const char *fileName, ParamP *parameters,
                                 PReturnResponse reply)
    : context_(context), fileName_(fileName ? fileName : ""), parameters_(parameters), reply_(reply) {}

const char *CQuorvelRequest::text(int i) const {
    const char *value = (*static_cast<const ParamP *>(parameters_))[i];
    return value ? value : "";
}

const char *CQuorvelRequest::textOrEmpty(int i) const {
    const char *value = text(i);
    // The match is exact and case-sensitive: "null" or "NULL " is returned unchanged.
    return std::strcmp(value, "NULL") == 0 ? "" : value;
}

const char *CQuorvelRequest::textOrAbsent(int i) const {
    const char *value = textOrEmpty(i);
    return *value ? value : nullptr;
}

int CQuorvelRequest::SendResult(PortalStatus status, const char *extra) {
    char message[1024] = "";
    KGGetErrorString(status, message, sizeof message);
    std::string text = message;
    // A failed request keeps its file, unless it is larger than all kept files may be: the reply says so.
    if (status != KG_SUCCESS)
        if (std::string note = keep(); !note.empty())
            text += (text.empty() ? "" : " ") + note;
    // The reply is [status, text], plus extra as a third element, e.g. [0, message, extra].
    ParamP elements(extra ? 3 : 2);
    elements[0] = Param(static_cast<int>(status));
    elements[1] = Param(text.c_str());
    if (extra)
        elements[2] = Param(extra);
    return send(elements, status == KG_SUCCESS);
}

int CQuorvelRequest::send(const ParamP &elements, bool succeeded) {
    // No reply carries a file.
    int sent = reply_(*context_, nullptr, elements, succeeded ? 0 : -1,
                      succeeded ? ret_normal_reply : ret_error_reply);
    if (sent == -1) {
        // Not answered: the request failed after all, and keeps its file as a failed one.
        if (succeeded)
            keep();
        return -1;
    }
    // A failed request was already kept in SendResult, so only an answered success reaches the
    // clean-up.
    if (succeeded)
        cleanUp();
    return 0;
}

bool CQuorvelRequest::endedByStop() const { return context_->endedByStop(); }

std::string CQuorvelRequest::keep() { return *fileName_ ? quorvel::keepFailedFile(fileName_) : ""; }

void CQuorvelRequest::cleanUp() {
    if (*fileName_ && quorvel::removeTempFile() == 1)
        ::unlink(fileName_);
}
