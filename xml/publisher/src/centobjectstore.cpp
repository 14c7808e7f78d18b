/*
 * Creates, finds and updates folders and reports in the server's object store, schedules report
 * runs, reads run status and sets roles and rights on objects. connect must run first. It keeps
 * the session, the error buffer and the group lookup, and it resolves the store, the folder and
 * report kinds and their type numbers. Lookups query QI_OBJECTS by id, or by type and parent, and
 * then walk the returned collection for a matching id or a title compared without case. Changes
 * are made on objects of that same collection and saved by committing it. Scheduling compares a
 * report's children before and after the request to confirm the new instance id.
 */
#include "centobjectstore.h"

#include "centservergroups.h"
#include "centusergroups.h"
#include "esruntime.h"
#include "textutil.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace ent;

namespace {

// Callers append a decimal id, so id 42 gives "SELECT * FROM QI_OBJECTS WHERE PI_ID = 42".
constexpr const char *kById = "SELECT * FROM QI_OBJECTS WHERE PI_ID = ";

// Whether a call succeeded and gave its object.
template <class I> bool got(HRESULT hr, const qk::com::ComPtr<I> &p) { return SUCCEEDED(hr) && p; }

// The next object of a walk: S_OK with the object, S_FALSE at the end, or the failure.
HRESULT nextObject(IEntObjects *objects, qk::com::ComPtr<IEntObject> &object) {
    // Next asks for at most one object. An S_OK with no object, or with a count other than 1,
    // becomes E_UNEXPECTED, so callers can rely on S_OK always carrying an object.
    LONG fetched = 0;
    HRESULT hr = objects->Next(1, object.put(), &fetched);
    if (hr == S_OK && (!object || fetched != 1))
        return E_UNEXPECTED;
    return hr;
}

// Reads a variant property as text by the system's variant conversion.
bool propertyText(IEntObject *object, const char *name, std::string &text) {
    CBstr property(name);
    VARIANT value, asText;
    VariantInit(&value);
    VariantInit(&asText);
    // The value is converted into a separate variant, so a date or number property comes back in
    // the system's text form for it.
    bool ok = SUCCEEDED(object->get_Property(property, &value)) &&
              SUCCEEDED(VariantChangeType(&asText, &value, 0, VT_BSTR));
    if (ok) {
        CBstrOut out;
        *out.put() = asText.bstrVal;
        asText.vt = VT_EMPTY;
        text = out.ansi();
    }
    VariantClear(&value);
    VariantClear(&asText);
    return ok;
}

} // namespace

ESStatus CEntObjectStore::connect(const Ptr<IEntSession> &session, CStrBuf &error, CEntUserGroups *users) {
    error_ = &error;
    // Stored before the session check. setScheduling and securityTarget call through this pointer
    // without testing it, so those paths need a non-null users.
    users_ = users;
    if (!session)
        return setError(error, ES_COM_FAILED);
    session_ = session;
    // The store and the kinds are fetched only while still empty, so connecting again reuses them.
    if (!store_) {
        if (!objectStoreService(session_.get(), store_))
            return setError(error, ES_COM_FAILED);
    }
    if (!kinds_) {
        Ptr<IEntPluginMgr> plugins;
        CBstr desktop("desktop");
        Ptr<IEntKinds> kinds;
        // From the "desktop" kinds, item 1 is taken as the folder kind and item 2 as the report
        // kind. Their type numbers filter child queries, and the kind objects are passed to Add to
        // create new objects.
        if (!got(session_->get_PluginMgr(plugins.put()), plugins) ||
            !got(plugins->get_Kinds(desktop, kinds.put()), kinds) ||
            !got(kinds->get_Item(variantOf(SHORT{1}), folderKind_.put()), folderKind_) ||
            FAILED(folderKind_->get_Type(&folderType_)) ||
            !got(kinds->get_Item(variantOf(SHORT{2}), reportKind_.put()), reportKind_) ||
            FAILED(reportKind_->get_Type(&reportType_)))
            return setError(error, ES_COM_FAILED);
        // kinds_ is set last, so a failure partway leaves it empty and the next connect retries
        // the whole chain.
        kinds_ = kinds;
    }
    return ES_SUCCESS;
}

