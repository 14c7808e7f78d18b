// The PX entry points of the print-engine stand-in: each checks its records
// and arguments, works on the engine's jobs, and answers its failure value
// with the error recorded. Nothing else lives here.
#include "printengine/pxapi.h"

#include "peengine.h"
#include "pefile.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <strings.h>

using namespace qvpe;

namespace {

// Implements the exported PX calls on the shared Engine singleton, whose mutex, open count, jobs
// and handed-out text handles all live there. Each call checks the caller's records and strings,
// converts them into engine types such as Server, Table, Value and shapes, and then reads or
// changes a Job. Bad input is rejected by throwing error(...). PXOpenEngineEx shows the pattern by
// hand: inject a delay, take the lock, inject a failure, and on a PEError record it with fail and
// return FALSE. Text results arrive in two steps, first a handle and length from a getter, then
// the text itself from PXGetHandleString.
constexpr BOOL kOk = TRUE;

// A record given by the caller: present with its documented size.
template <class T> const T &record(const T *p) {
    // The size word must equal this build's sizeof(T) exactly, so a record laid out for a
    // different size is refused with kErrBadSize and never read.
    if (p == nullptr || p->structSize != sizeof(T))
        throw error(kErrBadSize);
    return *p;
}
// Records the engine writes into get the same check, so callers must set structSize before the
// call even though every other field is output.
template <class T> T &outRecord(T *p) {
    if (p == nullptr || p->structSize != sizeof(T))
        throw error(kErrBadSize);
    return *p;
}

// A text field of a record, which must end within the field.
template <size_t N> std::string fixed(const char (&field)[N], const char *what) {
    // strnlen is bounded by N, so an unterminated field is never read past its end. For a char[4]
    // holding "abcd" with no NUL, n is 4 and the field is rejected; "ab\0x" yields "ab".
    size_t n = ::strnlen(field, N);
    if (n == N)
        throw error(kErrBadArgument, std::string(what) + " is not terminated");
    return std::string(field, n);
}

// Copies at most N-1 bytes and zero-fills the rest, so the field always ends in a NUL and keeps no
// stale bytes. With N=8, "abcdefghij" copies 7 bytes and zeroes 1, while "ab" copies 2 and zeroes
// 6.
template <size_t N> void put(char (&field)[N], const std::string &text) {
    size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    std::memset(field + n, 0, N - n);
}

// Replaces target unless the given value means "unchanged".
void keep(int16_t &target, int16_t value) {
    // With this overload, -1 always means "leave as is", so -1 itself can never be stored through
    // it.
    if (value != -1)
        target = value;
}
// The caller picks the sentinel. PXSetObjectInfo passes -1 and the font color passes -2, which
// lets a color of -1 be stored.
void keep(int32_t &target, int32_t value, int32_t unchanged) {
    if (value != unchanged)
        target = value;
}

// Only the long, short and text types are accepted, and anything else is a bad argument. A short
// is widened into number, and text must end inside its field.
Value toValue(const PXValueInfo *p) {
    const PXValueInfo &r = record(p);
    Value v;
    v.type = r.valueType;
    if (v.type == PX_VALUE_LONG)
        v.number = r.longValue;
    else if (v.type == PX_VALUE_SHORT)
        v.number = r.shortValue;
    else if (v.type == PX_VALUE_TEXT)
        v.text = fixed(r.text, "value text");
    else
        throw error(kErrBadArgument, "value type " + std::to_string(v.type));
    return v;
}

// The raw bytes are cleared first, so bytes of an earlier, wider value do not stay behind the one
// written. Any type other than long or short is written as text, and a short is narrowed with
// static_cast.
void fromValue(const Value &v, PXValueInfo *p) {
    PXValueInfo &r = outRecord(p);
    std::memset(r.raw, 0, sizeof r.raw);
    r.valueType = v.type;
    if (v.type == PX_VALUE_LONG)
        r.longValue = v.number;
    else if (v.type == PX_VALUE_SHORT)
        r.shortValue = static_cast<int16_t>(v.number);
    else
        put(r.text, v.text);
}

// Every text field must be terminated. The initializer order has to match Server's member order:
// driver, server, database, user, password, extra.
Server toServer(const PXServerInfo *p) {
    const PXServerInfo &s = record(p);
    return {fixed(s.dllName, "driver"), fixed(s.serverName, "server"), fixed(s.databaseName, "database"),
            fixed(s.userId, "user"),    fixed(s.password, "password"), fixed(s.extra, "extra")};
}

// The server is copied into each table, so later changes to one table's server do not touch the
// others.
Table toTable(const PXTableInfo *p, const Server &server) {
    const PXTableInfo &t = record(p);
    Table table;
    table.type = t.tableType;
    table.name = fixed(t.tableName, "table name");
    table.descriptiveName = fixed(t.descriptiveName, "descriptive name");
    table.dllName = fixed(t.dllName, "table driver");
    table.server = server;
    return table;
}

// Rejects ids that resolve to any kind other than Text, so embedded fields and text reads only
// work on text objects.
Object &textObject(Job &job, PXOBJECT id) {
    Object &o = job.object(id);
    if (o.kind != Kind::Text)
        throw error(kErrBadArgument, "not a text object");
    return o;
}

Embedded &embedded(Job &job, PXOBJECT id, int16_t n) {
    Object &o = textObject(job, id);
    // n is checked for being negative before the cast, so -1 fails here instead of turning into a
    // huge index. With 3 embedded fields, n=3 is rejected.
    if (n < 0 || static_cast<size_t>(n) >= o.embedded.size())
        throw error(kErrBadArgument, "no embedded field " + std::to_string(n));
    return o.embedded[n];
}

// The section is resolved before the object is created. Special objects keep their variable type
// in number, Summary objects keep their operation there, and text holds the text, field name or
// file name.
Object &newObject(Job &job, int16_t section, Kind kind, const std::string &text = "", int16_t number = 0) {
    Object &o = job.newObject(job.section(section), kind);
    o.text = text;
    o.number = number;
    return o;
}

// A line or box record: its shape and its section (one for both ends).
template <class Shape> struct Placed {
    Shape shape;
    // One section code covers both ends, because lines and boxes that span two sections are
    // refused.
    int16_t section;
};

Placed<LineShape> toLine(const PXLineObjectInfo *p) {
    const PXLineObjectInfo &r = record(p);
    // The line is placed by sectionCode alone, so a different end section is refused rather than
    // ignored.
    if (r.endSectionCode != r.sectionCode)
        throw error(kErrNotSupported, "a line across sections");
    return {{r.lineStyle, r.expandToNextSection, r.left, r.top, r.right, r.bottom, r.lineWidth, r.color},
            r.sectionCode};
}

Placed<BoxShape> toBox(const PXBoxObjectInfo *p) {
    const PXBoxObjectInfo &r = record(p);
    // Only the top section is used for placement, so a box whose bottom lies in another section is
    // refused.
    if (r.bottomSectionCode != r.topSectionCode)
        throw error(kErrNotSupported, "a box across sections");
    return {{r.lineStyle, r.dropShadow, r.extendToBottom, r.closeAtPageBreak, r.left, r.top, r.right,
             r.bottom, r.lineWidth, r.lineColor, r.fillColor, r.cornerEllipseWidth, r.cornerEllipseHeight},
            r.topSectionCode};
}

// The member pointer picks which Object field, line or box, receives the shape, so one template
// serves both kinds.
template <class Shape> PXOBJECT newShape(Job &job, Kind kind, Shape Object::*member, const Placed<Shape> &p) {
    Object &o = job.newObject(job.section(p.section), kind);
    o.*member = p.shape;
    return o.id;
}

template <class Shape>
BOOL setShape(Job &job, PXOBJECT object, Kind kind, Shape Object::*member, const Placed<Shape> &p) {
    Object &o = job.object(object);
    // The kind is checked before anything changes, so passing a box id to the line setter fails
    // without moving or reshaping the object.
    if (o.kind != kind)
        throw error(kErrBadArgument, std::string("not a ") + kindName(kind));
    job.moveObject(o, job.section(p.section));
    o.*member = p.shape;
    return kOk;
}

// Each text is cut to its field's size by put, so a long summary comes back truncated.
void putSummary(const Summary &s, PXReportSummaryInfo &r) {
    put(r.author, s.author);
    put(r.keywords, s.keywords);
    put(r.comments, s.comments);
    put(r.title, s.title);
    put(r.subject, s.subject);
    put(r.templateName, s.templateName);
    put(r.category, s.category);
    r.savePreviewPicture = s.savePreviewPicture;
}

// The 16-bit options that follow a record's size word, as an array.
template <class Record, size_t N> void putOptions(const std::array<int16_t, N> &values, Record &r) {
    // The option shorts are assumed to sit contiguously right after the 2-byte size word. This
    // assert makes sure the record has room for that word plus N of them.
    static_assert(sizeof(Record) >= 2 + 2 * N);
    std::memcpy(reinterpret_cast<char *>(&r) + 2, values.data(), 2 * N);
}
// Reads the N shorts that follow the size word. Each -1 leaves its stored value unchanged, and any
// other value replaces it.
template <class Record, size_t N> void keepOptions(std::array<int16_t, N> &values, const Record &r) {
    int16_t given[N];
    std::memcpy(given, reinterpret_cast<const char *>(&r) + 2, sizeof given);
    for (size_t i = 0; i < N; ++i)
        if (given[i] != -1)
            values[i] = given[i];
}

// An empty string means "unchanged", so these setters cannot clear a text back to empty.
void keepText(std::string &target, const std::string &text) {
    if (!text.empty())
        target = text;
}

} // namespace

