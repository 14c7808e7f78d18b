/*
 * Implements the per-handle bridge object. It logs on through m_link, keeps a table of local
 * transactions whose ids m_ids maps to the host's query ids, and copies query results, memo texts
 * and table links into malloc'd records that the KB free entries release. A query runs as
 * beginQuery (local transaction, then remote query), repeated fetchQuery calls, reads through
 * getFieldValue or getFieldValues, and then endQuery, which tears down both sides. runLookup wraps
 * that sequence for internal lookups. Failures are recorded in m_error through setError, and
 * cleanup paths save and restore m_error so that teardown does not overwrite the failure being
 * returned.
 */
#include "cbridgeobject.h"

#include "kbrecords.h"
#include "kbtrace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

CBridgeObject::CBridgeObject() : m_link(m_error) {}

// Each double quote is doubled, so a"b becomes a""b. The reserve is only a lower bound on the
// result's size.
std::string kbQuote(const std::string &value) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out;
}

// Each step runs only if every earlier one succeeded, and user roles are loaded only when the
// version read is 5. Only a failed login is written to standard error; failures in the later steps
// are not.
uint32_t CBridgeObject::logon(const KnLogonRecord &record) {
    uint32_t status = m_link.login(record, m_profile);
    if (status != DS_OK)
        reportLogonFailure(status);
    if (status == DS_OK)
        status = readKelmVersion();
    if (status == DS_OK)
        status = loadLanguageDescription();
    if (status == DS_OK && m_profile.kelmVersion == 5)
        status = loadUserRoles();
    return status;
}

void CBridgeObject::reportLogonFailure(uint32_t status) const {
    // The bridge keeps no log: the host's texts (for a refused logon: why,
    // and where) go to standard error.
    std::string texts;
    // Non-empty texts are joined, the first prefixed with ": " and the rest with "; ". For
    // example, args "bad", "", "x" give ": bad; x".
    for (const std::string &a : m_error.args)
        if (!a.empty())
            texts += (texts.empty() ? ": " : "; ") + a;
    std::fprintf(stderr, "qkdirectproxy: the ERP logon failed with status %u%s\n", status, texts.c_str());
}

void CBridgeObject::getUserProfile(KnUserRecord &record) const {
    // Empty strings are handed out as null. The others point into m_profile and stay valid only
    // until the profile is rewritten.
    auto view = [](const std::string &text) { return text.empty() ? nullptr : text.c_str(); };
    record.packComb = view(m_profile.packComb);
    record.userName = view(m_profile.userName);
    record.userType = m_profile.userType;
    record.userLang = m_profile.userLang;
    record.userLocale = view(m_profile.userLocale);
    record.userZone = view(m_profile.userZone);
}

uint32_t CBridgeObject::createTransaction(CTransaction *&transaction, int32_t company) {
    transaction = nullptr;
    // The id is drawn from m_ids here, but it is mapped to a remote id only later, in beginQuery.
    std::unique_ptr<CTransaction> made(new (std::nothrow) CTransaction);
    if (!made)
        return setError(DS_NO_MEMORY);
    made->company = company;
    made->id = m_ids.getNewId();
    // The raw pointer is taken before the move, because made is empty afterwards.
    CTransaction *raw = made.get();
    bool stored = false;
    // The first empty slot, left behind by deleteTransaction, is reused before the vector grows.
    // If push_back throws, made still owns the transaction and frees it.
    for (auto &slot : m_transactions)
        if (!slot) {
            slot = std::move(made);
            stored = true;
            break;
        }
    if (!stored) {
        try {
            m_transactions.push_back(std::move(made));
        } catch (const std::bad_alloc &) {
            return setError(DS_NO_MEMORY);
        }
    }
    transaction = raw;
    return DS_OK;
}

