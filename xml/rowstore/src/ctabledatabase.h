// CTableDatabase: the database interface behind a row-store handle. The
// text-table database (CXmlCsvDb) is its one implementation.
#pragma once

#include "cstrbuf.h"
#include "xmapi.h"

#include <cstdint>

class CTableDatabase {
  public:
    CTableDatabase();
    CTableDatabase(const CTableDatabase &) = delete;
    CTableDatabase &operator=(const CTableDatabase &) = delete;
    virtual ~CTableDatabase() = default;

    virtual void reset() = 0;
    virtual XMStatus cleanup() = 0;
    virtual void configure(int32_t option) = 0;
    virtual XMStatus openDatabase(const char *path) = 0;
    virtual XMStatus closeDatabase() = 0;
    virtual int isDatabaseOpen() const = 0;
    virtual XMStatus createTable(const char *name, const char *keyName, char keyType, int32_t keyWidth,
                                 int32_t keyDecimals) = 0;
    virtual XMStatus deleteTable(const char *name) = 0;
    virtual XMStatus openTable(const char *name, int32_t unused) = 0;
    virtual XMStatus closeActiveTable() = 0;
    virtual int hasActiveTable() const = 0;
    virtual int isTableExist(const char *name) const = 0;
    virtual XMStatus createField(const char *name, char type, int32_t width, int32_t decimals) = 0;
    virtual XMStatus beginNewRecord() = 0;
    virtual XMStatus seekRecord(int32_t first, int32_t second) = 0;
    virtual XMStatus commitRecord() = 0;
    virtual void trace(const char *format, ...) __attribute__((format(printf, 2, 3))) = 0;
    virtual int isRecordOpen() const = 0;
    virtual XMStatus putStringField(const char *name, const char *text) = 0;
    virtual XMStatus putNumericField(const char *name, double value) = 0;
    virtual XMStatus putNumericField2(const char *name, double value) = 0;
    virtual XMStatus putDateTimeField(const char *name, int16_t year, int16_t month, int16_t day,
                                      int16_t hour, int16_t minute, int16_t second) = 0;
    virtual XMStatus putBooleanField(const char *name, int32_t flag) = 0;
    virtual XMStatus putMemoField(const char *name, const char *text) = 0;
    virtual XMStatus putNullField(const char *name) = 0;

    // The handle's last error text: the error prefix and the text of id with
    // "%1" and "%2" replaced by arg and arg2.
    void setError(unsigned int id, const char *arg = nullptr, const char *arg2 = nullptr);
    // Adds a blank and the text of id, "%1" replaced by arg, to that text.
    void appendError(unsigned int id, const char *arg);
    const CStrBuf &lastError() const { return lastError_; }

    uint16_t type = 0;
    int32_t reserved = 0;

  private:
    CStrBuf lastError_;
};
