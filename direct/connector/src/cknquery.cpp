/*
 * Runs one ERP query through the database and query-processor layers. prepare builds the query
 * text from the definition, parses it, opens each FROM table with connector-owned column buffers,
 * and groups the select names by real table and column; execute and fetch then drive the
 * processor. Its createVariable and columnData callbacks route each fetched value into the
 * matching column buffer, or to a shared placeholder that swallows it. clear releases the parsed
 * query, tables and bindings, and all failures go to the shared error record.
 */
#include "cknquery.h"

#include "al_init.h"
#include "al_isutl.h"
#include "dafilehelpers.h"
#include "knapi.h"
#include "kncolumndata.h"
#include "qpd_dd.h"

#include <cstdlib>
#include <cstring>

// One static record for every variable that binds nothing; columnData recognises it by address and
// never decodes into it.
KnColumn CKnQuery::s_placeholder{};

// Frees every buffer, including those of columns built before a failure; openTable resets the
// handle after a failed open so close is only called on an opened cursor.
CKnTable::~CKnTable() {
    if (handle)
        kdb_close(handle);
    for (KnColumn &c : columns)
        free(c.dest);
}

uint32_t CKnTable::buildColumns(const dd_table &dd, SAnsiString &refused) {
    for (int i = 0; i < dd.ncolumns; i++) {
        const dd_column &col = dd.columns[i];
        // Combined columns, columns without elements and unnamed columns get no record, so they
        // are never read from the table.
        if (col.type == DD_COMPOSITE || col.depth == 0 || !col.name[0])
            continue;
        KnColumn record{};
        // A dictionary may name a column with up to 20 characters; the
        // open call's record holds 17. A cut name could read another column.
        size_t length = strnlen(col.name, sizeof col.name);
        // The name must leave room for a terminator; because the record starts zeroed, the copy
        // below stays terminated.
        if (length >= sizeof record.name) {
            refused = SAnsiString(col.name, length);
            return DS_COLUMN_NAME;
        }
        record.depth = col.depth;
        // The element size is the dictionary length shared out over the elements, e.g. length 40
        // with depth 4 gives 10 bytes per element.
        record.size = static_cast<uint16_t>(col.length / col.depth);
        memcpy(record.name, col.name, length);
        record.type = col.type;
        // The buffer holds every element and is at least one byte, so calloc is never asked for
        // zero bytes.
        record.dest = calloc(std::max<size_t>(1, static_cast<size_t>(record.size) * record.depth), 1);
        if (!record.dest)
            return DS_NO_MEMORY;
        columns.push_back(record);
    }
    return DS_OK;
}

KnColumn *CKnTable::findColumn(const char *qualifiedName) {
    for (KnColumn &c : columns)
        if (strcmp(c.name, qualifiedName) == 0)
            return &c;
    return nullptr;
}

CKnQuery::~CKnQuery() { clear(); }

// Linear search by alias; the flag decides whether a miss is recorded, so callers that only probe
// leave the error record untouched.
CKnTable *CKnQuery::findTable(const char *alias, bool record) {
    for (auto &t : m_tables)
        if (t->alias == alias)
            return t.get();
    if (record)
        m_error.set(DS_ALIAS_UNKNOWN, alias);
    return nullptr;
}

// A repeated alias is refused before any dictionary lookup or open, so no second cursor is made
// for it.
uint32_t CKnQuery::openTable(const SAnsiString &table, const SAnsiString &alias) {
    if (findTable(alias.c_str(), false))
        return m_error.set(DS_ALIAS_TWICE, alias.c_str());
    std::unique_ptr<CKnTable> t;
    try {
        t = std::make_unique<CKnTable>(alias, table);
    } catch (...) {
        return m_error.set(DS_NO_MEMORY);
    }
    dd_table *dd = srdd(table.c_str());
    if (!dd)
        return m_error.setErp(kdb_errno);
    try {
        SAnsiString refused;
        uint32_t status = t->buildColumns(*dd, refused);
        if (status != DS_OK)
            return m_error.set(status, refused.isEmpty() ? nullptr : refused.c_str());
    } catch (...) {
        return m_error.set(DS_NO_MEMORY);
    }
    // The open call receives the column array itself, so the columns must be complete before it
    // and never reallocated afterwards; the company number is cut to 16 bits.
    if (kdb_open(&t->handle, table.c_str(), static_cast<uint16_t>(company), t->columns.data(),
                 static_cast<int>(t->columns.size()), transaction) != 0) {
        t->handle = nullptr;
        return m_error.setErp(kdb_errno);
    }
    // Only an opened table is kept; on every earlier return the unique pointer destroys the table
    // and its buffers.
    m_tables.push_back(std::move(t));
    return DS_OK;
}

