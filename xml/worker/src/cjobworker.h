// CJobWorker: the one request handler of a worker process. It reads one
// request from standard input, routes it to its handler, and writes one reply
// or error reply to standard output (a secure-URL request is followed by one
// release request on the same pipe).
#pragma once

#include "centerpriselayer.h"
#include "pipechannel.h"

#include "bdapi.h"
#include "ctapi.h"
#include "laapi.h"

#include "cstrbuf.h"

#include <vector>

struct ProcessRun;

// A reply under construction: a header and fields in a buffer of fixed size.
class CReplyBuilder {
  public:
    CReplyBuilder(uint16_t code, uint8_t fieldCount, size_t size = kPipeBufferSize);
    void text(const char *text);
    void uint16(uint16_t value);
    void int32(int32_t value);
    // False when something did not fit.
    bool ok() const { return ok_; }
    const unsigned char *data() const { return buffer_.data(); }
    size_t length() const { return buffer_.size() - remaining_; }

  private:
    std::vector<unsigned char> buffer_;
    unsigned char *cursor_ = nullptr;
    size_t remaining_ = 0;
    bool ok_ = true;
};

// The names of one XML report derived from its layout identity.
struct ReportNames {
    CStrBuf reportId, utc, description;
    CStrBuf levels[4];
    CStrBuf xmlTitle, combinedTitle;
    CStrBuf xmlLock, combinedLock;
};

class CJobWorker : public CPipeChannel {
  public:
    CJobWorker();
    ~CJobWorker() override;

    // Takes the standard handles; 3000 or 3003.
    int takeStdHandles();
    // Serves one request; the worker code it ended with.
    int serve();
    // Routes one message to its handler.
    int dispatch(const unsigned char *message, size_t length);

    // Sets the error text of a code and returns the code.
    int setError(int code);
    int setLayoutError(LAHANDLE handle, LAStatus status);
    int setBodyError(BDHANDLE handle, BDStatus status);
    int setTemplateError(CTHANDLE handle, CTStatus status);
    const char *errorText() const { return errorText_.getText(); }

    // Cross-process lock files.
    int acquireLock(const char *name, int depth, bool *acquired);
    int waitLock(const char *name, int depth);
    int releaseLock(const char *name, bool *acquired);

    CEnterpriseLayer &enterprise() { return layer_; }

    // Request handlers: the cursor stands behind the header, remaining is
    // what is left of the message.
    int handleProcessXml(const unsigned char *cursor, size_t remaining);
    int handleSecureUrl(const unsigned char *cursor, size_t remaining);
    int handleDistributeUrl(const unsigned char *cursor, size_t remaining);
    int handleAddTemplate(const unsigned char *cursor, size_t remaining);
    int handleAddUser(const unsigned char *cursor, size_t remaining);
    int handleChangePassword(const unsigned char *cursor, size_t remaining);
    int handleListTemplates(const unsigned char *cursor, size_t remaining);
    int handleTestConvert(const unsigned char *cursor, size_t remaining);
    int handleChangeFolderNames(const unsigned char *cursor, size_t remaining);
    int handleGetFile(const unsigned char *cursor, size_t remaining);
    int handleHasAdminRights(const unsigned char *cursor, size_t remaining);

    // The process-XML pipeline and its building blocks.
    int runProcessXml(const char *xmlPath, const char *templateTitle, const char *userName,
                      const char *printer, CStrBuf &result);
    int deriveReportNames(LAHANDLE layout, const char *xmlPath, const char *templateTitle,
                          ReportNames &names);
    int createDatabase(LAHANDLE layout, BDHANDLE body, const char *title, CStrBuf &escapedTitle,
                       CStrBuf &databaseFolder);
    int generateTemplate(LAHANDLE layout, CTHANDLE generator, const char *xmlPath, const char *databaseFolder,
                         const char *escapedTitle, const char *title, const char *description,
                         CStrBuf &reportFile);
    int mergeReports(const char *xmlReportPath, const char *templatePath, const char *combinedTitle,
                     const char *localXmlReport, CStrBuf &mergedFile);
    int storeProtectedXml(const char *xmlPath, const char *repositoryFolder, CStrBuf &repositoryFile,
                          CStrBuf &secondText);
    static void removeDatabase(const char *databaseFolder);

    int viewerUrl(const unsigned char *cursor, size_t remaining, bool secure, CStrBuf &url);
    // After a secure-URL reply: the release request.
    int waitForRelease();
    // Changes a stored password of the settings.
    int updateStoredPassword(const char *user, const char *password);

  private:
    // Sends a built reply: 3000, 3001 when it did not fit, 3101 when the
    // write failed (each with its error text).
    int sendReply(const CReplyBuilder &reply);
    // Sends the error reply of a code; the code reported.
    int sendErrorReply(int code);
    // setError with 3266 (a cancel arrived).
    int cancelled();
    // The steps of one process-XML run (processxml.cpp).
    int processXmlSteps(ProcessRun &run, const char *xmlPath, const char *templateTitle, const char *userName,
                        const char *printer, CStrBuf &result);
    int prepareRun(ProcessRun &run, const char *userName);
    int findRunTemplate(ProcessRun &run, const char *templateTitle);
    int resolveReportNames(ProcessRun &run, const char *xmlPath);
    int lockReport(const char *what, const char *lock, int depth, bool *locked);
    int provideXmlReport(ProcessRun &run, const char *xmlPath);
    int generateXmlReport(ProcessRun &run, const char *xmlPath);
    int checkCombinedReport(ProcessRun &run);
    int provideCombinedReport(ProcessRun &run);
    int markCombinedReport(ProcessRun &run);
    int runCombinedReport(ProcessRun &run, const char *xmlPath, const char *userName, const char *printer,
                          CStrBuf &result);

    HANDLE in_ = INVALID_HANDLE_VALUE;
    HANDLE out_ = INVALID_HANDLE_VALUE;
    CEnterpriseLayer layer_;
    CStrBuf errorText_;
    CStrBuf charset_;
};