uint32_t CBridgeObject::findTransaction(uint32_t id, CTransaction *&transaction) {
    transaction = nullptr;
    for (auto &slot : m_transactions)
        if (slot && slot->id == id) {
            transaction = slot.get();
            return DS_OK;
        }
    return setError(DS_NOT_POSSIBLE);
}

// Removing the mapping and resetting the slot keeps m_ids and m_transactions in step. The null
// slot stays in the vector for reuse.
uint32_t CBridgeObject::deleteTransaction(uint32_t id) {
    for (auto &slot : m_transactions)
        if (slot && slot->id == id) {
            m_ids.remove(id);
            slot.reset();
            return DS_OK;
        }
    kbTrace("The transaction does not exist!\n");
    return setError(DS_NOT_POSSIBLE);
}

uint32_t CBridgeObject::beginQuery(uint32_t &id, const CBridgeQuery &query, int32_t company) {
    // A negative company is refused before any transaction or remote query exists.
    if (company < 0)
        return setError(DS_COMPANY);
    CTransaction *transaction = nullptr;
    uint32_t status = createTransaction(transaction, company);
    if (status != DS_OK)
        return status;
    id = transaction->id;
    if (!transaction->query.copyFrom(query)) {
        deleteTransaction(id);
        return setError(DS_NO_MEMORY);
    }
    uint32_t remoteId = 0;
    status = m_link.beginQuery(remoteId, query, company);
    if (status != DS_OK) {
        // The error record is saved and restored around the cleanup, so it still holds what was
        // recorded for the link's failure.
        CBridgeError kept = m_error;
        deleteTransaction(id);
        m_error = kept;
        return status;
    }
    // The local id is mapped to the host's query id; fetchQuery, endQuery and getFieldValue all go
    // through this mapping.
    if (!m_ids.add(id, remoteId)) {
        deleteTransaction(id);
        return setError(DS_NOT_POSSIBLE);
    }
    return DS_OK;
}

uint32_t CBridgeObject::fetchQuery(uint32_t id) {
    CTransaction *transaction = nullptr;
    uint32_t status = findTransaction(id, transaction);
    if (status != DS_OK)
        return status;
    uint32_t remoteId = 0;
    // Both the transaction and its id mapping must exist. The link's status is returned as is;
    // runLookup treats DS_END_OF_FILE and DS_NO_RECORD from it as the end of the rows.
    if (!m_ids.lookup(id, remoteId))
        return setError(DS_NOT_POSSIBLE);
    return m_link.fetchQuery(remoteId);
}

uint32_t CBridgeObject::endQuery(uint32_t id) {
    uint32_t remoteId = 0;
    // The remote query is ended only when a mapping exists, and its status is ignored; the answer
    // is that of the local deletion.
    if (m_ids.lookup(id, remoteId))
        m_link.endQuery(remoteId);
    return deleteTransaction(id);
}

uint32_t CBridgeObject::getFieldValue(uint32_t id, const std::string &name, uint32_t element, uint16_t trim,
                                      CBridgeValue &value) {
    uint32_t remoteId = 0;
    if (!m_ids.lookup(id, remoteId))
        return setError(DS_NOT_POSSIBLE);
    return m_link.getFieldValue(remoteId, name, element, trim, value);
}

void CBridgeObject::splitIndexedColumn(const std::string &column, std::string &name, uint32_t &element) {
    name = column;
    element = 0;
    size_t open = column.find('[');
    // The text between the brackets must be non-empty, and the column must end in ']'. Otherwise
    // the column is used whole as element 0; for example, "f[]" is left unchanged.
    if (open == std::string::npos || column.size() < open + 3 || column.back() != ']')
        return;
    std::string digits = column.substr(open + 1, column.size() - open - 2);
    uint64_t number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return;
        number = number * 10 + static_cast<uint64_t>(c - '0');
        // Values above 32 bits are rejected partway through, so "f[4294967296]" is also left
        // whole.
        if (number > 0xFFFFFFFFu)
            return;
    }
    name = column.substr(0, open);
    // For example, "tab.f[3]" gives "tab.f" and element 3, while "f[4294967295]" gives "f" and
    // element 0.
    element = number == 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(number);
}

