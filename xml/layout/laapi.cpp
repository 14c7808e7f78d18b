// The LA entry points: each checks its handle and arguments, calls the
// converter, and turns the outcome into an LAStatus. Nothing else lives here.
#include "laapi.h"

#include "cstrbuf.h"
#include "dispformat.h"
#include "lahandles.h"
#include "laruntime.h"
#include "layconverter.h"
#include "textutil.h"

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace lay;

// Creates a converter and registers it in the handle table. The caller's handle is zeroed before
// anything can fail, so every failure after the null check leaves 0 behind, which the other entry
// points treat as an invalid handle.
LAAPI LAStatus LAInitConverter(LAHANDLE *handle) {
    return qk::guarded(kThrown, [&]() -> LAStatus {
        if (handle == nullptr)
            return LA_INTERNAL_ERROR;
        *handle = 0;
        // startLibrary runs before the first converter is built; if it fails, no converter is
        // created and the handle stays 0.
        if (!startLibrary())
            return LA_INTERNAL_ERROR;
        auto *converter = new CLayConverter;
        // An id of 0 means the table did not take the converter. The object is deleted here
        // because nothing else holds it, and the call reports LA_NO_MEMORY.
        LAHANDLE id = addConverter(converter);
        if (id == 0) {
            delete converter;
            return LA_NO_MEMORY;
        }
        *handle = id;
        return LA_SUCCESS;
    });
}

// The A variant takes no text arguments, so it forwards as is.
LAAPI LAStatus LAInitConverterA(LAHANDLE *handle) { return LAInitConverter(handle); }

// removeConverter hands back the converter that is deleted here, so the id must not be used
// afterwards. The status is LA_SUCCESS whatever the id was.
LAAPI LAStatus LACleanUpConverter(LAHANDLE handle) {
    return qk::guarded(kThrown, [&]() -> LAStatus {
        delete removeConverter(handle);
        return LA_SUCCESS;
    });
}

LAAPI LAStatus LACleanUpConverterA(LAHANDLE handle) { return LACleanUpConverter(handle); }

// withConverter resolves the id before the lambda runs, so a bad handle is reported before the
// path is looked at.
LAAPI LAStatus LAExtractLayout(LAHANDLE handle, const char *path) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus { return c->extractLayout(path); });
}

// The path is first copied into a CStrBuf. A failed copy is LA_NO_MEMORY, and the plain entry
// point is never reached.
LAAPI LAStatus LAExtractLayoutA(LAHANDLE handle, const char *path) {
    return qk::guarded(kThrown, [&]() -> LAStatus {
        CStrBuf copy;
        if (!assignString(path, copy))
            return LA_NO_MEMORY;
        return LAExtractLayout(handle, copy.getText());
    });
}

// Reads the report id, date and description for the file at path through readReportHead, and does
// not take them from the extracted model.
LAAPI LAStatus LAGetRptIdUTCDesc(LAHANDLE handle, const char *path, char *id, int32_t idSize, char *date,
                                 int32_t dateSize, char *desc, int32_t descSize) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        std::string rid, rdate, rdesc;
        LAStatus status = c->readReportHead(path, rid, rdate, rdesc);
        // On failure no caller buffer is touched, which keeps the header's rule that results are
        // written only on success.
        if (status != LA_SUCCESS)
            return status;
        // Each output is optional. A null buffer skips that text only, and size16 clamps the size,
        // so -1 or 0 writes nothing and 70000 counts as 65535.
        if (id != nullptr)
            strCopyN(id, rid.c_str(), size16(idSize));
        if (date != nullptr)
            strCopyN(date, rdate.c_str(), size16(dateSize));
        if (desc != nullptr)
            strCopyN(desc, rdesc.c_str(), size16(descSize));
        return LA_SUCCESS;
    });
}