ESStatus CEntObjectStore::query(const std::string &text, Ptr<IEntObjects> &objects) {
    CBstr q(text.c_str());
    // A query text that could not become a BSTR is reported as out of memory, before the store is
    // called.
    if (!q.valid())
        return setError(*error_, ES_OUT_OF_MEMORY);
    if (!got(store_->Query(q, objects.put()), objects))
        return setError(*error_, ES_COM_FAILED);
    return ES_SUCCESS;
}

ESStatus CEntObjectStore::queryById(int32_t id, Ptr<IEntObjects> &objects) {
    return query(kById + decimal(id), objects);
}

ESStatus CEntObjectStore::queryChildren(int16_t type, int32_t parent, Ptr<IEntObjects> &objects) {
    // With type 2 and parent 7, this gives "... PI_OBTYPE = 2 AND PI_PARENTID = 7 ORDER BY
    // PI_NAME". Because of the ordering, a title match takes the first of several same-titled
    // children in name order.
    return query("SELECT * FROM QI_OBJECTS WHERE PI_OBTYPE = " + decimal(type) +
                     " AND PI_PARENTID = " + decimal(parent) + " ORDER BY PI_NAME",
                 objects);
}

namespace {

// Walks a collection from its start to the first object that matches; none
// is success with an empty pointer. match reads the object (false: a failed
// read, 506).
template <class Match>
ESStatus walk(IEntObjects *objects, Match &&match, qk::com::ComPtr<IEntObject> &found, CStrBuf &error) {
    found.reset();
    // Rewinding makes every walk start at the first object, even if the collection was enumerated
    // before.
    if (FAILED(objects->Reset()))
        return setError(error, ES_COM_FAILED);
    for (;;) {
        qk::com::ComPtr<IEntObject> object;
        HRESULT hr = nextObject(objects, object);
        if (hr == S_FALSE)
            return ES_SUCCESS;
        bool matched = false;
        // A failed Next or a failed read ends the walk as a COM failure. Reaching S_FALSE at the
        // end is success with found left empty.
        if (FAILED(hr) || !match(object.get(), matched))
            return setError(error, ES_COM_FAILED);
        if (matched) {
            found = object;
            return ES_SUCCESS;
        }
    }
}

} // namespace

ESStatus CEntObjectStore::findByTitle(IEntObjects *objects, const char *title, Ptr<IEntObject> &found,
                                      CStrBuf &error) {
    found.reset();
    if (title == nullptr)
        return ES_SUCCESS; // no object has no title
    auto sameTitle = [title](IEntObject *object, bool &matched) {
        CBstrOut name;
        if (FAILED(object->get_Title(name.put())))
            return false;
        // Titles compare without regard to case, so "Sales" matches an object titled "SALES".
        matched = strCompareNoCase(name.ansi().c_str(), title) == 0;
        return true;
    };
    return walk(objects, sameTitle, found, error);
}

ESStatus CEntObjectStore::findById(IEntObjects *objects, int32_t id, Ptr<IEntObject> &found, CStrBuf &error) {
    auto sameId = [id](IEntObject *object, bool &matched) {
        LONG objectId = 0;
        if (FAILED(object->get_ID(&objectId)))
            return false;
        matched = objectId == id;
        return true;
    };
    return walk(objects, sameId, found, error);
}

ESStatus CEntObjectStore::childByTitle(int16_t type, int32_t parent, const char *title,
                                       Ptr<IEntObjects> &objects, Ptr<IEntObject> &child) {
    // objects goes back to the caller along with the child, because adding and committing work on
    // this same collection.
    if (ESStatus status = queryChildren(type, parent, objects); status != ES_SUCCESS)
        return status;
    return findByTitle(objects.get(), title, child, *error_);
}

ESStatus CEntObjectStore::objectById(int32_t id, ESStatus missingCode, Ptr<IEntObjects> &objects,
                                     Ptr<IEntObject> &object) {
    if (ESStatus status = queryById(id, objects); status != ES_SUCCESS)
        return status;
    if (ESStatus status = findById(objects.get(), id, object, *error_); status != ES_SUCCESS)
        return status;
    // When no object has the id, the caller's code is reported. The object's kind is not checked,
    // so the same lookup serves folders, reports and instances.
    if (!object)
        return setError(*error_, missingCode, {decimal(id)});
    return ES_SUCCESS;
}

