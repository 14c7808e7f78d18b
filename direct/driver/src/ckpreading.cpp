/*
 * Builds and runs the SQL engine for a chain of open tables and moves each result row into the
 * caller's buffers. buildAndExecute links every table to the first one, builds the engine, maps
 * server-side expression fields to function ids, executes, and stores the engine on the first
 * table. readNext, lookupMatching and the copy functions reach the engine through table->first.
 * The first table moves the engine forward. Each table copies its own read fields, the last table
 * also copies its index fields, and the first fills the server expressions. fetchMemo reads memo
 * texts back later, either from a memo store or through the session.
 */
#include "ckpreading.h"

#include "ckpconverter.h"
#include "ckpsession.h"
#include "ckpsqlexprparser.h"
#include "ckpsqlgenerator.h"
#include "physdbfilehandle.h"

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// printf-style checking of the arguments against the format.
void logLine(CKPSession *session, const char *format, ...) __attribute__((format(printf, 2, 3)));
void logLine(CKPSession *session, const char *format, ...) {
    // vsnprintf cuts longer messages to 511 characters.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    session->log(text);
}

// Every table reaches the engine through the first table of its chain. The result is null before a
// build has stored one.
CKPSQLEngine *engineOf(PhysDbFileHandle *table) {
    return table && table->first ? table->first->engine : nullptr;
}

} // namespace

KPResult CKPReading::buildAndExecute(CKPSession *session, CKPBuildInput in, const SQLOptionsRecord *options,
                                     const CKPExpressions &expressions, bool textOnly,
                                     SQLQueryTextRecord *queryText, char *errorText) {
    if (!session || !in.tables || !in.tableRecords || in.tableCount == 0)
        return KP_FAILED;
    // The engine's options over the defaults, by the smaller of the sizes.
    SQLOptionsRecord local{};
    // size tells copySizedRecord how much of local it may fill. reserved2 keeps its preset value
    // when the caller's record is too short to reach it.
    local.size = sizeof local;
    local.reserved2 = 0xFFFFFFFFu;
    void *destination = &local;
    CKPConverter::copySizedRecord(options, &destination);
    // The selection is taken only when the caller passed options.
    in.selection = options ? local.selection : nullptr;

    PhysDbFileHandle *first = in.tables[0], *last = in.tables[in.tableCount - 1];
    for (uint16_t t = 0; t < in.tableCount; ++t) {
        PhysDbFileHandle *table = in.tables[t];
        if (!table || !in.tableRecords[t])
            return KP_FAILED;
        // Each table records its position and the chain's ends. readNext later uses these to
        // decide which table advances the engine and which copies index fields.
        table->position = t;
        table->firstTable = t == 0;
        table->lastTable = t + 1 == in.tableCount;
        table->first = first;
        table->last = last;
        table->reset();
        if (table->setAlias(in.tableRecords[t]->alias) != KP_OK)
            return KP_NO_MEMORY;
    }
    // With nothrow, a failed allocation becomes KP_NO_MEMORY instead of an exception.
    CKPSQLEngine *engine = new (std::nothrow) CKPSQLEngine(session);
    if (!engine)
        return KP_NO_MEMORY;
    KPResult r = engine->build(in, errorText);
    if (r == KP_OK && !textOnly) {
        // Function ids are set up only when there are at least as many fields as definitions. 3
        // fields and 2 definitions pass; 2 fields and 3 definitions skip this step.
        if (expressions.fields && expressions.definitions && expressions.fieldCount > 0 &&
            expressions.fieldCount >= expressions.definitionCount) {
            // The expression info lives on the first table, where copySpecialIntoReadBuffer reads
            // it.
            CKPReadInfo &info = first->readInfo;
            info.exprs = new (std::nothrow) CKPSQLExprInfo[expressions.fieldCount];
            if (!info.exprs)
                r = KP_NO_MEMORY;
            else
                info.exprCount = expressions.fieldCount;
            for (uint16_t i = 0; r == KP_OK && i < expressions.fieldCount; ++i) {
                const SQLExpressionField *field = expressions.fields[i];
                // Locally computed or unnamed fields keep CKPSQLExprInfo's default functionId.
                if (!field || !field->onServer || !field->name)
                    continue;
                // The first definition with the same name decides the function.
                for (uint16_t d = 0; d < expressions.definitionCount; ++d) {
                    const SQLExpressionDefinition *def = expressions.definitions[d];
                    if (def && def->name && std::strcmp(def->name, field->name) == 0) {
                        info.exprs[i].functionId = CKPSQLExprParser::identify(def->expression);
                        break;
                    }
                }
            }
        }
        if (r == KP_OK)
            r = engine->execute(errorText);
    } else if (r == KP_OK && queryText) {
        r = CKPSQLGenerator::displayTexts(engine->query(0), *queryText);
    }
    // On any failure the engine is deleted and the first table's read info is freed, so no
    // half-built state remains on the tables.
    if (r != KP_OK) {
        delete engine;
        first->readInfo.clear();
        return r;
    }
    // first->engine is set only after everything has succeeded.
    first->engine = engine;
    return KP_OK;
}