PXAPI BOOL PXOpenEngineEx(const PXEngineOptions *options) {
    // The delay is injected before the lock is taken, so a delayed caller does not block the
    // others.
    Engine::injectDelay("PXOpenEngineEx");
    Engine &e = Engine::instance();
    std::lock_guard<std::mutex> hold(e.lock);
    try {
        e.injectFailure("PXOpenEngineEx");
        // Only the presence and size word of the options record are checked here.
        record(options);
        // Opens nest, and each successful open needs a matching PXCloseEngine. An injected failure
        // throws before this line, so it leaves the count alone.
        ++e.opens;
        return kOk;
    } catch (const PEError &err) {
        // The failure is recorded against job 0, which PXGetErrorCode(0) and PXGetErrorText(0,
        // ...) read back.
        e.fail(0, err);
        return FALSE;
    }
}

PXAPI void PXCloseEngine(void) {
    Engine::injectDelay("PXCloseEngine");
    Engine &e = Engine::instance();
    std::lock_guard<std::mutex> hold(e.lock);
    // The opens > 0 guard keeps an extra close from taking the count below zero. Only the close
    // that brings it to zero drops every job.
    if (e.opens > 0 && --e.opens == 0)
        e.dropAll();
}

PXAPI BOOL PXSetZPSInfo(const ZPS_INFO *info) {
    return engineCall("PXSetZPSInfo", 0, FALSE, [&](Engine &e) {
        // The record is checked directly rather than through record(), because this structure's
        // size word is named size.
        if (info == nullptr || info->size != sizeof(ZPS_INFO))
            throw error(kErrBadSize);
        if (info->groupCount > PX_ZPS_MAX_GROUPS)
            throw error(kErrBadArgument, "more than 256 groups");
        // The three texts are only checked for termination, and the only state changed is the
        // logonGiven flag.
        fixed(info->serverName, "server name");
        fixed(info->userName, "user name");
        fixed(info->password, "password");
        e.logonGiven = true;
        return kOk;
    });
}

