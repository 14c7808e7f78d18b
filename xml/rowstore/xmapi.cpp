// The XM entry points: each checks its handle and arguments, calls the
// database, and turns the outcome into an XMStatus. Nothing else lives here.
#include "xmapi.h"

#include "cstrbuf.h"
#include "cxmlcsvdb.h"
#include "xmruntime.h"

#include <algorithm>
#include <cstring>

namespace {

// Runs body on the database of handle; 152 for an unknown handle.
template <class Body> XMStatus withDatabase(XMHANDLE handle, Body &&body) {
    return qk::guarded(kXmThrown, [&]() -> XMStatus {
        // The row store is started before the handle lookup in every entry point that goes through
        // this helper.
        startRowStore();
        CTableDatabase *db = findDatabase(handle);
        if (db == nullptr)
            return XM_INVALID_HANDLE;
        return body(*db);
    });
}

// Maps a status to the id of its fixed message; 0 means there is no fixed text, which sends
// XMGetErrorString on to the database's own last error.
unsigned int mappedText(XMStatus code) {
    switch (code) {
    case XM_SUCCESS:
        return kTextNoError;
    case XM_INVALID_HANDLE:
        return kTextInvalidHandle;
    case XM_NO_MEMORY:
        return kTextOutOfMemory;
    case XM_UNDEFINED_TYPE:
        return kTextUndefinedType;
    default:
        return 0;
    }
}

} // namespace

XMAPI XMStatus XMGetErrorString(XMHANDLE handle, XMStatus code, char *buffer, int32_t bufferSize) {
    return qk::guarded(kXmThrown, [&]() -> XMStatus {
        // Only the low 16 bits of bufferSize are kept, so 65536 becomes 0 and nothing is written,
        // while -1 becomes 65535.
        auto size = static_cast<uint16_t>(bufferSize);
        // A null buffer or a zero size returns success without writing anything, not even a
        // terminator.
        if (buffer == nullptr || size == 0)
            return XM_SUCCESS;
        startRowStore();
        CStrBuf text;
        // Codes with fixed text ignore the handle and yield the error prefix followed by that
        // text; any other code falls back to the handle's last database error, and then to the
        // unknown-error text when the handle is not found.
        if (unsigned int id = mappedText(code); id != 0) {
            CStrBuf mapped;
            loadText(kTextErrorPrefix, text);
            loadText(id, mapped);
            text.append(mapped.getText());
        } else if (CTableDatabase *db = findDatabase(handle); db != nullptr) {
            text.assign(db->lastError().getText());
        } else {
            loadText(kTextUnknownError, text);
        }
        // At most size-1 bytes are copied so the terminator always fits: with size 8 and a
        // 20-character text, 7 bytes are copied and buffer[7] becomes '\0'.
        size_t n = std::min<size_t>(text.length(), size - 1u);
        std::memcpy(buffer, text.getText(), n);
        buffer[n] = '\0';
        return XM_SUCCESS;
    });
}

XMAPI XMStatus XMInitDatabase(XMHANDLE *handle, uint16_t type, int32_t codePage, int32_t option) {
    return qk::guarded(kXmThrown, [&]() -> XMStatus {
        if (handle == nullptr)
            return XM_INVALID_HANDLE;
        *handle = 0;
        // Only the text-table type can be created; anything else fails before the row store is
        // started or memory is allocated.
        if (type != XM_TYPE_TEXT_TABLES)
            return XM_UNDEFINED_TYPE;
        startRowStore();
        // Nothrow allocation turns an out-of-memory condition into XM_NO_MEMORY instead of an
        // exception.
        auto *db = new (std::nothrow) CXmlCsvDb;
        if (db == nullptr)
            return XM_NO_MEMORY;
        db->type = XM_TYPE_TEXT_TABLES;
        // The code page is kept in reserved; reset runs before configure so the option is applied
        // to a freshly reset database.
        db->reserved = codePage;
        db->reset();
        db->configure(option);
        XMHANDLE id = addDatabase(db);
        // A zero id means the database was not registered, so it is freed here and nobody else
        // holds it.
        if (id == 0) {
            delete db;
            return XM_NO_MEMORY;
        }
        *handle = id;
        return XM_SUCCESS;
    });
}

XMAPI XMStatus XMCleanupDatabase(XMHANDLE handle) {
    return qk::guarded(kXmThrown, [&]() -> XMStatus {
        // The database is detached from the handle table before cleanup, so the handle is already
        // unknown to other calls while cleanup runs; cleanup's status is returned after the object
        // is deleted, and this path does not start the row store.
        CTableDatabase *db = removeDatabase(handle);
        if (db == nullptr)
            return XM_INVALID_HANDLE;
        XMStatus status = db->cleanup();
        delete db;
        return status;
    });
}

// Creating and opening behave the same: both check the type and call openDatabase with the path
// only, and the remaining string arguments are ignored.
XMAPI XMStatus XMCreateDatabase(XMHANDLE handle, const char *path, const char *, const char *) {
    return withDatabase(handle, [&](CTableDatabase &db) -> XMStatus {
        if (db.type != XM_TYPE_TEXT_TABLES)
            return XM_UNDEFINED_TYPE;
        return db.openDatabase(path);
    });
}

