// The BD entry points: each checks its handle and arguments, calls the
// converter, and turns the outcome into a BDStatus. Nothing else lives here.
#include "bdapi.h"

#include "bdruntime.h"
#include "cdconverter.h"
#include "cstrbuf.h"
#include "qkwin/guarded.h"
#include "textutil.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace bd;

namespace {

// The pair of statuses handed to qk::guarded by each entry point except the two error-string ones,
// which guard themselves differently.
constexpr qk::Thrown<BDStatus> kThrown{BD_INTERNAL_ERROR, BD_NO_MEMORY};

// The text id of a status, 0 for codes whose text is the converter's.
unsigned int textId(BDStatus code) {
    // 50 to 64 map one to one, e.g. BD_INVALID_HANDLE 53 gives 15053. 57, 68, 73, 76 and codes
    // outside 50 to 80 fall to the default 0.
    if (code >= 50 && code <= 64 && code != 57)
        return 15000u + code;
    switch (code) {
    case 65:
        return 15101;
    case 66:
        return 15102;
    case 67:
        // 15103 is skipped here because BDGetErrorString uses it for an unknown handle.
        return 15104;
    case 69:
    case 70:
    case 71:
    case 72:
        // 69 to 72 give 15105 to 15108, e.g. BD_INVALID_ROW 71 gives 15105 + 2 = 15107.
        return 15105u + (code - 69);
    case 74:
    case 75:
        return 15109u + (code - 74);
    case 77:
    case 78:
    case 79:
    case 80:
        // 77 to 80 give 15113 to 15116, so 15111 and 15112 are no code's text.
        return 15113u + (code - 77);
    default:
        return 0;
    }
}

} // namespace

BDAPI BDStatus BDInitConverter(BDHANDLE *handle, char kind) {
    return qk::guarded(kThrown, [&]() -> BDStatus {
        // Checked before the write, so a null pointer fails without touching memory.
        if (handle == nullptr)
            return BD_INTERNAL_ERROR;
        *handle = 0;
        // The library must start before anything is logged or the load paths are set.
        if (!startLibrary())
            return BD_INTERNAL_ERROR;
        logPrint("Initializing qkbodyreader...\n");
        setLibraryPathsOnce();
        // nothrow new turns a failed allocation into BD_NO_MEMORY rather than an exception.
        auto *converter = new (std::nothrow) CDConverter(kind);
        if (converter == nullptr)
            return BD_NO_MEMORY;
        *handle = addConverter(converter);
        logPrint("Initialized qkbodyreader.\n");
        return BD_SUCCESS;
    });
}

BDAPI BDStatus BDInitConverterA(BDHANDLE *handle, char kind) { return BDInitConverter(handle, kind); }

BDAPI BDStatus BDCleanUpConverter(BDHANDLE handle) {
    return qk::guarded(kThrown, [&]() -> BDStatus {
        // The converter leaves the table before it is deleted, so no later findConverter can reach
        // the freed object.
        delete removeConverter(handle);
        logPrint("Cleaned up qkbodyreader.\n");
        return BD_SUCCESS;
    });
}

BDAPI BDStatus BDCleanUpConverterA(BDHANDLE handle) { return BDCleanUpConverter(handle); }

BDAPI BDStatus BDCreateDatabase(BDHANDLE handle, char *path, uint16_t size) {
    return qk::guarded(kThrown, [&]() -> BDStatus {
        CDConverter *c = findConverter(handle);
        if (c == nullptr)
            return BD_INVALID_HANDLE;
        // A null path is treated as "", the blank path that some kinds replace with a temporary
        // name.
        std::string p = path != nullptr ? path : "";
        logPrint("Creating database: %s\n", p.c_str());
        std::string before = p;
        BDStatus status = static_cast<BDStatus>(c->createDatabase(p));
        // Copied back only when the converter changed the path, whatever the status, so an
        // unchanged caller buffer is never rewritten.
        if (p != before && path != nullptr && size > 0)
            strCopyN(path, p.c_str(), size);
        return status;
    });
}

BDAPI BDStatus BDCreateDatabaseA(BDHANDLE handle, char *path, uint16_t size) {
    return qk::guarded(kThrown, [&]() -> BDStatus {
        // size + 1 zeroed bytes keep the copy NUL-terminated even when the caller's text fills all
        // size bytes.
        std::vector<char> copy(static_cast<size_t>(size) + 1, '\0');
        if (path != nullptr && size > 0)
            strCopyN(copy.data(), path, size);
        BDStatus status = BDCreateDatabase(handle, copy.data(), size);
        if (status == BD_SUCCESS && path != nullptr) {
            size_t n = std::strlen(copy.data());
            // With size 10, a 12-character result needs 13 bytes, so the caller gets BD_NO_MEMORY
            // and an untouched buffer. With size 0, even a success ends here, because the empty
            // result needs 1 byte.
            if (n + 1 > size)
                return BD_NO_MEMORY;
            std::memcpy(path, copy.data(), n + 1);
        }
        return status;
    });
}

