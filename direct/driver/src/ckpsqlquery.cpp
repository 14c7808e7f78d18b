/*
 * Runs one ERP query of a build through its session. Execute ends any running query, asks the
 * generator for this execution's texts and begins the query on the session. Fetch advances it and
 * keeps the current row's values, which value reads by column index. End releases the row values
 * and the session handle and sets atEnd. It runs before each execute and on destruction, and
 * afterwards fetch reports the end and value reports nulls.
 */
#include "ckpsqlquery.h"

#include "ckpsession.h"
#include "ckpsqlengine.h"
#include "ckpsqlgenerator.h"

CKPSQLQuery::CKPSQLQuery(CKPSession *session, CKPSQLEngine *engine, uint32_t tableCount, uint32_t position)
    : session(session), engine(engine), member(tableCount, 0), position(position) {}

CKPSQLQuery::~CKPSQLQuery() { end(); }

// Columns are matched by linear search, so a repeated column gets its first index and the list
// holds no duplicates.
uint32_t CKPSQLQuery::addColumn(const SAnsiString &column) {
    int found = findColumn(column);
    return found >= 0 ? uint32_t(found) : uint32_t(columns.Add(column));
}

int CKPSQLQuery::findColumn(const SAnsiString &column) const {
    for (int i = 0; i < columns.GetSize(); ++i)
        if (columns[i] == column)
            return i;
    return -1;
}

void CKPSQLQuery::freeValues() {
    if (values || valueSizes)
        session->freeFieldValues(valueCount, values, valueSizes);
    values = nullptr;
    valueSizes = nullptr;
    valueCount = 0;
}

void CKPSQLQuery::end() {
    freeValues();
    if (handle != 0)
        session->endQuery(handle);
    handle = 0;
    atEnd = true;
}

KPResult CKPSQLQuery::execute(int32_t company, char *errorText) {
    end();
    CKPSQLGenerator::Texts texts;
    bool noRows = false;
    KPResult r = CKPSQLGenerator::queryTexts(*this, *engine, texts, noRows);
    if (r != KP_OK)
        return r;
    // With noRows nothing is sent: the query stays ended, so the next fetch reports the end at
    // once.
    if (noRows)
        return KP_OK;
    uint32_t query = 0;
    uint32_t status = session->beginQuery(query, texts.select.c_str(), texts.from.c_str(),
                                          texts.where.c_str(), texts.orderBy.c_str(), company);
    // 200 is the session's success status; any other status is turned into a result by the
    // session.
    if (status != 200)
        return session->mapBridgeStatus(status, errorText);
    handle = query;
    atEnd = false;
    return KP_OK;
}

KPResult CKPSQLQuery::fetch(bool &end, char *errorText) {
    end = true;
    if (atEnd)
        return KP_OK;
    uint32_t status = session->fetchQuery(handle);
    // Statuses 535 and 536 end the query and report the end without an error.
    if (status == 535 || status == 536) {
        this->end();
        return KP_OK;
    }
    if (status != 200)
        return session->mapBridgeStatus(status, errorText);
    freeValues();
    status = session->getFieldValues(handle, valueCount, values, valueSizes);
    if (status != 200) {
        values = nullptr;
        valueSizes = nullptr;
        valueCount = 0;
        return session->mapBridgeStatus(status, errorText);
    }
    end = false;
    return KP_OK;
}

KPResult CKPSQLQuery::value(uint32_t column, const void *&data, uint32_t &length, bool &isNull) const {
    data = nullptr;
    length = 0;
    isNull = true;
    // An ended query reads every column as null with success.
    if (atEnd)
        return KP_OK;
    if (column >= valueCount || !values || !valueSizes)
        return KP_FAILED;
    data = values[column];
    length = valueSizes[column];
    // A null data pointer in the row marks a null value.
    isNull = data == nullptr;
    return KP_OK;
}