XMAPI XMStatus XMIsDatabaseOpen(XMHANDLE handle, int32_t *isOpen) {
    return withDatabase(handle, [&](CTableDatabase &db) -> XMStatus {
        // A null output pointer gives XM_FAILED rather than an invalid-handle status, because the
        // handle was already found.
        if (isOpen == nullptr)
            return XM_FAILED;
        *isOpen = db.isDatabaseOpen();
        return XM_SUCCESS;
    });
}

XMAPI XMStatus XMOpenDatabase(XMHANDLE handle, const char *path, const char *, const char *, const char *,
                              const char *) {
    return withDatabase(handle, [&](CTableDatabase &db) -> XMStatus {
        if (db.type != XM_TYPE_TEXT_TABLES)
            return XM_UNDEFINED_TYPE;
        return db.openDatabase(path);
    });
}

XMAPI XMStatus XMCloseDatabase(XMHANDLE handle) {
    return withDatabase(handle, [&](CTableDatabase &db) { return db.closeDatabase(); });
}

XMAPI XMStatus XMIsTableExist(XMHANDLE handle, const char *table, int32_t *exists) {
    return withDatabase(handle, [&](CTableDatabase &db) -> XMStatus {
        // As above, a null output is XM_FAILED; the table name is passed on unchecked.
        if (exists == nullptr)
            return XM_FAILED;
        *exists = db.isTableExist(table);
        return XM_SUCCESS;
    });
}

XMAPI XMStatus XMDeleteTable(XMHANDLE handle, const char *table) {
    return withDatabase(handle, [&](CTableDatabase &db) { return db.deleteTable(table); });
}

XMAPI XMStatus XMCreateTable(XMHANDLE handle, const char *table, const char *keyName, char keyType,
                             int32_t keyWidth, int32_t keyDecimals) {
    return withDatabase(handle, [&](CTableDatabase &db) {
        return db.createTable(table, keyName, keyType, keyWidth, keyDecimals);
    });
}

XMAPI XMStatus XMOpenTable(XMHANDLE handle, const char *table) {
    // The table is always opened with 0 as its second argument.
    return withDatabase(handle, [&](CTableDatabase &db) { return db.openTable(table, 0); });
}

XMAPI XMStatus XMCloseActiveTable(XMHANDLE handle) {
    return withDatabase(handle, [&](CTableDatabase &db) { return db.closeActiveTable(); });
}

XMAPI XMStatus XMCreateField(XMHANDLE handle, const char *field, char type, int32_t width, int32_t decimals) {
    return withDatabase(handle,
                        [&](CTableDatabase &db) { return db.createField(field, type, width, decimals); });
}

XMAPI XMStatus XMBeginNewRecord(XMHANDLE handle) {
    return withDatabase(handle, [&](CTableDatabase &db) { return db.beginNewRecord(); });
}

XMAPI XMStatus XMCommitRecord(XMHANDLE handle) {
    return withDatabase(handle, [&](CTableDatabase &db) { return db.commitRecord(); });
}

XMAPI XMStatus XMSeekRecord(XMHANDLE handle, int32_t first, int32_t second) {
    // Both positions are forwarded as given; their meaning is decided by seekRecord.
    return withDatabase(handle, [&](CTableDatabase &db) { return db.seekRecord(first, second); });
}

XMAPI XMStatus XMPutStringField(XMHANDLE handle, const char *field, const char *text) {
    return withDatabase(handle, [&](CTableDatabase &db) { return db.putStringField(field, text); });
}

XMAPI XMStatus XMPutNumericField(XMHANDLE handle, const char *field, double value) {
    return withDatabase(handle, [&](CTableDatabase &db) { return db.putNumericField(field, value); });
}

XMAPI XMStatus XMPutDateTimeField(XMHANDLE handle, const char *field, int32_t year, int32_t month,
                                  int32_t day, int32_t hour, int32_t minute, int32_t second) {
    return withDatabase(handle, [&](CTableDatabase &db) {
        // Each date-time part is narrowed to int16_t, so out-of-range input wraps: a year of 40000
        // arrives as -25536.
        return db.putDateTimeField(field, static_cast<int16_t>(year), static_cast<int16_t>(month),
                                   static_cast<int16_t>(day), static_cast<int16_t>(hour),
                                   static_cast<int16_t>(minute), static_cast<int16_t>(second));
    });
}

XMAPI XMStatus XMPutBooleanField(XMHANDLE handle, const char *field, int32_t flag) {
    // The flag is passed through as an int32_t, so any nonzero value is forwarded unchanged rather
    // than normalised to 1.
    return withDatabase(handle, [&](CTableDatabase &db) { return db.putBooleanField(field, flag); });
}

XMAPI XMStatus XMPutNullField(XMHANDLE handle, const char *field) {
    return withDatabase(handle, [&](CTableDatabase &db) { return db.putNullField(field); });
}

XMAPI XMStatus XMPutMemoField(XMHANDLE handle, const char *field, const char *text) {
    return withDatabase(handle, [&](CTableDatabase &db) { return db.putMemoField(field, text); });
}