PXAPI BOOL PXGetErrorText(int16_t job, PXHANDLE *textHandle, int16_t *textLength) {
    return engineCall("PXGetErrorText", job, FALSE, [&](Engine &e) {
        // The error text is handed out as a handle plus length, and the caller then reads it with
        // PXGetHandleString.
        e.handOut(e.errorOf(job).text, textHandle, textLength);
        return kOk;
    });
}

PXAPI int16_t PXGetErrorCode(int16_t job) {
    // Returns -1 when the lookup itself fails.
    return engineCall("PXGetErrorCode", job, int16_t(-1), [&](Engine &e) { return e.errorOf(job).code; });
}

PXAPI BOOL PXGetHandleString(PXHANDLE textHandle, char *buffer, int16_t bufferSize) {
    return engineCall("PXGetHandleString", 0, FALSE, [&](Engine &e) {
        // The buffer is checked before takeText, so a missing buffer does not use up the handle.
        if (buffer == nullptr || bufferSize < 1)
            throw error(kErrBadArgument, "no buffer");
        std::string text = e.takeText(textHandle);
        // bufferSize is at least 1 here, so the limit is never negative. With bufferSize 5 and
        // text "abcdefg", 4 bytes are copied and buffer[4] gets the NUL.
        size_t n = text.size() < static_cast<size_t>(bufferSize) - 1 ? text.size() : bufferSize - 1;
        std::memcpy(buffer, text.data(), n);
        buffer[n] = '\0';
        return kOk;
    });
}

PXAPI int16_t PXCreatePrintJob(const PXServerInfo *server, const PXTableInfo *tables, int16_t nTables,
                               int32_t) {
    // Job number 0 is the failure value. The trailing int32 argument is ignored.
    return engineCall("PXCreatePrintJob", 0, int16_t(0), [&](Engine &e) {
        Server s = toServer(server);
        // The server is converted first, so a bad server record is reported before a bad table
        // count. Valid counts run from 1 to kMaxTables.
        if (tables == nullptr || nTables < 1 || nTables > static_cast<int16_t>(kMaxTables))
            throw error(kErrBadArgument, "table count");
        // The job is built in a unique_ptr and added only after every table converts, so one bad
        // table throws away the whole job.
        auto job = std::make_unique<Job>();
        for (int16_t i = 0; i < nTables; ++i)
            job->addTable(toTable(tables + i, s));
        return e.addJob(std::move(job));
    });
}

PXAPI int16_t PXOpenPrintJob(const char *reportFile) {
    return engineCall("PXOpenPrintJob", 0, int16_t(0), [&](Engine &e) {
        // The loaded job gets a new job number, or 0 if loading fails.
        return e.addJob(loadReportFile(checkedText(reportFile, "file name")));
    });
}

PXAPI BOOL PXSavePrintJob(int16_t job, const char *reportFile) {
    return engineCall("PXSavePrintJob", job, FALSE, [&](Engine &e) {
        saveReportFile(e.job(job), checkedText(reportFile, "file name"));
        return kOk;
    });
}

PXAPI BOOL PXClosePrintJob(int16_t job) {
    return engineCall("PXClosePrintJob", job, FALSE, [&](Engine &e) {
        // After this, the job number no longer names a job, and later calls that use it fail.
        e.closeJob(job);
        return kOk;
    });
}

PXAPI BOOL PXStartPrintJob(int16_t job, BOOL) {
    return engineCall("PXStartPrintJob", job, FALSE, [&](Engine &e) {
        // The BOOL argument is ignored. PXExportTo must be called first, and "printing" means
        // writing the report file to the export path.
        Job &j = e.job(job);
        if (!j.exportTo)
            throw error(kErrNotSupported, "printing without an export");
        saveReportFile(j, j.exportTo->file);
        return kOk;
    });
}

PXAPI BOOL PXExportTo(int16_t job, const PXExportOptions *options) {
    return engineCall("PXExportTo", job, FALSE, [&](Engine &e) {
        Job &j = e.job(job);
        const PXExportOptions &o = record(options);
        auto out = std::make_unique<Export>();
        out->format = fixed(o.formatDLLName, "format library");
        out->destination = fixed(o.destinationDLLName, "destination library");
        out->formatType = o.formatType;
        out->destinationType = o.destinationType;
        // Exactly one format and destination pair is accepted, with names compared
        // case-insensitively and both type codes 0. Every other pair is not supported.
        if (strcasecmp(out->format.c_str(), "xpfqv.dll") != 0 || o.formatType != 0 ||
            strcasecmp(out->destination.c_str(), "xpdfile.dll") != 0 || o.destinationType != 0)
            throw error(kErrNotSupported, out->format + " to " + out->destination);
        // destinationOptions is read as a PXDiskOptions record whose own size word must match.
        const auto *disk = static_cast<const PXDiskOptions *>(o.destinationOptions);
        if (disk == nullptr || disk->structSize != sizeof(PXDiskOptions) || disk->fileName == nullptr)
            throw error(kErrBadSize);
        // Scanning stops at 260 bytes, so names from 1 to 259 characters pass. A name with no NUL
        // in its first 260 bytes, or an empty name, is refused.
        size_t n = ::strnlen(disk->fileName, 260);
        if (n == 0 || n > 259)
            throw error(kErrBadArgument, "export file name");
        out->file.assign(disk->fileName, n);
        // Replaces any earlier export settings of this job.
        j.exportTo = std::move(out);
        return kOk;
    });
}

