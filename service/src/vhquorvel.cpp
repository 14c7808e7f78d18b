// VHQuorvel's exports: each request function maps its request onto the job
// portal and answers through the reply callback; nothing escapes them.
#include "vhquorvel.h"

#include "quorvelfiles.h"
#include "quorvelrequest.h"

#include "qkwin/guarded.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

constexpr uint16_t kTextSize = 1024;
// The diagnosis of a failed ProcessXML leaves room for " filename:" and the path.
constexpr int kDiagnosisSize = 3028;
constexpr uint16_t kVerifyMessageSize = 2048;

// Runs a request function; a failure that escapes it counts as a reply that
// could not be sent.
template <class F>
int serve(VHWorkerData *context, const char *fileName, ParamP *parameters, PReturnResponse reply, F &&body) {
    if (!context || !parameters || !reply)
        return -1;
    return qk::guardedOr(-1, [&]() -> int {
        CQuorvelRequest request(context, fileName, parameters, reply);
        return body(request);
    });
}

// The test conversion of the request's file with a template title (keep 0):
// its status, and its message in message (size bytes).
PortalStatus testConvert(CQuorvelRequest &r, const char *title, char *message, uint16_t size) {
    char reportPath[kTextSize] = "", databasePath[kTextSize] = "";
    return KGTestConvert(r.file(), title, 0, reportPath, kTextSize, databasePath, kTextSize, message, size);
}

} // namespace

VHQUORVEL_API int ProcessXML(VHWorkerData *context, const char *fileName, ParamP *parameters,
                             PReturnResponse reply) {
    return serve(context, fileName, parameters, reply, [](CQuorvelRequest &r) {
        const char *title = r.textOrEmpty(0);
        char result[kTextSize] = "", url[kTextSize] = "";
        PortalStatus status = KGProcessXML(r.file(), title, r.text(1), r.textOrAbsent(2), result, kTextSize);
        if (status == KG_SUCCESS)
            status = KGDistributeURL(result, nullptr, nullptr, nullptr, url, kTextSize);
        if (status == KG_SUCCESS) {
            ParamP elements(1);
            elements[0] = Param(url);
            return r.sendSuccess(elements);
        }
        // Why it failed, as far as the test conversion tells; its own status is not used. Not after a
        // stop ended the request: its worker would only be ended too.
        char message[kDiagnosisSize] = "";
        size_t length = std::strlen(r.file());
        if (!r.endedByStop())
            testConvert(r, title, message,
                        static_cast<uint16_t>(length < kDiagnosisSize ? kDiagnosisSize - length : 0));
        std::string extra = std::string(message) + " filename:" + r.file();
        return r.SendResult(status, extra.c_str());
    });
}

VHQUORVEL_API int ListTemplates(VHWorkerData *context, const char *fileName, ParamP *parameters,
                                PReturnResponse reply) {
    return serve(context, fileName, parameters, reply, [](CQuorvelRequest &r) {
        char **titles = nullptr;
        uint16_t count = 0;
        PortalStatus status = KGListTemplates(&titles, &count);
        if (status != KG_SUCCESS)
            return r.SendResult(status);
        ParamP elements(count);
        for (int i = 0; i < count; ++i)
            elements[i] = Param(titles[i]);
        KGFreeTemplates(titles, count);
        return r.sendSuccess(elements);
    });
}

VHQUORVEL_API int AddTemplate(VHWorkerData *context, const char *fileName, ParamP *parameters,
                              PReturnResponse reply) {
    return serve(context, fileName, parameters, reply, [](CQuorvelRequest &r) {
        int replace = std::atoi(r.text(2));
        return r.SendResult(KGAddTemplate(r.text(0), r.text(1), r.file(), static_cast<uint8_t>(replace)));
    });
}

VHQUORVEL_API int SecureURL(VHWorkerData *context, const char *fileName, ParamP *parameters,
                            PReturnResponse reply) {
    // Its two parameters are not used.
    return serve(context, fileName, parameters, reply,
                 [](CQuorvelRequest &r) { return r.SendResult(KG_SUCCESS); });
}

VHQUORVEL_API int ReleaseURL(VHWorkerData *context, const char *fileName, ParamP *parameters,
                             PReturnResponse reply) {
    // The client's number never stands for a handle of the portal: none was issued.
    return serve(context, fileName, parameters, reply,
                 [](CQuorvelRequest &r) { return r.SendResult(KGReleaseURL(0)); });
}

VHQUORVEL_API int AddUser(VHWorkerData *context, const char *fileName, ParamP *parameters,
                          PReturnResponse reply) {
    return serve(context, fileName, parameters, reply,
                 [](CQuorvelRequest &r) { return r.SendResult(KGAddUser(r.text(0), r.text(1))); });
}

VHQUORVEL_API int ChangePassword(VHWorkerData *context, const char *fileName, ParamP *parameters,
                                 PReturnResponse reply) {
    return serve(context, fileName, parameters, reply, [](CQuorvelRequest &r) {
        return r.SendResult(KGChangePassword(r.text(0), r.text(1), r.text(0), r.text(2)));
    });
}

VHQUORVEL_API int VerifyXML(VHWorkerData *context, const char *fileName, ParamP *parameters,
                            PReturnResponse reply) {
    // Parameters 1 and 2 are not used.
    return serve(context, fileName, parameters, reply, [](CQuorvelRequest &r) {
        char message[kVerifyMessageSize] = "";
        PortalStatus status = testConvert(r, r.textOrEmpty(0), message, kVerifyMessageSize);
        return r.SendResult(status, message);
    });
}

VHQUORVEL_API int getDLLPath(char *folder) {
    if (!folder)
        return 0;
    folder[0] = '\0';
    qk::guarded([&] {
        std::string path = quorvel::dllPath();
        if (path.size() < kTextSize)
            std::memcpy(folder, path.c_str(), path.size() + 1);
    });
    return 0;
}

VHQUORVEL_API int getFilename(char *name) {
    if (!name)
        return -1;
    return qk::guardedOr(-1, [&] {
        std::string problem;
        std::string path = quorvel::createReceivedFile(problem);
        if (path.size() >= kTextSize) {
            ::unlink(path.c_str());
            problem = path + ": its path is too long";
            path.clear();
        }
        if (!path.empty()) {
            std::memcpy(name, path.c_str(), path.size() + 1);
            return 0;
        }
        // The service raises the text: the folder and the reason after its own words.
        std::snprintf(name, kTextSize, "Cannot open file name on server: %s", problem.c_str());
        return -2;
    });
}