// fail clears the whole query on every error; recorded is set when the status was already recorded
// with its texts, so they are not overwritten.
uint32_t CKnQuery::prepare(const KnQueryRecord &record, int32_t companyNumber) {
    auto fail = [&](uint32_t status, bool recorded = false) {
        clear();
        return recorded ? status : m_error.set(status);
    };
    company = companyNumber;
    uint32_t status = definition.setup(record);
    if (status != DS_OK)
        return fail(status);
    SAnsiString text;
    status = definition.buildText(text);
    if (status != DS_OK)
        return fail(status);
    queryId = SqlParse(text.c_str(), transaction, 0);
    if (!queryId)
        return fail(m_error.setErp(kdb_errno), true);
    KnTextList tables, aliases;
    status = definition.parseFrom(tables, aliases);
    // A FROM text that parses but names no table is refused as a FROM error.
    if (status == DS_OK && tables.empty())
        status = DS_FROM;
    if (status != DS_OK)
        return fail(status);
    for (size_t i = 0; i < tables.size(); i++) {
        status = openTable(tables[i], aliases[i]);
        if (status != DS_OK)
            return fail(status, true);
    }
    // Each distinct select name is split into alias and column and requalified with the real table
    // name, so a self-join such as a.x and b.x over FROM "T a, T b" gives one binding T.x holding
    // both names in select order.
    try {
        for (const SAnsiString &name : definition.uniqueNames()) {
            SAnsiString alias, column, qualified;
            if (!TablePart(name.c_str(), alias) || !StripTableQualifier(name.c_str(), column))
                return fail(DS_NO_MEMORY);
            CKnTable *t = findTable(alias.c_str());
            if (!t)
                return fail(DS_ALIAS_UNKNOWN, true);
            if (!QualifyColumnName(t->name.c_str(), column.c_str(), qualified))
                return fail(DS_NO_MEMORY);
            CKnFieldBinding *binding = nullptr;
            for (auto &b : m_bindings)
                if (b->qualifiedName == qualified)
                    binding = b.get();
            if (!binding) {
                m_bindings.push_back(std::make_unique<CKnFieldBinding>());
                binding = m_bindings.back().get();
                binding->qualifiedName = qualified;
            }
            binding->names.push_back(name);
        }
    } catch (...) {
        return fail(DS_NO_MEMORY);
    }
    return DS_OK;
}

// execute needs a parsed query and fetch needs an executed one; both otherwise record that the
// call is not possible.
uint32_t CKnQuery::execute() {
    if (!queryId)
        return m_error.set(DS_NOT_POSSIBLE);
    if (SqlExec(queryId, company) != 0)
        return m_error.setErp(kdb_errno);
    executed = true;
    return DS_OK;
}

uint32_t CKnQuery::fetch() {
    if (!queryId || !executed)
        return m_error.set(DS_NOT_POSSIBLE);
    if (SqlFetch(queryId) == 0)
        return DS_OK;
    // The ERP number is read once and recorded; 111 and 110 are answered as no-record and
    // end-of-file while the recorded status remains the ERP one.
    int erp = kdb_errno;
    uint32_t status = m_error.setErp(erp);
    if (erp == 111)
        return DS_NO_RECORD;
    if (erp == 110)
        return DS_END_OF_FILE;
    return status;
}

// After stop, fetch refuses until execute runs again; the parsed query and open tables stay.
void CKnQuery::stop() {
    if (queryId)
        SqlBreak(queryId);
    executed = false;
}

void CKnQuery::clear() {
    company = -1;
    definition.clear();
    if (queryId) {
        SqlClose(queryId);
        queryId = 0;
    }
    m_tables.clear();
    m_bindings.clear();
    executed = false;
}

// Only value and record kinds can bind; any other kind gets the placeholder.
intptr_t CKnQuery::createVariable(const char *name, uint8_t kind, intptr_t *tableHandle) {
    intptr_t placeholder = reinterpret_cast<intptr_t>(&s_placeholder);
    if (kind != SQL_KIND_VALUE && kind != SQL_KIND_RECORD)
        return placeholder;
    CKnFieldBinding *binding = nullptr;
    for (auto &b : m_bindings)
        if (b->qualifiedName == name)
            binding = b.get();
    CKnTable *t = nullptr;
    SAnsiString qualified;
    // The counter hands out each select name once, so a further request for the same table.column
    // gets the placeholder.
    if (binding) {
        // table.column: the n-th request binds the n-th select name, which keeps self-joins apart.
        if (binding->next >= binding->names.size())
            return placeholder;
        SAnsiString alias;
        if (!TablePart(binding->names[binding->next++].c_str(), alias))
            return placeholder;
        t = findTable(alias.c_str());
        qualified = binding->qualifiedName;
    } else {
        // The processor names the column by its alias: alias.column.
        SAnsiString alias, column;
        if (!TablePart(name, alias) || !StripTableQualifier(name, column))
            return placeholder;
        // Names outside the select list are looked up without recording a miss.
        t = findTable(alias.c_str(), false);
        if (!t || !QualifyColumnName(t->name.c_str(), column.c_str(), qualified))
            return placeholder;
    }
    if (!t)
        return placeholder;
    // The table handle is written for record kinds too, but only value kinds get a column record
    // back.
    if (tableHandle)
        *tableHandle = reinterpret_cast<intptr_t>(t->handle);
    KnColumn *column = kind == SQL_KIND_VALUE ? t->findColumn(qualified.c_str()) : nullptr;
    return column ? reinterpret_cast<intptr_t>(column) : placeholder;
}

void CKnQuery::columnData(KnColumn *record, const unsigned char *bytes, uint16_t count) {
    if (record != &s_placeholder)
        DecodeColumnData(record, bytes, count);
}
