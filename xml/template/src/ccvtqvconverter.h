// CCvtQVConverter: the object behind a CT handle. It keeps the print engine
// open for its life and generates report files one after the other: the
// print job with the report's tables, the sections and objects (through
// CCvtQVTemplateCreator), the export to the output file, and the printer.
#pragma once

#include "ccvtqvlogon.h"
#include "cstrbuf.h"
#include "ctapi.h"

#include "laapi.h"

#include <string>

class CCvtQVConverter {
  public:
    explicit CCvtQVConverter(char kind);
    virtual ~CCvtQVConverter() = default;
    CCvtQVConverter(const CCvtQVConverter &) = delete;
    CCvtQVConverter &operator=(const CCvtQVConverter &) = delete;

    // Loads and opens the print engine unless done: CT_ENGINE_NOT_LOADED or
    // CT_ENGINE_ERROR.
    CTStatus openEngine();
    // Ends every use of the engine (before the object is freed).
    void close();

    CTStatus setZPSInfo(const ZPS_INFO *record);
    CTStatus generate(LAHANDLE layout, const char *layoutFile, const char *database, const char *outputFile,
                      const char *tableBase, const char *title, const char *comments, int32_t reservedValue);

    const char *lastErrorText() const { return lastError.getText(); }

    // Services of the template creator: the alias of a table, and the last
    // error text taken from the engine (the job's error) or the layout
    // extractor (its text for a code).
    std::string alias(int table) const;
    void setEngineError(int16_t job);
    void setLayoutError(LAStatus code);

  private:
    CTStatus prepare(LAHANDLE layout, const char *database, const char *tableBase);
    CTStatus createJob(const char *title, const char *comments);
    CTStatus exportReport();
    CTStatus choosePrinter();
    void finish();

    int32_t reserved = 0;
    int16_t jobNumber = 0;
    int codePage = 0;
    LAHANDLE layoutHandle = 0;
    CStrBuf layoutPath;
    CStrBuf reportPath;
    CStrBuf lastError;
    CCvtQVLogon logon;
    int engineLoaded = 0;
    int engineOpen = 0;
    int zpsInfoSet = 0;
    int ownsLayoutHandle = 0;
    int portrait = 1;
};