// Runs the plain entry point on temporary buffers and copies the results out afterwards.
LAAPI LAStatus LAGetRptIdUTCDescA(LAHANDLE handle, const char *path, char *id, int32_t idSize, char *date,
                                  int32_t dateSize, char *desc, int32_t descSize) {
    return qk::guarded(kThrown, [&]() -> LAStatus {
        CStrBuf copy, idBuf, dateBuf, descBuf;
        if (!assignString(path, copy))
            return LA_NO_MEMORY;
        // Each temporary buffer is at least one byte, so getBuffer is never asked for zero. With
        // idSize = -5, size16 gives 0, a 1-byte buffer is made, and nothing reaches id.
        char *idTmp = idBuf.getBuffer(std::max<unsigned>(size16(idSize), 1));
        char *dateTmp = dateBuf.getBuffer(std::max<unsigned>(size16(dateSize), 1));
        char *descTmp = descBuf.getBuffer(std::max<unsigned>(size16(descSize), 1));
        if (idTmp == nullptr || dateTmp == nullptr || descTmp == nullptr)
            return LA_NO_MEMORY;
        // The temporaries are always non-null, so the plain call writes all three texts even when
        // the caller passed null buffers. The original sizes are passed, so both layers clamp the
        // same way.
        LAStatus status =
            LAGetRptIdUTCDesc(handle, copy.getText(), idTmp, idSize, dateTmp, dateSize, descTmp, descSize);
        if (status != LA_SUCCESS)
            return status;
        const struct {
            const char *text;
            char *buffer;
            unsigned short size;
        } results[] = {{idTmp, id, size16(idSize)},
                       {dateTmp, date, size16(dateSize)},
                       {descTmp, desc, size16(descSize)}};
        // Copies each text to the caller only where a buffer was given and the size is above 0. A
        // failed copy turns the whole call into LA_NO_MEMORY, even though the earlier texts may
        // already be written.
        for (const auto &r : results)
            if (r.buffer != nullptr && r.size > 0 && !copyStringTo(r.text, r.buffer, r.size))
                return LA_NO_MEMORY;
        return LA_SUCCESS;
    });
}

// The handle is checked before the pointer, so a bad handle with a null info gives the handle
// error, not LA_INTERNAL_ERROR.
LAAPI LAStatus LAGetRptInfo(LAHANDLE handle, LA_RPTINFO *info) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        if (info == nullptr)
            return LA_INTERNAL_ERROR;
        c->model().rpt.copyTo(*info);
        return LA_SUCCESS;
    });
}

LAAPI LAStatus LAGetUserInfo(LAHANDLE handle, LA_USERINFO *info) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        if (info == nullptr)
            return LA_INTERNAL_ERROR;
        // strCopyN cuts the character set to the 64-byte field and NUL-terminates it.
        strCopyN(info->locale, c->model().locale.c_str(), sizeof info->locale);
        return LA_SUCCESS;
    });
}

LAAPI LAStatus LAGetDispFormat(LAHANDLE handle, LA_DISPFORMAT *formats) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        if (formats == nullptr)
            return LA_INTERNAL_ERROR;
        // The six slots follow the LA_DF_ order of the header, from the date format to the radix
        // character.
        for (int i = 0; i < 6; ++i)
            strCopyN(formats->text[i], c->model().disp[i].c_str(), sizeof formats->text[i]);
        return LA_SUCCESS;
    });
}

LAAPI LAStatus LAGetNumSection(LAHANDLE handle, int32_t *count) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        if (count == nullptr)
            return LA_INTERNAL_ERROR;
        *count = c->model().sectionCount();
        return LA_SUCCESS;
    });
}

// The range check comes before the null check, so a bad index gives LA_NOT_FOUND even when out is
// null.
LAAPI LAStatus LAGetSection(LAHANDLE handle, int32_t section, LA_SECTION *out) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        if (section < 0 || section >= c->model().sectionCount())
            return LA_NOT_FOUND;
        if (out == nullptr)
            return LA_INTERNAL_ERROR;
        c->model().section(section)->copyTo(*out);
        return LA_SUCCESS;
    });
}