uint32_t CBridgeObject::getIndexedFieldValue(uint32_t id, const std::string &column, uint16_t trim,
                                             CBridgeValue &value) {
    std::string name;
    uint32_t element = 0;
    splitIndexedColumn(column, name, element);
    return getFieldValue(id, name, element, trim, value);
}

uint32_t CBridgeObject::getFieldValues(uint32_t id, uint32_t &count, void **&buffers, uint32_t *&sizes,
                                       uint16_t trim) {
    buffers = nullptr;
    sizes = nullptr;
    CTransaction *transaction = nullptr;
    uint32_t status = findTransaction(id, transaction);
    if (status != DS_OK)
        return status;
    const std::vector<std::string> *columns = transaction->query.getColumns();
    if (!columns)
        return setError(DS_NOT_POSSIBLE);
    // count is set before allocation, so it keeps the column count even when a later step fails
    // and buffers stays null.
    count = static_cast<uint32_t>(columns->size());
    void **madeBuffers = static_cast<void **>(std::calloc(count ? count : 1, sizeof(void *)));
    uint32_t *madeSizes = static_cast<uint32_t *>(std::calloc(count ? count : 1, sizeof(uint32_t)));
    if (!madeBuffers || !madeSizes) {
        std::free(madeBuffers);
        std::free(madeSizes);
        return setError(DS_NO_MEMORY);
    }
    CBridgeValue value;
    for (uint32_t i = 0; i < count; i++) {
        status = getIndexedFieldValue(id, (*columns)[i], trim, value);
        if (status == DS_OK) {
            uint16_t type = value.getType();
            // Value types that carry no data get size 0 and a null buffer.
            bool empty = type == KN_VALUE_NONE || type == KN_VALUE_UNSUPPORTED ||
                         type == KN_VALUE_EMPTY_DATE || type == KN_VALUE_NO_MEMORY;
            uint32_t size = empty ? 0 : value.getSize();
            madeSizes[i] = size;
            if (size) {
                bool text = type == KN_VALUE_STRING;
                // Strings get a trailing zero byte that is not counted in the size handed out.
                void *buffer = std::malloc(size + (text ? 1 : 0));
                if (!buffer) {
                    status = setError(DS_NO_MEMORY);
                } else {
                    std::memcpy(buffer, value.getData(), size);
                    if (text)
                        static_cast<char *>(buffer)[size] = 0;
                    madeBuffers[i] = buffer;
                }
            }
        }
        if (status != DS_OK) {
            // Any failing column frees every buffer made so far, so the caller gets either all the
            // columns or none.
            kbFreeFieldValues(count, &madeBuffers, &madeSizes);
            return status;
        }
    }
    buffers = madeBuffers;
    sizes = madeSizes;
    return DS_OK;
}

uint32_t CBridgeObject::getMemoText(int32_t company, uint32_t number, uint16_t trim, CBridgeValue &value) {
    return m_link.getMemoText(company, number, trim, value);
}