PXAPI BOOL PXSelectPrinter(int16_t job, const char *driverName, const char *printerName, const char *portName,
                           const DEVMODEA *mode) {
    return engineCall("PXSelectPrinter", job, FALSE, [&](Engine &e) {
        Job &j = e.job(job);
        auto p = std::make_unique<Printer>();
        p->driver = checkedText(driverName, "driver");
        p->name = checkedText(printerName, "printer");
        p->port = checkedText(portName, "port");
        // The mode is optional. Its orientation is copied only when dmFields marks it valid, and
        // nothing else is taken from it.
        if (mode != nullptr && (mode->dmFields & DM_ORIENTATION) != 0)
            p->orientation = mode->dmOrientation;
        j.printer = std::move(p);
        return kOk;
    });
}

PXAPI BOOL PXSetMargins(int16_t job, int16_t left, int16_t right, int16_t top, int16_t bottom) {
    return engineCall("PXSetMargins", job, FALSE, [&](Engine &e) {
        Job &j = e.job(job);
        // All four margins are checked before any is applied, so (10, -1, 20, -5) changes nothing.
        // -1 leaves a margin as it is.
        for (int16_t v : {left, right, top, bottom})
            if (v < -1)
                throw error(kErrBadArgument, "negative margin");
        keep(j.margins.left, left);
        keep(j.margins.right, right);
        keep(j.margins.top, top);
        keep(j.margins.bottom, bottom);
        return kOk;
    });
}

PXAPI BOOL PXGetReportSummaryInfo(int16_t job, PXReportSummaryInfo *info) {
    return engineCall("PXGetReportSummaryInfo", job, FALSE, [&](Engine &e) {
        Job &j = e.job(job);
        // The caller's size word is checked before anything is written. Each text is truncated to
        // its field.
        putSummary(j.summary, outRecord(info));
        return kOk;
    });
}

PXAPI BOOL PXSetReportSummaryInfo(int16_t job, const PXReportSummaryInfo *info) {
    return engineCall("PXSetReportSummaryInfo", job, FALSE, [&](Engine &e) {
        Job &j = e.job(job);
        const PXReportSummaryInfo &r = record(info);
        // Unlike the other setters, every field is replaced, so empty strings clear texts. All
        // texts are validated before the summary is assigned.
        j.summary = {fixed(r.author, "author"),     fixed(r.keywords, "keywords"),
                     fixed(r.comments, "comments"), fixed(r.title, "title"),
                     fixed(r.subject, "subject"),   fixed(r.templateName, "template name"),
                     fixed(r.category, "category"), r.savePreviewPicture};
        return kOk;
    });
}

PXAPI BOOL PXAddDatabaseTable(int16_t job, const PXServerInfo *server, const PXTableInfo *table) {
    return engineCall("PXAddDatabaseTable", job, FALSE, [&](Engine &e) {
        Job &j = e.job(job);
        // toServer runs before toTable's checks, so a bad server record is reported first.
        j.addTable(toTable(table, toServer(server)));
        return kOk;
    });
}

PXAPI BOOL PXSetNthTableAliasName(int16_t job, int16_t table, const char *alias) {
    return engineCall("PXSetNthTableAliasName", job, FALSE, [&](Engine &e) {
        // Validity of the table index is left to setAlias.
        e.job(job).setAlias(table, checkedText(alias, "alias"));
        return kOk;
    });
}

PXAPI BOOL PXSetDatabaseLinkInfo(int16_t job, const PXTableLinkInfo *link) {
    return engineCall("PXSetDatabaseLinkInfo", job, FALSE, [&](Engine &e) {
        Job &j = e.job(job);
        const PXTableLinkInfo &r = record(link);
        Link l;
        // The indices and flags are copied unchecked, and both field-name texts must end inside
        // their fields before setLink sees the link.
        l.source = r.sourceTableIndex;
        l.destination = r.destinationTableIndex;
        l.joinType = r.joinType;
        l.lookupType = r.lookupType;
        l.partialMatch = r.partialMatch;
        l.sourceFields = fixed(r.sourceFieldNames, "source fields");
        l.destinationFields = fixed(r.destinationFieldNames, "destination fields");
        l.indexInUse = r.indexInUse;
        l.enforceJoin = r.enforceJoin;
        j.setLink(l);
        return kOk;
    });
}

PXAPI BOOL PXCloseDatabaseConnections(int16_t job) {
    return engineCall("PXCloseDatabaseConnections", job, FALSE, [&](Engine &e) {
        // Only checks that the job exists. Nothing else is changed.
        e.job(job);
        return kOk;
    });
}

PXAPI int16_t PXGetNSectionsInArea(int16_t job, int16_t areaCode) {
    return engineCall("PXGetNSectionsInArea", job, int16_t(-1), [&](Engine &e) {
        // Returns -1 when the job or area lookup fails.
        return static_cast<int16_t>(e.job(job).area(areaCode).sections.size());
    });
}

PXAPI BOOL PXAddSection(int16_t job, int16_t areaCode, int16_t index) {
    return engineCall("PXAddSection", job, FALSE, [&](Engine &e) {
        // areaCode and index are validated by addSection.
        e.job(job).addSection(areaCode, index);
        return kOk;
    });
}