// Unlike LAGetSection, a section index out of range is not an error here. The count becomes -1,
// and the status stays LA_SUCCESS.
LAAPI LAStatus LAGetNumLineInSection(LAHANDLE handle, int32_t section, int32_t *count) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        if (count == nullptr)
            return LA_INTERNAL_ERROR;
        const CLayModel &m = c->model();
        *count = section < 0 || section >= m.sectionCount() ? -1 : m.section(section)->lines.count();
        return LA_SUCCESS;
    });
}

// Checks the section, then the line within it. Each index out of range gives LA_NOT_FOUND, while a
// missing line object or a null out gives LA_INTERNAL_ERROR.
LAAPI LAStatus LAGetLine(LAHANDLE handle, int32_t section, int32_t line, LA_LINE *out) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        const CLayModel &m = c->model();
        if (section < 0 || section >= m.sectionCount())
            return LA_NOT_FOUND;
        const CLaySection *s = m.section(section);
        if (line < 0 || line >= s->lines.count())
            return LA_NOT_FOUND;
        const CLayLine *l = s->line(line);
        if (out == nullptr || l == nullptr)
            return LA_INTERNAL_ERROR;
        strCopyN(out->lineId, l->id.c_str(), sizeof out->lineId);
        return LA_SUCCESS;
    });
}

// The count is preset to -1 and replaced only when both indexes are in range, so a bad section or
// line still returns LA_SUCCESS.
LAAPI LAStatus LAGetNumFieldInLine(LAHANDLE handle, int32_t section, int32_t line, int32_t *count) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        if (count == nullptr)
            return LA_INTERNAL_ERROR;
        const CLayModel &m = c->model();
        *count = -1;
        if (section >= 0 && section < m.sectionCount()) {
            const CLaySection *s = m.section(section);
            if (line >= 0 && line < s->lines.count())
                *count = s->line(line)->fields.count();
        }
        return LA_SUCCESS;
    });
}

// The checks narrow level by level: section, line, then field. Only an index out of range gives
// LA_NOT_FOUND.
LAAPI LAStatus LAGetField(LAHANDLE handle, int32_t section, int32_t line, int32_t field, LA_FIELD *out) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        const CLayModel &m = c->model();
        if (section < 0 || section >= m.sectionCount())
            return LA_NOT_FOUND;
        const CLaySection *s = m.section(section);
        if (line < 0 || line >= s->lines.count())
            return LA_NOT_FOUND;
        const CLayLine *l = s->line(line);
        if (l == nullptr)
            return LA_INTERNAL_ERROR;
        if (field < 0 || field >= l->fields.count())
            return LA_NOT_FOUND;
        const CLayField *f = l->field(field);
        if (out == nullptr || f == nullptr)
            return LA_INTERNAL_ERROR;
        f->copyTo(*out);
        return LA_SUCCESS;
    });
}

// The count comes from the converter and not from the model that serves sections and lines.
LAAPI LAStatus LAGetNumDBField(LAHANDLE handle, int32_t *count) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        if (count == nullptr)
            return LA_INTERNAL_ERROR;
        *count = c->dbFieldCount();
        return LA_SUCCESS;
    });
}

LAAPI LAStatus LAGetDBField(LAHANDLE handle, int32_t index, LA_DBFIELD *out) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        if (index < 0 || index >= c->dbFieldCount())
            return LA_NOT_FOUND;
        if (out == nullptr)
            return LA_INTERNAL_ERROR;
        c->dbField(index)->copyTo(*out);
        return LA_SUCCESS;
    });
}

// The index is reset to -1 first and set only after the record was copied. So with a null out and
// a found name, the index stays -1 and the status is LA_INTERNAL_ERROR.
LAAPI LAStatus LAGetDBFieldByName(LAHANDLE handle, const char *name, int32_t *index, LA_DBFIELD *out) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        if (index != nullptr)
            *index = -1;
        int found = c->findDbField(name);
        if (found < 0)
            return LA_NOT_FOUND;
        if (out == nullptr)
            return LA_INTERNAL_ERROR;
        c->dbField(found)->copyTo(*out);
        if (index != nullptr)
            *index = found;
        return LA_SUCCESS;
    });
}