BDAPI BDStatus BDCreateTable(BDHANDLE handle, BD_LAHANDLE layout, const char *dbPath, const char *table,
                             int32_t fakeGroupBy) {
    return qk::guarded(kThrown, [&]() -> BDStatus {
        CDConverter *c = findConverter(handle);
        if (c == nullptr)
            return BD_INVALID_HANDLE;
        // Only zero is refused here; the converter judges other layout handles.
        if (layout == 0)
            return BD_INVALID_LAYOUT_HANDLE;
        // Logged before the blank checks, so refused names still show in the log.
        logPrint("Creating table: %s\n", table != nullptr ? table : "");
        if (isBlank(dbPath))
            return BD_INVALID_DATABASE;
        if (isBlank(table))
            return BD_INVALID_TABLENAME;
        return static_cast<BDStatus>(c->createTables(layout, dbPath, table, fakeGroupBy));
    });
}

BDAPI BDStatus BDCreateTableA(BDHANDLE handle, BD_LAHANDLE layout, const char *dbPath, const char *table,
                              int32_t fakeGroupBy) {
    return qk::guarded(kThrown, [&]() -> BDStatus {
        CStrBuf db, name;
        // Either copy failing gives BD_NO_MEMORY before the plain form runs.
        if (!assignString(dbPath, db) || !assignString(table, name))
            return BD_NO_MEMORY;
        return BDCreateTable(handle, layout, db.getText(), name.getText(), fakeGroupBy);
    });
}

BDAPI BDStatus BDExtractData(BDHANDLE handle, BD_LAHANDLE layout, const char *xmlPath, const char *dbPath,
                             const char *table) {
    return qk::guarded(kThrown, [&]() -> BDStatus {
        CDConverter *c = findConverter(handle);
        if (c == nullptr)
            return BD_INVALID_HANDLE;
        if (layout == 0)
            return BD_INVALID_LAYOUT_HANDLE;
        logPrint("Extracting data from\n\txml\t= %s\n\tdbFile\t= %s\n\ttable\t= %s\n", xmlPath ? xmlPath : "",
                 dbPath ? dbPath : "", table ? table : "");
        // Checked in this order, so when all three are blank the caller gets
        // BD_INVALID_XML_FILENAME.
        if (isBlank(xmlPath))
            return BD_INVALID_XML_FILENAME;
        if (isBlank(dbPath))
            return BD_INVALID_DATABASE;
        if (isBlank(table))
            return BD_INVALID_TABLENAME;
        return static_cast<BDStatus>(c->extractData(layout, xmlPath, dbPath, table));
    });
}

BDAPI BDStatus BDExtractDataA(BDHANDLE handle, BD_LAHANDLE layout, const char *xmlPath, const char *dbPath,
                              const char *table) {
    return qk::guarded(kThrown, [&]() -> BDStatus {
        CStrBuf xml, db, name;
        if (!assignString(xmlPath, xml) || !assignString(dbPath, db) || !assignString(table, name))
            return BD_NO_MEMORY;
        return BDExtractData(handle, layout, xml.getText(), db.getText(), name.getText());
    });
}

BDAPI BDStatus BDGetErrorString(BDHANDLE handle, BDStatus code, char *buffer, uint16_t size) {
    // Guarded without kThrown and returning BD_ERROR_STRING_DONE whatever happens inside, so the
    // caller cannot learn from the status whether a text was written.
    qk::guarded([&] {
        if (buffer == nullptr || size == 0)
            return;
        startLibrary();
        // Emptied before any text is built, so the buffer never keeps an old message.
        buffer[0] = '\0';
        unsigned int id = textId(code);
        CStrBuf text;
        if (id != 0) {
            CStrBuf message;
            // Mapped codes read as text 15100 followed by the code's own text. Code 53 gives the
            // texts 15100 and 15053, plus the converter's detail for 53 when the handle is known
            // and detailOf gives one.
            loadText(15100, text);
            loadText(id, message);
            text.append(message.getText());
            CDConverter *c = findConverter(handle);
            if (const char *detail = c != nullptr ? c->detailOf(code) : nullptr) {
                text.append(" ");
                text.append(detail);
            }
        } else {
            CDConverter *c = findConverter(handle);
            // Unmapped codes ignore the code itself: the converter's last error, or text 15103
            // when the handle is unknown.
            if (c == nullptr)
                loadText(15103, text);
            else
                text.assign(c->lastError());
        }
        strCopyN(buffer, text.getText(), size);
    });
    return BD_ERROR_STRING_DONE;
}

BDAPI BDStatus BDGetErrorStringA(BDHANDLE handle, BDStatus code, char *buffer, uint16_t size) {
    return qk::guardedOr(BD_NO_MEMORY, [&] {
        std::vector<char> copy(static_cast<size_t>(size) + 1, '\0');
        BDStatus status = BDGetErrorString(handle, code, copy.data(), size);
        // With size 0 the plain form writes nothing and the empty copy needs 1 byte, so the
        // caller's buffer is left as it was.
        size_t n = std::strlen(copy.data());
        if (buffer != nullptr && n + 1 <= size)
            std::memcpy(buffer, copy.data(), n + 1);
        return status;
    });
}