// ---- Folders ----------------------------------------------------------------

ESStatus CEntObjectStore::addFolder(const char *title, int32_t parent, int32_t &id) {
    Ptr<IEntObjects> objects;
    Ptr<IEntObject> folder;
    if (ESStatus status = childByTitle(folderType_, parent, title, objects, folder); status != ES_SUCCESS)
        return status;
    // When no folder under the parent has the title, one is added to the queried collection,
    // titled, given its parent and committed. An existing folder is reused, so adding the same
    // title twice gives the same id.
    if (!folder) {
        CBstr name(title);
        VARIANT parentId = variantOf(LONG{parent});
        CBstr parentProperty("PI_PARENTID");
        if (!got(objects->Add(folderKind_.get(), folder.put()), folder) || FAILED(folder->put_Title(name)) ||
            FAILED(folder->put_Property(parentProperty, parentId)) || FAILED(store_->Commit(objects.get())))
            return setError(*error_, ES_FOLDER_CREATE_FAILED, {title});
    }
    LONG folderId = 0;
    if (FAILED(folder->get_ID(&folderId)))
        return setError(*error_, ES_COM_FAILED);
    id = folderId;
    return ES_SUCCESS;
}

ESStatus CEntObjectStore::findChild(int16_t type, const char *title, int32_t parent, int32_t &id) {
    Ptr<IEntObjects> objects;
    Ptr<IEntObject> child;
    if (ESStatus status = childByTitle(type, parent, title, objects, child); status != ES_SUCCESS)
        return status;
    // Stays -1 when no child has the title, which is still a success.
    LONG childId = -1;
    if (child && FAILED(child->get_ID(&childId)))
        return setError(*error_, ES_COM_FAILED);
    id = childId;
    return ES_SUCCESS;
}

ESStatus CEntObjectStore::findFolderByTitle(const char *title, int32_t parent, int32_t &id) {
    return findChild(folderType_, title, parent, id);
}

ESStatus CEntObjectStore::getFolderTitle(int32_t id, CStrBuf &title) {
    Ptr<IEntObjects> objects;
    Ptr<IEntObject> object;
    if (ESStatus status = objectById(id, ES_NOT_A_FOLDER, objects, object); status != ES_SUCCESS)
        return status;
    CBstrOut name;
    if (FAILED(object->get_Title(name.put())))
        return setError(*error_, ES_COM_FAILED);
    if (!title.assign(name.ansi().c_str()))
        return setError(*error_, ES_OUT_OF_MEMORY);
    return ES_SUCCESS;
}

ESStatus CEntObjectStore::setFolderTitle(const char *title, int32_t id) {
    Ptr<IEntObjects> objects;
    Ptr<IEntObject> object;
    if (ESStatus status = objectById(id, ES_NOT_A_FOLDER, objects, object); status != ES_SUCCESS)
        return status;
    CBstr property("PI_NAME");
    // The title goes into the PI_NAME property as a BSTR variant. A failed conversion shows as vt
    // not being VT_BSTR.
    VARIANT name = textVariant(title);
    bool ok = name.vt == VT_BSTR && SUCCEEDED(object->put_Property(property, name)) &&
              SUCCEEDED(store_->Commit(objects.get()));
    VariantClear(&name);
    if (!ok)
        return setError(*error_, ES_SET_TITLE_FAILED, {decimal(id)});
    return ES_SUCCESS;
}

// ---- Reports ----------------------------------------------------------------

namespace {

// Adds a local file to an object's files.
bool addFile(IEntFiles *files, const char *path) {
    VARIANT local = textVariant(path), none;
    VariantInit(&none);
    // The path is passed as a BSTR variant with the fixed values 1, an empty variant and 0, and
    // the variant is released whatever the outcome.
    bool ok = local.vt == VT_BSTR && SUCCEEDED(files->Add(local, 1, none, 0));
    VariantClear(&local);
    return ok;
}

// The report side of an object.
bool reportOf(IEntObject *object, qk::com::ComPtr<IEntReport> &report) {
    // Asks the object for its IEntReport side. A success that gives no pointer counts as failure.
    return SUCCEEDED(qk::com::ComPtr<IEntObject>(object).queryInterface(IID_IEntReport, report)) && report;
}

} // namespace