// Fifty database fields make one table, rounded up: 0 fields give 0 tables, 50 give 1, and 51 give
// 2. This matches table = index / 50 in LA_DBFIELD.
LAAPI LAStatus LAGetNumDBTable(LAHANDLE handle, int32_t *count) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        if (count == nullptr)
            return LA_INTERNAL_ERROR;
        int n = c->dbFieldCount();
        *count = n == 0 ? 0 : (n - 1) / 50 + 1;
        return LA_SUCCESS;
    });
}

// The table is preset to -1, so a name that is not found leaves -1 behind. Otherwise it is the
// table number stored in the found field.
LAAPI LAStatus LASearchTableID(LAHANDLE handle, const char *name, int32_t *table) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        if (table == nullptr)
            return LA_INTERNAL_ERROR;
        *table = -1;
        int found = c->findDbField(name);
        if (found < 0)
            return LA_NOT_FOUND;
        *table = c->dbField(found)->table;
        return LA_SUCCESS;
    });
}

// The finder's result is written even when it is negative, and a negative result is the not-found
// case.
LAAPI LAStatus LASearchLayout(LAHANDLE handle, const char *layoutId, int32_t *section) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        if (section == nullptr)
            return LA_INTERNAL_ERROR;
        *section = c->model().findSectionByLayoutId(layoutId);
        return *section < 0 ? LA_NOT_FOUND : LA_SUCCESS;
    });
}

// Looks the section up by its name through findSectionByName. A negative result means
// LA_NOT_FOUND.
LAAPI LAStatus LASearchQVdbFieldName(LAHANDLE handle, const char *sectionName, int32_t *section) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        if (section == nullptr)
            return LA_INTERNAL_ERROR;
        *section = c->model().findSectionByName(sectionName);
        return *section < 0 ? LA_NOT_FOUND : LA_SUCCESS;
    });
}

// Both outputs are written every time: the found position, or -1 and -1 when no row matches.
LAAPI LAStatus LASearchRowLayout(LAHANDLE handle, const char *rowId, int32_t *section, int32_t *line) {
    return withConverter(handle, [&](CLayConverter *c) -> LAStatus {
        if (section == nullptr || line == nullptr)
            return LA_INTERNAL_ERROR;
        int s = -1, l = -1;
        bool found = c->model().findRow(rowId, s, l);
        *section = found ? s : -1;
        *line = found ? l : -1;
        return found ? LA_SUCCESS : LA_NOT_FOUND;
    });
}

// Always returns LA_SUCCESS; the outcome of the guarded body is discarded. startLibrary is called
// so that a text can be produced before any converter exists, and statusText gets whatever
// findConverter returns for the handle.
LAAPI LAStatus LAGetErrorString(LAHANDLE handle, LAStatus code, char *buffer, int32_t size) {
    qk::guarded(kThrown, [&]() -> LAStatus {
        startLibrary();
        statusText(findConverter(handle), code, buffer, size16(size));
        return LA_SUCCESS;
    });
    return LA_SUCCESS;
}

LAAPI LAStatus LAGetErrorStringA(LAHANDLE handle, LAStatus code, char *buffer, int32_t size) {
    return qk::guarded(kThrown, [&]() -> LAStatus {
        CStrBuf text;
        // The temporary buffer is at least one byte, as in LAGetRptIdUTCDescA.
        char *tmp = text.getBuffer(std::max<unsigned>(size16(size), 1));
        if (tmp == nullptr)
            return LA_NO_MEMORY;
        LAStatus status = LAGetErrorString(handle, code, tmp, size);
        // Unlike LAGetRptIdUTCDescA, a failed copy to the caller's buffer is ignored, and the
        // status of the plain call is returned.
        if (buffer != nullptr && size16(size) > 0)
            copyStringTo(tmp, buffer, size16(size));
        return status;
    });
}