PXAPI BOOL PXGetSectionHeight(int16_t job, int16_t sectionCode, int16_t *height) {
    return engineCall("PXGetSectionHeight", job, FALSE, [&](Engine &e) {
        // The section is looked up before the pointer is checked, so an unknown section is
        // reported ahead of a null pointer.
        Section &s = e.job(job).section(sectionCode);
        if (height == nullptr)
            throw error(kErrBadArgument, "no place for the height");
        *height = s.height;
        return kOk;
    });
}

PXAPI BOOL PXSetSectionHeight(int16_t job, int16_t sectionCode, int16_t height) {
    return engineCall("PXSetSectionHeight", job, FALSE, [&](Engine &e) {
        Section &s = e.job(job).section(sectionCode);
        // A height of 0 is allowed, and only negative heights are refused.
        if (height < 0)
            throw error(kErrBadArgument, "negative height");
        s.height = height;
        return kOk;
    });
}

PXAPI BOOL PXGetSectionFormat(int16_t job, int16_t sectionCode, PXSectionOptions *options) {
    return engineCall("PXGetSectionFormat", job, FALSE, [&](Engine &e) {
        Section &s = e.job(job).section(sectionCode);
        // Writes the section's option shorts right after the record's size word.
        putOptions(s.options, outRecord(options));
        return kOk;
    });
}

PXAPI BOOL PXSetSectionFormat(int16_t job, int16_t sectionCode, const PXSectionOptions *options) {
    return engineCall("PXSetSectionFormat", job, FALSE, [&](Engine &e) {
        Section &s = e.job(job).section(sectionCode);
        // Options given as -1 keep their current values.
        keepOptions(s.options, record(options));
        return kOk;
    });
}

PXAPI BOOL PXSetSectionFormatFormula(int16_t job, int16_t sectionCode, int16_t formulaName,
                                     const char *text) {
    return engineCall("PXSetSectionFormatFormula", job, FALSE, [&](Engine &e) {
        // Which formula names are valid is decided by setFormula.
        setFormula(e.job(job).section(sectionCode).formulas, formulaName, checkedText(text, "formula"));
        return kOk;
    });
}

PXAPI BOOL PXAddGroup(int16_t job, int16_t group, const char *fieldName, int16_t condition,
                      int16_t sortDirection) {
    return engineCall("PXAddGroup", job, FALSE, [&](Engine &e) {
        Group g;
        // The group number, condition and sort direction are passed on unchecked, and the job
        // number is validated only after the field name is checked.
        g.number = group;
        g.field = checkedText(fieldName, "group field");
        g.condition = condition;
        g.sortDirection = sortDirection;
        e.job(job).addGroup(g);
        return kOk;
    });
}

PXAPI BOOL PXSetGroupOptions(int16_t job, int16_t group, const PXGroupOptions *options) {
    return engineCall("PXSetGroupOptions", job, FALSE, [&](Engine &e) {
        GroupOptions &g = e.job(job).group(group).options;
        const PXGroupOptions &r = record(options);
        // All five texts are validated before anything is stored, so a bad text leaves the group
        // unchanged.
        std::string texts[kGroupTexts] = {fixed(r.fieldName, "field"), fixed(r.sortFieldName, "sort field"),
                                          fixed(r.parentFieldName, "parent field"),
                                          fixed(r.otherGroupsName, "other groups"),
                                          fixed(r.groupNameFieldName, "group name field")};
        // Option shorts of -1 and empty texts keep their current values, while others replace
        // them.
        keepOptions(g.values, r);
        for (size_t k = 0; k < kGroupTexts; ++k)
            keepText(g.texts[k], texts[k]);
        return kOk;
    });
}

PXAPI int16_t PXGetNObjectsInSection(int16_t job, int16_t sectionCode) {
    return engineCall("PXGetNObjectsInSection", job, int16_t(-1), [&](Engine &e) {
        // Returns -1 on failure.
        return static_cast<int16_t>(e.job(job).section(sectionCode).objects.size());
    });
}

PXAPI PXOBJECT PXGetNthObjectInSection(int16_t job, int16_t sectionCode, int16_t n) {
    return engineCall("PXGetNthObjectInSection", job, PXOBJECT(0), [&](Engine &e) {
        const auto &objects = e.job(job).section(sectionCode).objects;
        // The position is zero-based. A negative or too-large n gives kErrNoObject, and the call
        // returns object id 0.
        if (n < 0 || static_cast<size_t>(n) >= objects.size())
            throw error(kErrNoObject);
        return objects[n];
    });
}

PXAPI PXOBJECT PXNewTextObject(int16_t job, int16_t sectionCode, const char *text) {
    return engineCall("PXNewTextObject", job, PXOBJECT(0), [&](Engine &e) {
        return newObject(e.job(job), sectionCode, Kind::Text, checkedText(text, "text")).id;
    });
}

PXAPI PXOBJECT PXNewTextObjectEx(int16_t job, int16_t sectionCode, const char *text, int16_t textKind) {
    return engineCall("PXNewTextObjectEx", job, PXOBJECT(0), [&](Engine &e) {
        // Only text kind 0 is supported. Otherwise this behaves like PXNewTextObject.
        if (textKind != 0)
            throw error(kErrNotSupported, "text kind " + std::to_string(textKind));
        return newObject(e.job(job), sectionCode, Kind::Text, checkedText(text, "text")).id;
    });
}