uint32_t CBridgeObject::getTableLinkPathInfo(const char *from, const char *to, KbLinkPathInfo *&info) {
    // The record is allocated before the names are checked, so null names answer DS_OK with an
    // empty record.
    info = static_cast<KbLinkPathInfo *>(std::calloc(1, sizeof(KbLinkPathInfo)));
    if (!info)
        return setError(DS_NO_MEMORY);
    if (!from || !to)
        return DS_OK;
    std::vector<KelmRemoteLink> links;
    uint32_t status = m_link.getTableLinks(from, to, links);
    if (status != DS_OK) {
        freeLinkPathInfo(&info);
        return status;
    }
    if (links.empty())
        return DS_OK;
    auto *link = static_cast<KbLink *>(std::calloc(1, sizeof(KbLink)));
    bool ok = link != nullptr;
    if (ok) {
        // The link is attached before it is filled, so freeLinkPathInfo can reach every partial
        // allocation; the zeroed calloc slots mark the parts not yet made. All returned field
        // pairs go into this single KbLink.
        info->links = link;
        info->count = 1;
        uint32_t n = static_cast<uint32_t>(links.size());
        link->fromTable = kbCopyText(from);
        link->toTable = kbCopyText(to);
        link->fromFields = static_cast<char **>(std::calloc(n, sizeof(char *)));
        link->toFields = static_cast<char **>(std::calloc(n, sizeof(char *)));
        link->fieldCount = n;
        ok = link->fromTable && link->toTable && link->fromFields && link->toFields;
        for (uint32_t i = 0; ok && i < n; i++) {
            link->fromFields[i] = kbCopyText(links[i].fromField.c_str());
            link->toFields[i] = kbCopyText(links[i].toField.c_str());
            ok = link->fromFields[i] && link->toFields[i];
        }
    }
    if (!ok) {
        freeLinkPathInfo(&info);
        return setError(DS_NO_MEMORY);
    }
    return DS_OK;
}

uint32_t CBridgeObject::runLookup(const char *select, const char *from, const char *where,
                                  const char *orderBy,
                                  const std::function<uint32_t(uint32_t id, bool &stop)> &row) {
    CBridgeQuery query;
    // Group-by and misc clauses are left empty.
    if (!query.setup(select, from, where, "", orderBy, ""))
        return setError(DS_NO_MEMORY);
    return runLookup(query, row);
}

uint32_t CBridgeObject::runLookup(const CBridgeQuery &query,
                                  const std::function<uint32_t(uint32_t id, bool &stop)> &row) {
    uint32_t id = 0;
    // Lookups always run with company 0.
    uint32_t status = beginQuery(id, query, 0);
    if (status != DS_OK)
        return status;
    for (;;) {
        status = fetchQuery(id);
        if (status != DS_OK) {
            if (status == DS_END_OF_FILE || status == DS_NO_RECORD)
                status = DS_OK;
            break;
        }
        // row can end the loop early by setting stop, without making that an error.
        bool stop = false;
        status = row(id, stop);
        if (status != DS_OK || stop)
            break;
    }
    // The error record is saved around endQuery so that its deletion cannot replace the failure
    // being returned.
    CBridgeError kept = m_error;
    endQuery(id);
    m_error = kept;
    return status;
}

uint32_t CBridgeObject::readString(uint32_t id, const char *column, std::string &text, uint16_t trim,
                                   uint32_t element) {
    // Values are read into the shared m_lookupValue, so the text is copied out before the next
    // read overwrites it.
    uint32_t status = getFieldValue(id, column, element, trim, m_lookupValue);
    if (status != DS_OK)
        return status;
    const char *value = nullptr;
    if (!m_lookupValue.getString(value))
        return setError(DS_COLUMN_TYPE, column);
    // getSize gives the length, so all of the value's bytes are copied, including any zero bytes
    // inside it.
    text.assign(value, m_lookupValue.getSize());
    return DS_OK;
}

uint32_t CBridgeObject::readLong(uint32_t id, const char *column, int32_t &value) {
    // Numbers and enums are read from element 0 without trimming.
    uint32_t status = getFieldValue(id, column, 0, KN_TRIM_NONE, m_lookupValue);
    if (status != DS_OK)
        return status;
    return m_lookupValue.getLong(value) ? DS_OK : setError(DS_COLUMN_TYPE, column);
}

uint32_t CBridgeObject::readEnum(uint32_t id, const char *column, int32_t &value) {
    uint32_t status = getFieldValue(id, column, 0, KN_TRIM_NONE, m_lookupValue);
    if (status != DS_OK)
        return status;
    return m_lookupValue.getEnum(value) ? DS_OK : setError(DS_COLUMN_TYPE, column);
}