namespace {

// Copies the current row's values of the fields into a buffer: a query at
// its end, a missing value, the ERP's empty value, or a failed conversion
// leaves the field null; a column beyond the row fails with 7.
template <class Convert>
KPResult copyFields(PhysDbFileHandle *table, const CKPFieldReadInfo *fields, uint32_t count, void *buffer,
                    uint16_t *nulls, Convert convert) {
    CKPSQLEngine *engine = engineOf(table);
    // The buffer and null flags may be null only when there are no fields.
    if (!engine || (count && (!buffer || !nulls)))
        return KP_FAILED;
    for (uint32_t i = 0; i < count; ++i) {
        const CKPFieldReadInfo &f = fields[i];
        const void *data;
        uint32_t length;
        bool isNull;
        // A failed value lookup stops the copy, and fields already filled stay as they are.
        if (engine->value(f.queryPos, f.columnIndex, data, length, isNull) != KP_OK)
            return KP_FAILED;
        // Each field starts as null; only a successful conversion clears the flag.
        nulls[i] = 1;
        if (!isNull && length != 0 && !CKPConverter::isEmptyKelmValue(f.kelmType, data, length) &&
            convert(i, f, data, length, static_cast<char *>(buffer) + f.bufferOffset))
            nulls[i] = 0;
    }
    return KP_OK;
}

} // namespace

KPResult CKPReading::copyFieldsIntoReadBuffer(PhysDbFileHandle *table, void *buffer, uint16_t *nulls) {
    const CKPReadInfo &info = table->readInfo;
    CKPSQLEngine *engine = engineOf(table);
    // The row's company, looked up once for all its cells.
    const int32_t company = engine ? engine->getCompanyNumber() : -1;
    return copyFields(
        table, info.readFields, info.readCount, buffer, nulls,
        [&](uint32_t i, const CKPFieldReadInfo &f, const void *data, uint32_t length, char *out) {
            // memos[i] is null for a field that is not a memo. fetchMemo later uses the cell's
            // index to look up memos, so it must be this field's index i.
            if (CKPConverter::kelmVal2VorlanVal(table->session, f.kelmType, data, length, f.vorlanType,
                                                f.vorlanLength, out, f.enumMap,
                                                info.memos ? info.memos[i] : nullptr, i, company))
                return true;
            logLine(table->session, "########## copyFieldsIntoReadBuffer: unable to convert value %d %d",
                    f.kelmType, f.vorlanType);
            return false;
        });
}