PXAPI PXOBJECT PXNewDatabaseFieldObject(int16_t job, int16_t sectionCode, const char *fieldName) {
    return engineCall("PXNewDatabaseFieldObject", job, PXOBJECT(0), [&](Engine &e) {
        Job &j = e.job(job);
        std::string name = checkedText(fieldName, "field name");
        // The name is checked against the job before any object is created, so a failed check adds
        // nothing to the section.
        j.checkDatabaseField(name);
        return newObject(j, sectionCode, Kind::Database, name).id;
    });
}

PXAPI PXOBJECT PXNewSpecialVarFieldObject(int16_t job, int16_t sectionCode, int16_t specialVarType) {
    return engineCall("PXNewSpecialVarFieldObject", job, PXOBJECT(0), [&](Engine &e) {
        // A special type with an empty name is rejected.
        if (specialName(specialVarType)[0] == '\0')
            throw error(kErrBadArgument, "special field " + std::to_string(specialVarType));
        return newObject(e.job(job), sectionCode, Kind::Special, "", specialVarType).id;
    });
}

PXAPI PXOBJECT PXNewSummaryFieldObject(int16_t job, const char *fieldName, int16_t sectionCode,
                                       int16_t summaryOperation) {
    return engineCall("PXNewSummaryFieldObject", job, PXOBJECT(0), [&](Engine &e) {
        Job &j = e.job(job);
        std::string name = checkedText(fieldName, "field name");
        j.checkDatabaseField(name);
        // Negative operations are refused, and the operation is kept in the object's number.
        if (summaryOperation < 0)
            throw error(kErrBadArgument, "summary operation");
        return newObject(j, sectionCode, Kind::Summary, name, summaryOperation).id;
    });
}

PXAPI PXOBJECT PXNewLineObject(int16_t job, const PXLineObjectInfo *line) {
    return engineCall("PXNewLineObject", job, PXOBJECT(0), [&](Engine &e) {
        // The section comes from the line record itself, not from a separate argument.
        return newShape(e.job(job), Kind::Line, &Object::line, toLine(line));
    });
}

PXAPI BOOL PXSetLineObjectInfo(int16_t job, PXOBJECT object, const PXLineObjectInfo *line) {
    return engineCall("PXSetLineObjectInfo", job, FALSE, [&](Engine &e) {
        // The object moves to the record's section before its shape is replaced.
        return setShape(e.job(job), object, Kind::Line, &Object::line, toLine(line));
    });
}

PXAPI PXOBJECT PXNewBoxObject(int16_t job, const PXBoxObjectInfo *box) {
    return engineCall("PXNewBoxObject", job, PXOBJECT(0),
                      [&](Engine &e) { return newShape(e.job(job), Kind::Box, &Object::box, toBox(box)); });
}

PXAPI BOOL PXSetBoxObjectInfo(int16_t job, PXOBJECT object, const PXBoxObjectInfo *box) {
    return engineCall("PXSetBoxObjectInfo", job, FALSE, [&](Engine &e) {
        // A non-box object id is refused before anything changes.
        return setShape(e.job(job), object, Kind::Box, &Object::box, toBox(box));
    });
}

PXAPI PXOBJECT PXNewPictureObject(int16_t job, int16_t sectionCode, const char *fileName) {
    return engineCall("PXNewPictureObject", job, PXOBJECT(0), [&](Engine &e) {
        std::string file = checkedText(fileName, "picture file");
        // checkedText may accept an empty string, so the length is limited here to 1 through 255
        // characters.
        if (file.empty() || file.size() > 255)
            throw error(kErrBadArgument, "picture file name");
        return newObject(e.job(job), sectionCode, Kind::Picture, file).id;
    });
}

PXAPI BOOL PXGetObjectInfo(int16_t job, PXOBJECT object, PXObjectInfo *info) {
    return engineCall("PXGetObjectInfo", job, FALSE, [&](Engine &e) {
        const Object &o = e.job(job).object(object);
        PXObjectInfo &r = outRecord(info);
        // The section code is derived from the object's section pointer.
        r.sectionCode = static_cast<int16_t>(Job::codeOf(*o.section));
        int32_t x, y, w, h;
        // The object computes its own bounds, which for lines and boxes come from their shape.
        o.bounds(x, y, w, h);
        r.left = x, r.top = y, r.width = w, r.height = h;
        switch (o.kind) {
        case Kind::Text:
            r.objectKind = PX_OBJ_TEXT;
            break;
        case Kind::Line:
            r.objectKind = PX_OBJ_LINE;
            break;
        case Kind::Box:
            r.objectKind = PX_OBJ_BOX;
            break;
        case Kind::Picture:
            r.objectKind = PX_OBJ_OLE;
            break;
        // Database, Summary and Special objects are all reported as fields.
        default:
            r.objectKind = PX_OBJ_FIELD;
        }
        return kOk;
    });
}

PXAPI BOOL PXSetObjectInfo(int16_t job, PXOBJECT object, const PXObjectInfo *info) {
    return engineCall("PXSetObjectInfo", job, FALSE, [&](Engine &e) {
        Job &j = e.job(job);
        Object &o = j.object(object);
        const PXObjectInfo &r = record(info);
        // The target section and all four values are checked before any change. -1 means
        // "unchanged" and anything below -1 is refused.
        Section &to = j.section(r.sectionCode);
        for (int32_t v : {r.left, r.top, r.width, r.height})
            if (v < -1)
                throw error(kErrBadArgument, "negative placement");
        // A line or box moves by the difference from its current bounds, and width and height are
        // ignored. A box at x=100 given left=150 and top=-1 is shifted by (50, 0).
        if (!o.placeable()) { // a line or box moves, keeping its size
            int32_t x, y, w, h;
            o.bounds(x, y, w, h);
            o.shift(r.left == -1 ? 0 : r.left - x, r.top == -1 ? 0 : r.top - y);
            j.moveObject(o, to);
            return kOk;
        }
        // Each -1 keeps its value. The object then moves to the target section, which may be the
        // one it is already in.
        keep(o.left, r.left, -1);
        keep(o.top, r.top, -1);
        keep(o.width, r.width, -1);
        keep(o.height, r.height, -1);
        j.moveObject(o, to);
        return kOk;
    });
}