ESStatus CEntObjectStore::addReport(const char *title, const char *file, const char *description,
                                    int32_t folder, int32_t &id) {
    Ptr<IEntObjects> objects;
    Ptr<IEntObject> object;
    if (ESStatus status = childByTitle(reportType_, folder, title, objects, object); status != ES_SUCCESS)
        return status;
    // A report is created only when no report under the folder has the title. An existing report's
    // id is returned as is, and file and description are ignored.
    if (!object) {
        // title may be null here, so the message gets empty text in its place.
        auto failed = [&] { return setError(*error_, ES_REPORT_CREATE_FAILED, {title ? title : "", file}); };
        Ptr<IEntFiles> files;
        if (!got(objects->Add(reportKind_.get(), object.put()), object) ||
            !got(object->get_Files(files.put()), files) || !addFile(files.get(), file))
            return failed();
        Ptr<IEntReport> report;
        if (!reportOf(object.get(), report))
            return setError(*error_, ES_COM_FAILED);
        CBstr name(title), text(description), parentProperty("PI_PARENTID");
        // The file is added before UseFile is turned on. A null title or description leaves that
        // field unset. The folder goes into PI_PARENTID, and then one commit saves everything.
        if (FAILED(report->put_UseFile(VARIANT_TRUE)) ||
            (title != nullptr && FAILED(object->put_Title(name))) ||
            (description != nullptr && FAILED(object->put_Description(text))) ||
            FAILED(object->put_Property(parentProperty, variantOf(LONG{folder}))) ||
            FAILED(store_->Commit(objects.get())))
            return failed();
    }
    LONG reportId = 0;
    if (FAILED(object->get_ID(&reportId)))
        return setError(*error_, ES_COM_FAILED);
    id = reportId;
    return ES_SUCCESS;
}

ESStatus CEntObjectStore::updateReport(const char *title, const char *file, const char *description,
                                       int32_t id) {
    Ptr<IEntObjects> objects;
    Ptr<IEntObject> object;
    if (ESStatus status = objectById(id, ES_NOT_A_REPORT, objects, object); status != ES_SUCCESS)
        return status;
    auto failed = [&] { return setError(*error_, ES_UPDATE_FAILED, {decimal(id)}); };
    // A null file leaves the report's files alone, and only the title and description are updated.
    if (file != nullptr) {
        Ptr<IEntFiles> files;
        Ptr<IEntFile> first;
        if (!got(object->get_Files(files.put()), files))
            return failed();
        // Item 1 is the report's first file. If it exists it is overwritten from the local file;
        // otherwise the local file is added as a new one.
        if (got(files->get_Item(variantOf(SHORT{1}), first.put()), first)) {
            VARIANT local = textVariant(file), none;
            VariantInit(&none);
            bool ok = local.vt == VT_BSTR && SUCCEEDED(first->Overwrite(local, none));
            VariantClear(&local);
            if (!ok)
                return failed();
        } else if (!addFile(files.get(), file)) {
            return failed();
        }
        Ptr<IEntReport> report;
        if (!reportOf(object.get(), report))
            return setError(*error_, ES_COM_FAILED);
        // The report is set to use its file and refreshed before the commit below.
        if (FAILED(report->put_UseFile(VARIANT_TRUE)) || FAILED(report->Refresh()))
            return failed();
    }
    CBstr name(title), text(description);
    // The commit runs even when title and description are both null, so that a file change is
    // still saved.
    if ((title != nullptr && FAILED(object->put_Title(name))) ||
        (description != nullptr && FAILED(object->put_Description(text))) ||
        FAILED(store_->Commit(objects.get())))
        return failed();
    return ES_SUCCESS;
}

ESStatus CEntObjectStore::refreshReport(int32_t id) {
    Ptr<IEntObjects> objects;
    Ptr<IEntObject> object;
    if (ESStatus status = objectById(id, ES_NOT_A_REPORT, objects, object); status != ES_SUCCESS)
        return status;
    Ptr<IEntReport> report;
    if (!reportOf(object.get(), report))
        return setError(*error_, ES_COM_FAILED);
    if (FAILED(report->Refresh()))
        return setError(*error_, ES_REFRESH_FAILED, {decimal(id)});
    return ES_SUCCESS;
}

ESStatus CEntObjectStore::findReportByTitle(const char *title, int32_t folder, int32_t &id) {
    return findChild(reportType_, title, folder, id);
}