KPResult CKPReading::copyFieldsIntoIndexBuffer(PhysDbFileHandle *table, void *buffer, uint16_t *nulls) {
    const CKPReadInfo &info = table->readInfo;
    return copyFields(table, info.indexFields, info.indexCount, buffer, nulls,
                      [&](uint32_t, const CKPFieldReadInfo &f, const void *data, uint32_t length, char *out) {
                          // Index values stay in their native type and are only fitted to
                          // kelmLength.
                          if (CKPConverter::kelmVal2KelmVal(f.kelmType, data, length, out, f.kelmLength))
                              return true;
                          logLine(table->session,
                                  "########## copyFieldsIntoIndexBuffer: unable to convert value %d.",
                                  f.kelmType);
                          return false;
                      });
}

void CKPReading::copySpecialIntoReadBuffer(PhysDbFileHandle *table, SQLExpressionField **fields,
                                           uint16_t fieldCount, const SQLOptionsRecord *options) {
    const CKPReadInfo &info = table->readInfo;
    CKPSQLEngine *engine = engineOf(table);
    // Does nothing unless exprs matches the fields one to one and the caller's record reaches
    // reserved2 and carries both the expression buffer and the null flags.
    if (!engine || !info.exprs || info.exprCount != fieldCount || !fields || !options ||
        options->size < offsetof(SQLOptionsRecord, reserved2) || !options->expressionBuffer ||
        !options->expressionNulls)
        return;
    char *buffer = static_cast<char *>(options->expressionBuffer);
    int firstServer = -1;
    for (uint16_t i = 0; i < fieldCount && firstServer < 0; ++i)
        if (fields[i] && fields[i]->onServer)
            firstServer = i;
    if (firstServer < 0)
        return;
    // Offsets are relative to the first server field: with base 40, a field at offset 48 lands at
    // buffer + 8.
    uint16_t base = fields[firstServer]->bufferOffset;
    CKPSession *session = table->session;
    for (uint16_t i = uint16_t(firstServer); i < fieldCount; ++i) {
        const SQLExpressionField *field = fields[i];
        if (!field || !field->onServer || field->bufferOffset < base)
            continue;
        char *place = buffer + (field->bufferOffset - base);
        // Null flags are also counted from the first server field, so field 5 with firstServer 3
        // uses expressionNulls[2].
        uint16_t &isNull = options->expressionNulls[i - firstServer];
        // Each server field is zeroed and set null before its value is tried.
        std::memset(place, 0, field->length);
        isNull = 1;
        const char *text = nullptr;
        SAnsiString companyName;
        switch (info.exprs[i].functionId) {
        case KP_FN_COMPANY_NUMBER:
            // The company number needs a signed 32-bit field of at least 4 bytes; otherwise the
            // field stays null.
            if (field->type == SQL_TYPE_INT32S && field->length >= 4) {
                int32_t company = engine->getCompanyNumber();
                std::memcpy(place, &company, 4);
                isNull = 0;
            }
            continue;
        case KP_FN_COMPANY_NAME:
            // companyName keeps the string alive while text points into it.
            companyName = engine->getCompanyName();
            text = companyName.c_str();
            break;
        case KP_FN_LANGUAGE_CODE:
            text = session->getLanguageCode();
            break;
        case KP_FN_LANGUAGE_NAME:
            text = session->getLanguageName();
            break;
        default:
            logLine(session, "########## copySpecialIntoReadBuffer: unable to interpret expression %s.",
                    field->name ? field->name : "");
            continue;
        }
        size_t n = std::strlen(text);
        // A text fits only with room for its terminator: 5 characters need length 6. The zeroed
        // place supplies the terminator.
        if (field->type == SQL_TYPE_STRING && n + 1 <= field->length) {
            std::memcpy(place, text, n);
            isNull = 0;
        }
    }
}