PXAPI BOOL PXGetObjectFontColor(int16_t job, PXOBJECT object, PXFontColorInfo *font) {
    return engineCall("PXGetObjectFontColor", job, FALSE, [&](Engine &e) {
        const Object &o = e.job(job).object(object);
        // The record is checked before the font test, so a bad size is reported even for objects
        // without a font.
        PXFontColorInfo &r = outRecord(font);
        if (!o.hasFont())
            throw error(kErrNotSupported, "an object without a font");
        put(r.faceName, o.font.face);
        r.fontFamily = o.font.family;
        r.fontPitch = o.font.pitch;
        r.charSet = o.font.charSet;
        r.pointSize = o.font.pointSize;
        r.isItalic = o.font.italic;
        r.isUnderlined = o.font.underline;
        r.isStruckOut = o.font.strikeOut;
        r.weight = o.font.weight;
        r.color = o.font.color;
        // Every field is written, reserved included, so the record carries no bytes left from the
        // caller.
        r.reserved = 0;
        return kOk;
    });
}

PXAPI BOOL PXSetObjectFontColor(int16_t job, PXOBJECT object, const PXFontColorInfo *font) {
    return engineCall("PXSetObjectFontColor", job, FALSE, [&](Engine &e) {
        Object &o = e.job(job).object(object);
        const PXFontColorInfo &r = record(font);
        if (!o.hasFont())
            throw error(kErrNotSupported, "an object without a font");
        // An empty face name keeps the current face. The short fields use -1 as "unchanged".
        keepText(o.font.face, fixed(r.faceName, "face name"));
        keep(o.font.family, r.fontFamily);
        keep(o.font.pitch, r.fontPitch);
        keep(o.font.charSet, r.charSet);
        keep(o.font.pointSize, r.pointSize);
        keep(o.font.italic, r.isItalic);
        keep(o.font.underline, r.isUnderlined);
        keep(o.font.strikeOut, r.isStruckOut);
        keep(o.font.weight, r.weight);
        // Color uses -2 as "unchanged", so -1 is a color value that can be stored.
        keep(o.font.color, r.color, -2);
        return kOk;
    });
}

PXAPI BOOL PXGetObjectFormat(int16_t job, PXOBJECT object, int16_t option, PXValueInfo *value) {
    return engineCall("PXGetObjectFormat", job, FALSE, [&](Engine &e) {
        // Only the caller's size word is checked before the write. Which options exist is decided
        // by formatOf.
        fromValue(formatOf(e.job(job).object(object).formats, option), value);
        return kOk;
    });
}

PXAPI BOOL PXSetObjectFormat(int16_t job, PXOBJECT object, int16_t option, const PXValueInfo *value) {
    return engineCall("PXSetObjectFormat", job, FALSE, [&](Engine &e) {
        Object &o = e.job(job).object(object);
        // The object is looked up before the value is converted, so an unknown object is reported
        // before a bad value.
        setFormat(o.formats, option, toValue(value));
        return kOk;
    });
}

PXAPI BOOL PXGetObjectFormatFormula(int16_t job, PXOBJECT object, int16_t option, PXHANDLE *textHandle,
                                    int16_t *textLength) {
    return engineCall("PXGetObjectFormatFormula", job, FALSE, [&](Engine &e) {
        // Hands out the formula as a handle plus length, to be read with PXGetHandleString.
        e.handOut(formulaOf(e.job(job).object(object).formulas, option), textHandle, textLength);
        return kOk;
    });
}

PXAPI BOOL PXSetObjectFormatFormula(int16_t job, PXOBJECT object, int16_t option, const char *text) {
    return engineCall("PXSetObjectFormatFormula", job, FALSE, [&](Engine &e) {
        setFormula(e.job(job).object(object).formulas, option, checkedText(text, "formula"));
        return kOk;
    });
}

PXAPI BOOL PXGetFieldObjectInfo(int16_t job, PXOBJECT object, PXFieldObjectInfo *info) {
    return engineCall("PXGetFieldObjectInfo", job, FALSE, [&](Engine &e) {
        const Object &o = e.job(job).object(object);
        PXFieldObjectInfo &r = outRecord(info);
        if (o.kind == Kind::Database)
            r.fieldType = PX_FIELD_DATABASE;
        else if (o.kind == Kind::Summary)
            r.fieldType = PX_FIELD_SUMMARY;
        else if (o.kind == Kind::Special)
            r.fieldType = PX_FIELD_SPECIAL;
        else
            throw error(kErrBadArgument, "not a field");
        // The value type and byte count are always zero.
        r.valueType = 0;
        r.nBytes = 0;
        // Special fields report their variable's name, and the other field kinds report their
        // stored field name.
        put(r.fieldName, o.kind == Kind::Special ? std::string(specialName(o.number)) : o.text);
        return kOk;
    });
}