ESStatus CEntObjectStore::getReportInfo(int32_t id, CStrBuf &title, CStrBuf &fileName, CStrBuf &description,
                                        CStrBuf &updateTime) {
    Ptr<IEntObjects> objects;
    Ptr<IEntObject> object;
    if (ESStatus status = objectById(id, ES_NOT_A_REPORT, objects, object); status != ES_SUCCESS)
        return status;
    auto failed = [&] { return setError(*error_, ES_REPORT_INFO_FAILED, {decimal(id)}); };
    CBstrOut name, text, path;
    std::string stamp;
    // Title, description and the PI_UPDATE_TS text are all read before any output is assigned, so
    // a read failure leaves the outputs as they were.
    if (FAILED(object->get_Title(name.put())) || FAILED(object->get_Description(text.put())) ||
        !propertyText(object.get(), "PI_UPDATE_TS", stamp))
        return failed();
    Ptr<IEntReport> report;
    if (!reportOf(object.get(), report))
        return setError(*error_, ES_COM_FAILED);
    Ptr<IEntFiles> files;
    Ptr<IEntFile> first;
    // The file name is the name of item 1, the first file. A report with no files fails here.
    if (!got(object->get_Files(files.put()), files) ||
        !got(files->get_Item(variantOf(SHORT{1}), first.put()), first) || FAILED(first->get_Name(path.put())))
        return failed();
    if (!title.assign(name.ansi().c_str()) || !fileName.assign(path.ansi().c_str()) ||
        !description.assign(text.ansi().c_str()) || !updateTime.assign(stamp.c_str()))
        return failed();
    return ES_SUCCESS;
}

ESStatus CEntObjectStore::getReportTitles(int32_t folder, const char *separator, int16_t &count,
                                          CStrBuf &titles) {
    count = 0;
    titles.assign("");
    Ptr<IEntObjects> objects;
    Ptr<IEntObject> object;
    // The folder is first checked to exist by id. Its reports are then queried separately by
    // report type and parent.
    if (ESStatus status = objectById(folder, ES_NOT_A_FOLDER, objects, object); status != ES_SUCCESS)
        return status;
    Ptr<IEntObjects> reports;
    if (ESStatus status = queryChildren(reportType_, folder, reports); status != ES_SUCCESS)
        return status;
    // Any failure partway clears both the count and the titles, so no partial list is returned.
    auto reset = [&](ESStatus code) {
        count = 0;
        titles.assign("");
        return setError(*error_, code);
    };
    if (FAILED(reports->Reset()))
        return reset(ES_COM_FAILED);
    for (;;) {
        Ptr<IEntObject> report;
        HRESULT hr = nextObject(reports.get(), report);
        if (hr == S_FALSE)
            return ES_SUCCESS;
        CBstrOut name;
        if (FAILED(hr) || FAILED(report->get_Title(name.put())))
            return reset(ES_COM_FAILED);
        // Every title is followed by the separator, the last one included. Titles A and B with ";"
        // give "A;B;" and count 2.
        if (!titles.append(name.ansi().c_str()) || !titles.append(separator))
            return reset(ES_OUT_OF_MEMORY);
        ++count;
    }
}

// ---- Scheduling -------------------------------------------------------------

