// CLayConverter: what an LA handle stands for. It holds the report model of
// the last extraction, the database-field list built from it and the text of
// the last XML error.
#pragma once

#include "cstrbuf.h"
#include "laapi.h"
#include "laymodel.h"

#include <string>
#include <unordered_map>

namespace lay {

class CLayConverter {
  public:
    // Made out of line, so the entry points' file instantiates no member of it.
    CLayConverter();
    CLayConverter(const CLayConverter &) = delete;
    CLayConverter &operator=(const CLayConverter &) = delete;
    virtual ~CLayConverter();

    // Extracts a layout file into the model; on failure the model and the
    // database-field list are empty and the code is returned.
    LAStatus extractLayout(const char *path);
    // Reads only the report id, date and description of a layout file; the
    // model is not touched.
    LAStatus readReportHead(const char *path, std::string &id, std::string &date, std::string &desc);

    const CLayModel &model() const { return model_; }
    int dbFieldCount() const { return dbFields_.count(); }
    const CDbField *dbField(int i) const {
        return static_cast<const CDbField *>(dbFields_.getAt(static_cast<unsigned short>(i)));
    }
    // Index of the first database field of that name; -1 when none.
    int findDbField(const char *name) const;
    // For tests: the names compared by lookups of database fields so far:
    // one per lookup, the entry of that name, whatever the count of fields.
    unsigned long dbFieldComparisons() const { return dbFieldComparisons_; }

    // Text 21000 followed by the message textId with %1..%3 filled in.
    void setLastError(unsigned textId, const char *a1 = nullptr, const char *a2 = nullptr,
                      const char *a3 = nullptr);
    const char *lastError() const { return lastError_.getText(); }

    // Empties the model and the database-field list.
    void clear();

  private:
    LAStatus buildDbFields();
    LAStatus addDbField(const std::string &name, int letter, int zeroForBlank);
    void assignColumnNames();

    CLayModel model_;
    COwnerList dbFields_{kSlots};
    // Database field names to their indexes. Names compare equal exactly when
    // their bytes do, so a hash of the bytes finds them.
    std::unordered_map<std::string, int> dbIndex_;
    mutable unsigned long dbFieldComparisons_ = 0;
    CStrBuf lastError_;
};

// Status texts: the fixed texts of 100, 102 to 106 (text 21000 first), 21019
// without a converter, else the converter's last error text; cut to size.
void statusText(const CLayConverter *converter, LAStatus code, char *buffer, unsigned short size);

} // namespace lay