KPResult CKPReading::readNext(PhysDbFileHandle *table, const CKPReadBuffers &buffers, uint16_t &recordRead,
                              SQLExpressionField **fields, uint16_t fieldCount,
                              const SQLOptionsRecord *options, char *errorText) {
    recordRead = 0;
    CKPSQLEngine *engine = engineOf(table);
    if (!engine)
        return KP_FAILED;
    // Only the first table moves the engine to the next row; the later tables copy their columns
    // from that same row.
    if (table->firstTable) {
        bool atEnd = true;
        KPResult r = engine->readNext(atEnd, errorText);
        // At the end of the rows, recordRead stays 0 and r is KP_OK.
        if (r != KP_OK || atEnd)
            return r;
    }
    recordRead = 1;
    KPResult r = copyFieldsIntoReadBuffer(table, buffers.read, buffers.readNulls);
    // Only the last table fills the index buffer, and only the first fills the server expressions.
    if (r == KP_OK && table->lastTable)
        r = copyFieldsIntoIndexBuffer(table, buffers.index, buffers.indexNulls);
    if (r == KP_OK && table->firstTable)
        copySpecialIntoReadBuffer(table, fields, fieldCount, options);
    return r;
}

KPResult CKPReading::lookupMatching(PhysDbFileHandle *table, const void *values, const uint16_t *nulls,
                                    bool lookUp, const CKPReadBuffers &buffers, uint16_t &recordRead,
                                    char *errorText) {
    recordRead = 0;
    if (!table)
        return KP_FAILED;
    // A new lookup sets and runs the query only through the first table. With lookUp false, the
    // tables just read on.
    if (lookUp && table->firstTable && table->engine) {
        KPResult r = table->engine->lookup(table, values, nulls, errorText);
        if (r == KP_OK)
            r = table->engine->execute(errorText);
        if (r != KP_OK)
            return r;
    }
    return readNext(table, buffers, recordRead, nullptr, 0, nullptr, errorText);
}

KPResult CKPReading::fetchMemo(PhysDbFileHandle *table, const SQLMemoCell &cell, char **text,
                               char *errorText) {
    *text = nullptr;
    if (!table)
        return KP_FAILED;
    CKPSession *session = table->session;
    // Cells not fetched with the row are loaded through the session by company and length.
    if (cell.index == SQL_MEMO_NOT_FETCHED) {
        // The cell's third word is the company of the row it was read from.
        SAnsiString memo;
        uint32_t status = session->getMemoText(static_cast<int32_t>(cell.offset), cell.length, memo);
        // Any bridge status other than 200 is mapped to a driver result and error text.
        if (status != 200)
            return session->mapBridgeStatus(status, errorText);
        // The caller receives a malloc'd copy that includes the terminator.
        if (!(*text = static_cast<char *>(std::malloc(memo.length() + 1))))
            return KP_NO_MEMORY;
        std::memcpy(*text, memo.c_str(), memo.length() + 1);
        return KP_OK;
    }
    const CKPReadInfo &info = table->readInfo;
    // An index beyond the read fields, a field that is not a memo, or an empty cell gives no text
    // and KP_OK.
    CKPMemoStore *store = info.memos && cell.index < info.readCount ? info.memos[cell.index] : nullptr;
    if (!store || cell.length == 0)
        return KP_OK;
    // The extra zeroed byte after length terminates the text.
    char *buffer = static_cast<char *>(std::calloc(size_t(cell.length) + 1, 1));
    if (!buffer)
        return KP_NO_MEMORY;
    uint32_t read = 0;
    if (!store->fetch(buffer, cell.length, cell.offset, read)) {
        std::free(buffer);
        session->log("########## SQLFetchPersistentMemoField: error reading memo field");
        return KP_FAILED;
    }
    *text = buffer;
    return KP_OK;
}

KPResult CKPReading::convertToNative(PhysDbFileHandle *table, const void *value, uint32_t valueType,
                                     const SQLFieldRecord &field, void *out, char *errorText) {
    if (!table || !value || !out)
        return KP_FAILED;
    // Only the low 16 bits of valueType name the source type.
    if (CKPConverter::vorlanVal2KelmVal(table->session, static_cast<uint16_t>(valueType & 0xFFFF), value,
                                        field.nativeType, out, field.nativeLength))
        return KP_OK;
    return table->session->mapDriverStatus(KP_CONVERSION_FAILED, errorText);
}