ESStatus CEntObjectStore::setDatabaseLogon(IEntObject *object, const char *server, const char *database,
                                           const char *user, const char *password) {
    auto failed = [&] { return setError(*error_, ES_LOGON_INFO_FAILED); };
    Ptr<IEntReport> report;
    Ptr<IEntReportLogons> logons;
    Ptr<IUnknown> enumerator;
    Ptr<IEnumVARIANT> entries;
    // Logons must be made editable, and their enumerator must provide IEnumVARIANT, before any
    // entry can be changed.
    if (!reportOf(object, report) || FAILED(report->put_EditLogons(VARIANT_TRUE)) ||
        !got(report->get_Logons(logons.put()), logons) ||
        !got(logons->get__NewEnum(enumerator.put()), enumerator) ||
        FAILED(enumerator.queryInterface(IID_IEnumVARIANT, entries)) || !entries)
        return failed();
    // Every table of the server gets the values: a report has one logon per
    // table, and a table left out would read its generator's local data.
    CBstr d(database), u(user), p(password);
    int matched = 0;
    for (;;) {
        VARIANT item;
        VariantInit(&item);
        ULONG fetched = 0;
        HRESULT hr = entries->Next(1, &item, &fetched);
        // A failed Next ends the whole call as a logon failure, even if some entries were already
        // changed.
        if (FAILED(hr)) {
            VariantClear(&item);
            return failed();
        }
        // S_FALSE, or an S_OK that fetched nothing, marks the end of the entries.
        if (hr != S_OK || fetched != 1) {
            VariantClear(&item);
            break;
        }
        Ptr<IEntReportLogon> logon;
        // Only object-valued entries can hold a logon. Any other entry leaves logon empty and
        // fails just below.
        bool isObject = item.vt == VT_DISPATCH || item.vt == VT_UNKNOWN;
        if (isObject && item.punkVal != nullptr)
            item.punkVal->QueryInterface(IID_IEntReportLogon, reinterpret_cast<void **>(logon.put()));
        // Clearing the item drops the entry's reference. logon keeps its own reference, obtained
        // by QueryInterface.
        VariantClear(&item);
        CBstrOut name;
        if (!logon || FAILED(logon->get_ServerName(name.put())))
            return failed();
        // Server names compare case-sensitively, unlike titles. Entries for other servers are left
        // untouched.
        if (std::strcmp(name.ansi().c_str(), server) != 0)
            continue;
        if (FAILED(logon->put_DatabaseName(d)) || FAILED(logon->put_UserName(u)) ||
            FAILED(logon->put_Password(p)))
            return failed();
        ++matched;
    }
    return matched > 0 ? ESStatus{ES_SUCCESS} : failed(); // no entry names the server
}

ESStatus CEntObjectStore::setScheduling(IEntObject *object, const char *owner, const char *serverGroup) {
    auto failed = [&] { return setError(*error_, ES_SCHEDULING_INFO_FAILED); };
    Ptr<IEntSchedulingInfo> info;
    // Sets RunNow and zeroes the retries, the retry interval and the end-after value before the
    // owner is resolved.
    if (!got(object->get_SchedulingInfo(info.put()), info) || FAILED(info->put_RunNow(VARIANT_TRUE)) ||
        FAILED(info->put_RetriesAllowed(0)) || FAILED(info->put_RetryInterval(0)) ||
        FAILED(info->put_EndAfter(0)))
        return failed();
    int32_t ownerId = -1;
    // users_ must have been given to connect. An owner it cannot find comes back as -1 and is
    // reported as not a user.
    if (ESStatus status = users_->findUser(owner, ownerId); status != ES_SUCCESS)
        return status;
    if (ownerId == -1)
        return setError(*error_, ES_NOT_A_USER, {owner});
    if (FAILED(info->put_OwnerID(ownerId)))
        return failed();
    // An empty group name skips group selection. serverGroup is read without a null check, so it
    // must not be null.
    if (serverGroup[0] != '\0') {
        CEntServerGroups groups;
        int32_t groupId = -1;
        if (ESStatus status = groups.connect(session_, *error_); status != ES_SUCCESS)
            return status;
        if (ESStatus status = groups.find(serverGroup, groupId); status != ES_SUCCESS)
            return status;
        // An unknown server group schedules without one.
        if (groupId != -1 &&
            (FAILED(info->put_ServerGroupID(groupId)) || FAILED(info->put_ServerGroupChoice(2))))
            return failed();
    }
    return ES_SUCCESS;
}

// Collects the ids of every report-type child under reportId, in name order. Any read failure is
// reported as a schedule failure for that report.
ESStatus CEntObjectStore::childIds(int32_t reportId, std::vector<int32_t> &ids) {
    ids.clear();
    Ptr<IEntObjects> children;
    if (ESStatus status = queryChildren(reportType_, reportId, children); status != ES_SUCCESS)
        return status;
    if (FAILED(children->Reset()))
        return setError(*error_, ES_SCHEDULE_FAILED, {decimal(reportId)});
    for (;;) {
        Ptr<IEntObject> child;
        HRESULT hr = nextObject(children.get(), child);
        if (hr == S_FALSE)
            return ES_SUCCESS;
        LONG id = 0;
        if (FAILED(hr) || FAILED(child->get_ID(&id)))
            return setError(*error_, ES_SCHEDULE_FAILED, {decimal(reportId)});
        ids.push_back(id);
    }
}

