// CKmReportMerger: the object behind a merger handle. It keeps the print
// engine open for its life and merges a template report into a generated
// one: the template's report header, report footer, page header and page
// footer sections are recreated in the generated report, object by object
// with their formats, and the result is saved under a third name.
#pragma once

#include "kmapi.h"

#include <cstdint>
#include <string>
#include <vector>

class CKmReportMerger {
  public:
    CKmReportMerger();
    virtual ~CKmReportMerger() = default;
    CKmReportMerger(const CKmReportMerger &) = delete;
    CKmReportMerger &operator=(const CKmReportMerger &) = delete;

    // Opens the print engine; false when that failed (the object still works
    // as far as it can: every merge then fails with -4).
    bool openEngine();
    void closeEngine();

    // 1 on success, 0 on failure (lastErrorText tells why).
    int32_t merge(const char *templateFile, const char *generatedFile, const char *outputFile,
                  const char *title, const char *comments, int32_t mode, const ZPS_INFO *logon);
    const char *lastErrorText() const { return errorText; }
    int32_t lastErrorCode() const { return errorCode; }

  private:
    bool mergeJobs(const char *title, const char *comments);
    bool copyArea(int area);
    bool prepareSections(int area, bool firstPass);
    bool moveTargetObjects(int area);
    bool copySectionObjects(int area, int16_t templateCode, int16_t targetCode);
    bool copyObject(int area, PXOBJECT object, int16_t targetCode);
    bool copyText(PXOBJECT object, int16_t targetCode, PXOBJECT *made);
    void copyFormats(PXOBJECT from, PXOBJECT to);
    bool placeObject(int area, PXOBJECT from, PXOBJECT to, PXObjectInfo place, int16_t targetCode);
    // A section code of area a (index 0 to 39); -1 beyond.
    static int16_t sectionCode(int area, int index);

    // Errors: a negative merger code with its text, or the engine's error of
    // a job. Both answer false.
    bool fail(int32_t code);
    bool failFrom(int16_t job);

    int16_t templateJob = 0;
    int16_t targetJob = 0;
    std::string templatePath, generatedPath, outputPath;
    int32_t errorCode = 0;
    char errorText[256] = {};
    int32_t engineOpen = 0;
    int32_t mode = 0;
    std::vector<int16_t> heights;
    int heightSum = 0;
    int16_t targetHeight = 0;
};
