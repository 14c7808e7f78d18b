// CQuorvelRequest: one request of the integration library as its function
// sees it: the parameters as texts, the received file, and the replies, with
// the clean-up of the received file after a request that succeeded (a failed
// one keeps it within MaxKeptMB).
#pragma once

#include "kgapi.h"
#include "vhcall.h"

#include <string>

class CQuorvelRequest {
  public:
    CQuorvelRequest(VHWorkerData *context, const char *fileName, ParamP *parameters, PReturnResponse reply);

    // Parameter i as a text ("" for an empty one; "0" past the last, as the
    // list answers).
    const char *text(int i) const;
    // As text, with "NULL" standing for "".
    const char *textOrEmpty(int i) const;
    // As text, with "NULL" and "" standing for none.
    const char *textOrAbsent(int i) const;
    // The received file ("" when the request carried none).
    const char *file() const { return fileName_; }
    // Whether the service's stop has ended the request: no reply reaches its client.
    bool endedByStop() const;

    // The result reply of a portal status (with extra as a third element
    // when given); after a success that was answered, the clean-up. 0, or -1
    // when the reply could not be sent.
    int SendResult(PortalStatus status, const char *extra = nullptr);
    // A reply of status 0 with these elements, then the clean-up.
    int sendSuccess(const ParamP &elements) { return send(elements, true); }

  private:
    int send(const ParamP &elements, bool succeeded);
    // Removes the received file when RemoveTempFile is 1 (written as 1 when
    // missing).
    void cleanUp();
    // Keeps the received file of a failed request within MaxKeptMB; what the
    // reply says when it was not kept ("" when it was, or there is none).
    std::string keep();

    VHWorkerData *context_;
    const char *fileName_;
    ParamP *parameters_;
    PReturnResponse reply_;
};