ESStatus CEntObjectStore::scheduleReportNow(const char *owner, const char *printer, const char *serverGroup,
                                            const char *logonServer, const char *logonDatabase,
                                            const char *logonUser, const char *logonPassword,
                                            int32_t reportId, int32_t &instanceId) {
    // -1 remains in instanceId on every failure path.
    instanceId = -1;
    Ptr<IEntObjects> objects;
    Ptr<IEntObject> object;
    if (ESStatus status = objectById(reportId, ES_NOT_A_REPORT, objects, object); status != ES_SUCCESS)
        return status;
    // Logon values are set only when a non-empty server name is given. A null or empty server
    // keeps the report's logons as they are.
    if (logonServer != nullptr && logonServer[0] != '\0') {
        if (ESStatus status =
                setDatabaseLogon(object.get(), logonServer, logonDatabase, logonUser, logonPassword);
            status != ES_SUCCESS)
            return status;
    }
    if (ESStatus status = setScheduling(object.get(), owner, serverGroup); status != ES_SUCCESS)
        return status;
    Ptr<IEntReport> report;
    Ptr<IEntFormatOptions> format;
    // On each schedule the output format is set to 0, whatever it was before.
    if (!reportOf(object.get(), report) || !got(report->get_FormatOptions(format.put()), format) ||
        FAILED(format->put_Format(0)))
        return setError(*error_, ES_FORMAT_FAILED);
    // A null printer skips the printer options. An empty name enables printing with one copy,
    // first and last page 0, and leaves the printer name as it was.
    if (printer != nullptr) {
        Ptr<IEntPrinterOptions> options;
        CBstr name(printer);
        if (!got(report->get_PrinterOptions(options.put()), options) ||
            FAILED(options->put_Enabled(VARIANT_TRUE)) || FAILED(options->put_Copies(1)) ||
            FAILED(options->put_FirstPage(0)) || FAILED(options->put_LastPage(0)) ||
            (printer[0] != '\0' && FAILED(options->put_PrinterName(name))))
            return setError(*error_, ES_PRINTER_FAILED);
    }
    // Child ids are collected before scheduling so the answer can be checked as new.
    std::vector<int32_t> before, after;
    if (ESStatus status = childIds(reportId, before); status != ES_SUCCESS)
        return status;
    LONG scheduled = -1;
    if (FAILED(store_->Schedule(objects.get(), &scheduled)))
        return setError(*error_, ES_SCHEDULE_FAILED, {decimal(reportId)});
    // The instance is the one the server answered, when it is a new child of
    // the report: another session's run of the same report is never taken.
    if (ESStatus status = childIds(reportId, after); status != ES_SUCCESS)
        return status;
    // With children {10, 11} before, an answer of 12 and {10, 11, 12} after, the run is accepted.
    // An answer of 11 is rejected as not new, and an answer missing from the after list is
    // rejected as not a child.
    bool isNew = std::find(before.begin(), before.end(), scheduled) == before.end();
    bool isChild = std::find(after.begin(), after.end(), scheduled) != after.end();
    if (!isNew || !isChild)
        return setError(*error_, ES_SCHEDULE_FAILED, {decimal(reportId)});
    instanceId = scheduled;
    return ES_SUCCESS;
}

ESStatus CEntObjectStore::checkReportStatus(int32_t instanceId, int32_t &status) {
    // Stays 3 whenever the lookup or the read fails.
    status = 3;
    Ptr<IEntObjects> objects;
    Ptr<IEntObject> instance;
    // The instance is found by id alone. A missing one is reported as ES_NOT_A_REPORT.
    if (ESStatus result = objectById(instanceId, ES_NOT_A_REPORT, objects, instance); result != ES_SUCCESS)
        return result;
    Ptr<IEntSchedulingInfo> info;
    LONG runStatus = 3;
    if (!got(instance->get_SchedulingInfo(info.put()), info) || FAILED(info->get_Status(&runStatus)))
        return setError(*error_, ES_SCHEDULING_INFO_FAILED);
    status = runStatus;
    return ES_SUCCESS;
}

// ---- Roles and rights -------------------------------------------------------

