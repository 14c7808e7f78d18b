// CEntFileRepository: the session's part that moves files between the local
// disk and the server's file repository; paths are "qfs://" repository "/"
// path. The object store service, the repository and its name are fetched
// on first use.
#pragma once

#include "cstrbuf.h"
#include "esapi.h"

#include "enterprise/entobjects.h"

class CEntFileRepository {
  public:
    template <class I> using Ptr = qk::com::ComPtr<I>;

    ESStatus connect(const Ptr<ent::IEntSession> &session, CStrBuf &error);
    ESStatus ensureRepository();

    ESStatus rootPath(CStrBuf &root);
    ESStatus filePaths(const char *path, CStrBuf &first, CStrBuf &second, CStrBuf &third);
    ESStatus folderPath(const char *path, CStrBuf &folder);
    ESStatus getFile(const char *path, const char *localPath);
    ESStatus putFileUniqueNoCommit(const char *localPath, const char *folder, const char *prefix,
                                   const char *extension, CStrBuf &path, CStrBuf &first, CStrBuf &second,
                                   CStrBuf &third, CStrBuf &commitKey);
    ESStatus overwriteFile(const char *localPath, const char *path);
    ESStatus putFileCommit(const char *commitKey);
    ESStatus removeFile(const char *path);

  private:
    Ptr<ent::IEntSession> session_;
    Ptr<ent::IEntObjectStore> store_;
    Ptr<ent::IEntFileRepository> repository_;
    CStrBuf name_;
    CStrBuf *error_ = nullptr;
};