PXAPI BOOL PXGetFieldDefinitionInfo(int16_t job, const char *fieldName, PXFieldDefinitionInfo *info) {
    return engineCall("PXGetFieldDefinitionInfo", job, FALSE, [&](Engine &e) {
        Job &j = e.job(job);
        std::string name = checkedText(fieldName, "field name");
        PXFieldDefinitionInfo &r = outRecord(info);
        j.checkFieldName(name);
        // Zeroes everything after the size word, so fields not set below read as zero.
        std::memset(reinterpret_cast<char *>(&r) + 2, 0, sizeof r - 2);
        put(r.fieldName, name);
        int kind = specialKind(name);
        // A name that specialKind recognises is reported as a special variable, and any other name
        // as a database field.
        if (kind >= 0) {
            r.fieldType = PX_FIELD_SPECIAL;
            r.specialVarType = static_cast<int16_t>(kind);
        } else {
            r.fieldType = PX_FIELD_DATABASE;
            // The alias is the text between the first character and the first dot, so
            // "{orders.id}" gives "orders".
            put(r.tableAlias, name.substr(1, name.find('.') - 1));
        }
        return kOk;
    });
}

PXAPI BOOL PXGetOleObjectInfo(int16_t job, PXOBJECT object, PXOleObjectInfo *info) {
    return engineCall("PXGetOleObjectInfo", job, FALSE, [&](Engine &e) {
        const Object &o = e.job(job).object(object);
        PXOleObjectInfo &r = outRecord(info);
        // Only picture objects are reported, always as an unlinked picture.
        if (o.kind != Kind::Picture)
            throw error(kErrBadArgument, "not an embedded object");
        r.oleObjectKind = PX_OLE_PICTURE;
        r.linked = 0;
        put(r.fileName, o.text);
        return kOk;
    });
}

PXAPI BOOL PXGetText(int16_t job, PXOBJECT object, PXHANDLE *textHandle, int16_t *textLength) {
    return engineCall("PXGetText", job, FALSE, [&](Engine &e) {
        // Only text objects have text, so other kinds fail in textObject.
        e.handOut(textObject(e.job(job), object).text, textHandle, textLength);
        return kOk;
    });
}

PXAPI int16_t PXGetNEmbeddedFields(int16_t job, PXOBJECT object) {
    return engineCall("PXGetNEmbeddedFields", job, int16_t(-1), [&](Engine &e) {
        // Returns -1 if the object is missing or not a text object.
        return static_cast<int16_t>(textObject(e.job(job), object).embedded.size());
    });
}

PXAPI BOOL PXGetNthEmbeddedFieldInfo(int16_t job, PXOBJECT object, int16_t n, PXEmbeddedFieldInfo *info) {
    return engineCall("PXGetNthEmbeddedFieldInfo", job, FALSE, [&](Engine &e) {
        const Embedded &f = embedded(e.job(job), object, n);
        PXEmbeddedFieldInfo &r = outRecord(info);
        // The field type is derived from the name, as in PXGetFieldDefinitionInfo, rather than
        // stored.
        r.fieldType = specialKind(f.name) >= 0 ? PX_FIELD_SPECIAL : PX_FIELD_DATABASE;
        r.startPosition = f.start;
        r.endPosition = f.end;
        put(r.fieldName, f.name);
        return kOk;
    });
}

PXAPI BOOL PXInsertEmbeddedField(int16_t job, PXOBJECT object, int16_t position, const char *fieldName) {
    return engineCall("PXInsertEmbeddedField", job, FALSE, [&](Engine &e) {
        Job &j = e.job(job);
        // Position and field name are validated by insertEmbedded. The name only has to be a valid
        // string here.
        j.insertEmbedded(textObject(j, object), position, checkedText(fieldName, "field name"));
        return kOk;
    });
}

PXAPI BOOL PXGetNthEmbeddedFieldFormat(int16_t job, PXOBJECT object, int16_t n, int16_t option,
                                       PXValueInfo *value) {
    return engineCall("PXGetNthEmbeddedFieldFormat", job, FALSE, [&](Engine &e) {
        // n is zero-based and checked against the text object's embedded fields.
        fromValue(formatOf(embedded(e.job(job), object, n).formats, option), value);
        return kOk;
    });
}

PXAPI BOOL PXSetNthEmbeddedFieldFormat(int16_t job, PXOBJECT object, int16_t n, int16_t option,
                                       const PXValueInfo *value) {
    return engineCall("PXSetNthEmbeddedFieldFormat", job, FALSE, [&](Engine &e) {
        Embedded &f = embedded(e.job(job), object, n);
        // The field is located before the value is converted, so a bad index is reported before a
        // bad value.
        setFormat(f.formats, option, toValue(value));
        return kOk;
    });
}

PXAPI BOOL PXGetNthEmbeddedFieldFormatFormula(int16_t job, PXOBJECT object, int16_t n, int16_t option,
                                              PXHANDLE *textHandle, int16_t *textLength) {
    return engineCall("PXGetNthEmbeddedFieldFormatFormula", job, FALSE, [&](Engine &e) {
        // The handle is read with PXGetHandleString, like the other formula getters.
        e.handOut(formulaOf(embedded(e.job(job), object, n).formulas, option), textHandle, textLength);
        return kOk;
    });
}

PXAPI BOOL PXSetNthEmbeddedFieldFormatFormula(int16_t job, PXOBJECT object, int16_t n, int16_t option,
                                              const char *text) {
    return engineCall("PXSetNthEmbeddedFieldFormatFormula", job, FALSE, [&](Engine &e) {
        // The formula is stored on the nth embedded field, not on the enclosing text object.
        setFormula(embedded(e.job(job), object, n).formulas, option, checkedText(text, "formula"));
        return kOk;
    });
}