ESStatus CEntObjectStore::securityTarget(int32_t objectId, int32_t number, const char *group,
                                         Ptr<IEntObjects> &objects, Ptr<IEntObject> &object,
                                         int32_t &groupId) {
    // Both role and right changes start here. The object must exist, and the group must be known
    // to users_, or an error naming object, number and group is set.
    if (ESStatus status = queryById(objectId, objects); status != ES_SUCCESS)
        return status;
    if (ESStatus status = findById(objects.get(), objectId, object, *error_); status != ES_SUCCESS)
        return status;
    if (!object)
        return setError(*error_, ES_SECURITY_FAILED, {decimal(objectId), decimal(number), group});
    if (ESStatus status = users_->findGroup(group, groupId); status != ES_SUCCESS)
        return status;
    if (groupId == -1)
        return setError(*error_, ES_NOT_A_GROUP, {group});
    return ES_SUCCESS;
}

ESStatus CEntObjectStore::setObjectRole(int32_t objectId, int32_t role, const char *group) {
    Ptr<IEntObjects> objects;
    Ptr<IEntObject> object;
    int32_t groupId = -1;
    if (ESStatus status = securityTarget(objectId, role, group, objects, object, groupId);
        status != ES_SUCCESS)
        return status;
    Ptr<IEntSecurityInfo> security;
    Ptr<IEntPrincipals> principals;
    Ptr<IEntPrincipal> entry;
    // The group's principal entry on the object is taken by group id, given the role and saved
    // with one commit.
    if (!got(object->get_SecurityInfo(security.put()), security) ||
        !got(security->get_Principals(principals.put()), principals) ||
        !got(principals->get_Item(groupId, entry.put()), entry) || FAILED(entry->put_Role(role)) ||
        FAILED(store_->Commit(objects.get())))
        return setError(*error_, ES_SECURITY_FAILED, {decimal(objectId), decimal(role), group});
    return ES_SUCCESS;
}

ESStatus CEntObjectStore::setObjectRight(int32_t objectId, int32_t right, int32_t granted,
                                         const char *group) {
    Ptr<IEntObjects> objects;
    Ptr<IEntObject> object;
    int32_t groupId = -1;
    if (ESStatus status = securityTarget(objectId, right, group, objects, object, groupId);
        status != ES_SUCCESS)
        return status;
    auto failed = [&] {
        return setError(*error_, ES_SECURITY_FAILED, {decimal(objectId), decimal(right), group});
    };
    Ptr<IEntSecurityInfo> security;
    Ptr<IEntPrincipals> principals;
    if (!got(object->get_SecurityInfo(security.put()), security) ||
        !got(security->get_Principals(principals.put()), principals))
        return failed();
    Ptr<IEntPrincipal> entry;
    // Principals are read from their current position without a Reset. The first one with the
    // group's id is taken, and any answer other than S_OK, or no principal, ends the search.
    for (;;) {
        Ptr<IEntPrincipal> principal;
        LONG fetched = 0, id = 0;
        HRESULT hr = principals->Next(1, principal.put(), &fetched);
        if (hr != S_OK || !principal)
            break;
        if (FAILED(principal->get_ID(&id)))
            return failed();
        if (id == groupId) {
            entry = principal;
            break;
        }
    }
    // When the walk finds no match, the principal is asked for by group id before the call gives
    // up.
    if (!entry && !got(principals->get_Item(groupId, entry.put()), entry))
        return failed();
    Ptr<IEntRights> rights;
    Ptr<IEntRight> entryRight;
    if (!got(entry->get_Rights(rights.put()), rights))
        return failed();
    // Rights are looked up by text key: right 5 gives "#5". A missing right is added by its number
    // instead.
    VARIANT key = textVariant(("#" + decimal(right)).c_str());
    bool found = key.vt == VT_BSTR && got(rights->get_Item(key, entryRight.put()), entryRight);
    VariantClear(&key);
    if (!found && !got(rights->Add(right, entryRight.put()), entryRight))
        return failed();
    // Any non-zero granted means granted. The change is then saved by committing the queried
    // collection.
    if (FAILED(entryRight->put_Granted(granted != 0 ? VARIANT_TRUE : VARIANT_FALSE)) ||
        FAILED(store_->Commit(objects.get())))
        return failed();
    return ES_SUCCESS;
}
