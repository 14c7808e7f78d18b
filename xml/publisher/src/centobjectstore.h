// CEntObjectStore: the session's part that works on the server's object
// store: folders, reports, runs, roles and rights. Every failure sets the
// session's error text and answers a status of esapi.h.
#pragma once

#include "cstrbuf.h"
#include "esapi.h"

#include "enterprise/entobjects.h"

#include <cstdint>
#include <string>
#include <vector>

class CEntUserGroups;

class CEntObjectStore {
  public:
    template <class I> using Ptr = qk::com::ComPtr<I>;

    // Keeps the session; fetches the object store service and the folder and
    // report kinds with their type numbers (once).
    ESStatus connect(const Ptr<ent::IEntSession> &session, CStrBuf &error, CEntUserGroups *users);

    // Queries; the collection must exist.
    ESStatus queryById(int32_t id, Ptr<ent::IEntObjects> &objects);
    ESStatus queryChildren(int16_t type, int32_t parent, Ptr<ent::IEntObjects> &objects);
    // Walks: the first object whose title equals title (case ignored) or whose
    // id is id; none found is success with an empty pointer.
    static ESStatus findByTitle(ent::IEntObjects *objects, const char *title, Ptr<ent::IEntObject> &found,
                                CStrBuf &error);
    static ESStatus findById(ent::IEntObjects *objects, int32_t id, Ptr<ent::IEntObject> &found,
                             CStrBuf &error);

    ESStatus addFolder(const char *title, int32_t parent, int32_t &id);
    ESStatus findFolderByTitle(const char *title, int32_t parent, int32_t &id);
    ESStatus getFolderTitle(int32_t id, CStrBuf &title);
    ESStatus setFolderTitle(const char *title, int32_t id);

    ESStatus addReport(const char *title, const char *file, const char *description, int32_t folder,
                       int32_t &id);
    ESStatus updateReport(const char *title, const char *file, const char *description, int32_t id);
    ESStatus refreshReport(int32_t id);
    ESStatus findReportByTitle(const char *title, int32_t folder, int32_t &id);
    ESStatus getReportInfo(int32_t id, CStrBuf &title, CStrBuf &fileName, CStrBuf &description,
                           CStrBuf &updateTime);
    ESStatus getReportTitles(int32_t folder, const char *separator, int16_t &count, CStrBuf &titles);

    // Runs a report now; the new instance's id (checked to be a new child of
    // the report).
    ESStatus scheduleReportNow(const char *owner, const char *printer, const char *serverGroup,
                               const char *logonServer, const char *logonDatabase, const char *logonUser,
                               const char *logonPassword, int32_t reportId, int32_t &instanceId);
    ESStatus checkReportStatus(int32_t instanceId, int32_t &status);

    ESStatus setObjectRole(int32_t objectId, int32_t role, const char *group);
    ESStatus setObjectRight(int32_t objectId, int32_t right, int32_t granted, const char *group);

  private:
    ESStatus query(const std::string &text, Ptr<ent::IEntObjects> &objects);
    // Queries by id and finds the object; none gives missingCode with the id.
    ESStatus objectById(int32_t id, ESStatus missingCode, Ptr<ent::IEntObjects> &objects,
                        Ptr<ent::IEntObject> &object);
    // The children of a type under parent and the one titled title (if any).
    ESStatus childByTitle(int16_t type, int32_t parent, const char *title, Ptr<ent::IEntObjects> &objects,
                          Ptr<ent::IEntObject> &child);
    // The id of that child, -1 when there is none.
    ESStatus findChild(int16_t type, const char *title, int32_t parent, int32_t &id);
    ESStatus setDatabaseLogon(ent::IEntObject *report, const char *server, const char *database,
                              const char *user, const char *password);
    ESStatus setScheduling(ent::IEntObject *report, const char *owner, const char *serverGroup);
    ESStatus childIds(int32_t reportId, std::vector<int32_t> &ids);
    // The object and the group's id for a role or right; failures as 722.
    ESStatus securityTarget(int32_t objectId, int32_t number, const char *group,
                            Ptr<ent::IEntObjects> &objects, Ptr<ent::IEntObject> &object, int32_t &groupId);

    Ptr<ent::IEntSession> session_;
    Ptr<ent::IEntObjectStore> store_;
    Ptr<ent::IEntKinds> kinds_;
    Ptr<ent::IEntKind> folderKind_, reportKind_;
    int16_t folderType_ = -1, reportType_ = -1;
    CStrBuf *error_ = nullptr;
    CEntUserGroups *users_ = nullptr;
};
