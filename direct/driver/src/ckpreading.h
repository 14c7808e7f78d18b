// Building and running the query of a set of open tables and reading its
// rows into the engine's buffers: the work behind the query, read, lookup,
// memo and value-conversion entry points.
#pragma once

#include "ckpresult.h"
#include "ckpsqlengine.h"
#include "qkengine/sqldriver.h"

class CKPSession;
class PhysDbFileHandle;

// The expression fields of a build or a read.
struct CKPExpressions {
    SQLExpressionField **fields = nullptr;
    uint16_t fieldCount = 0;
    SQLExpressionDefinition **definitions = nullptr;
    uint16_t definitionCount = 0;
};

// The engine's buffers of one read.
struct CKPReadBuffers {
    void *read = nullptr;
    uint16_t *readNulls = nullptr;
    void *index = nullptr;
    uint16_t *indexNulls = nullptr;
};

class CKPReading {
  public:
    // Builds the engine of a table set (the first table owns it) and, unless
    // only the texts are wanted, runs it from the first company; the texts
    // of the first query go into queryText when only they are wanted.
    static KPResult buildAndExecute(CKPSession *session, CKPBuildInput input, const SQLOptionsRecord *options,
                                    const CKPExpressions &expressions, bool textOnly,
                                    SQLQueryTextRecord *queryText, char *errorText);
    // Reads the next row for one table of the set: the first table advances
    // the engine, the others copy from the same row.
    static KPResult readNext(PhysDbFileHandle *table, const CKPReadBuffers &buffers, uint16_t &recordRead,
                             SQLExpressionField **fields, uint16_t fieldCount,
                             const SQLOptionsRecord *options, char *errorText);
    // Runs the first table's engine again for the rows whose link fields
    // have the engine's values (each in its field's ERP format), then reads
    // the next row.
    static KPResult lookupMatching(PhysDbFileHandle *table, const void *values, const uint16_t *nulls,
                                   bool lookUp, const CKPReadBuffers &buffers, uint16_t &recordRead,
                                   char *errorText);
    // The text of a memo cell: from the field's memo store, or from the ERP
    // for a text not fetched yet. A new text or null; free() releases it.
    static KPResult fetchMemo(PhysDbFileHandle *table, const SQLMemoCell &cell, char **text, char *errorText);
    // An engine value as the ERP value of a field (3030 when it does not convert).
    static KPResult convertToNative(PhysDbFileHandle *table, const void *value, uint32_t valueType,
                                    const SQLFieldRecord &field, void *out, char *errorText);

    static KPResult copyFieldsIntoReadBuffer(PhysDbFileHandle *table, void *buffer, uint16_t *nulls);
    static KPResult copyFieldsIntoIndexBuffer(PhysDbFileHandle *table, void *buffer, uint16_t *nulls);
    static void copySpecialIntoReadBuffer(PhysDbFileHandle *table, SQLExpressionField **fields,
                                          uint16_t fieldCount, const SQLOptionsRecord *options);
};
