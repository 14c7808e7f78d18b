#include "centfilerepository.h"

#include "esruntime.h"

#include "qkwin/codepage.h"
#include "qkwin/locale.h"
#include "qkwin/mbstring.h"

#include <cstring>

using namespace ent;

namespace {

// getFile, removeFile, folderPath and overwriteFile all require paths that start with this text,
// compared case-sensitively.
constexpr const char *kPrefix = "qfs://";
// filePaths returns a version equal to this text as an empty string.
constexpr const char *kUndefined = "UNDEFINED";

bool hasPrefix(const char *path) { return std::strncmp(path, kPrefix, std::strlen(kPrefix)) == 0; }

// Lower case, character by character in the ANSI code page.
std::string lowerCase(const char *text) {
    // Converting through UTF-16 lowers multibyte characters as whole characters rather than byte
    // by byte.
    std::u16string wide = qk::toWide(CP_ACP, text);
    for (char16_t &c : wide)
        c = qk::towLower(c);
    return qk::toNarrow(CP_ACP, wide);
}

} // namespace

ESStatus CEntFileRepository::connect(const Ptr<IEntSession> &session, CStrBuf &error) {
    error_ = &error;
    if (!session)
        return setError(error, ES_COM_FAILED);
    session_ = session;
    // The name starts empty here and is filled when ensureRepository fetches the repository.
    name_.assign("");
    return ES_SUCCESS;
}

ESStatus CEntFileRepository::ensureRepository() {
    if (!store_) {
        if (!objectStoreService(session_.get(), store_))
            return setError(*error_, ES_COM_FAILED);
    }
    if (!repository_) {
        Ptr<IEntFileRepository> repository;
        CBstrOut name;
        // repository_ is set only after both the repository and its name are read, so a failure
        // makes the next call retry both.
        if (FAILED(store_->get_FileRepository(repository.put())) || !repository ||
            FAILED(store_->get_RepositoryName(name.put())) || !name_.assign(name.ansi().c_str()))
            return setError(*error_, ES_COM_FAILED);
        repository_ = repository;
    }
    return ES_SUCCESS;
}

ESStatus CEntFileRepository::rootPath(CStrBuf &root) {
    if (ESStatus status = ensureRepository(); status != ES_SUCCESS)
        return status;
    if (!root.assign(kPrefix) || !root.append(name_.getText()) || !root.append("/"))
        return setError(*error_, ES_OUT_OF_MEMORY);
    return ES_SUCCESS;
}

ESStatus CEntFileRepository::filePaths(const char *path, CStrBuf &first, CStrBuf &second, CStrBuf &third) {
    // All three outputs are cleared first, so any failure leaves them empty. Only second (the
    // version) and third (the location) are filled below.
    first.assign("");
    second.assign("");
    third.assign("");
    if (ESStatus status = ensureRepository(); status != ES_SUCCESS)
        return status;
    CBstr target(path);
    Ptr<IEntRepositoryFile> file;
    CBstrOut version, location;
    if (FAILED(repository_->get_File(target, file.put())) || !file ||
        FAILED(file->get_Version(version.put())) || FAILED(file->get_Location(location.put())))
        return setError(*error_, ES_GET_FILE_FAILED, {path});
    std::string text11 = version.ansi();
    if (text11 == kUndefined)
        text11.clear();
    if (!second.assign(text11.c_str()) || !third.assign(location.ansi().c_str()))
        return setError(*error_, ES_OUT_OF_MEMORY);
    return ES_SUCCESS;
}

ESStatus CEntFileRepository::folderPath(const char *path, CStrBuf &folder) {
    folder.assign("");
    if (ESStatus status = ensureRepository(); status != ES_SUCCESS)
        return status;
    if (!hasPrefix(path))
        return setError(*error_, ES_INVALID_PARAMETER);
    CStrBuf root;
    if (ESStatus status = rootPath(root); status != ES_SUCCESS)
        return status;
    // Both sides are lowered so that the root match ignores case. The prefix check above was
    // case-sensitive.
    std::string lowerRoot = lowerCase(root.getText()), lowerPath = lowerCase(path);
    size_t slash = lowerPath.rfind('/');
    // The path must start with the root and contain a '/'.
    if (lowerPath.compare(0, lowerRoot.size(), lowerRoot) != 0 || slash == std::string::npos)
        return setError(*error_, ES_INVALID_PARAMETER);
    std::string relative = slash + 1 > lowerRoot.size()
                               ? lowerPath.substr(lowerRoot.size(), slash + 1 - lowerRoot.size())
                               : std::string();
    // The folder comes back in lower case, because it is cut from the lowered path.
    if (!folder.assign(relative.c_str()))
        return setError(*error_, ES_OUT_OF_MEMORY);
    return ES_SUCCESS;
}

ESStatus CEntFileRepository::getFile(const char *path, const char *localPath) {
    if (ESStatus status = ensureRepository(); status != ES_SUCCESS)
        return status;
    CBstr target(path);
    Ptr<IEntRepositoryFile> file;
    // A failed conversion leaves vt other than VT_BSTR, which the check below catches.
    // VariantClear then releases the variant on every path.
    VARIANT local = textVariant(localPath);
    // Because of short-circuit order, the repository is never asked for a file whose path lacks
    // the prefix.
    bool ok = hasPrefix(path) && local.vt == VT_BSTR &&
              SUCCEEDED(repository_->get_File(target, file.put())) && file && SUCCEEDED(file->CopyTo(local));
    VariantClear(&local);
    if (!ok)
        return setError(*error_, ES_GET_FILE_FAILED, {path});
    return ES_SUCCESS;
}

ESStatus CEntFileRepository::putFileUniqueNoCommit(const char *localPath, const char *folder,
                                                   const char *prefix, const char *extension, CStrBuf &path,
                                                   CStrBuf &first, CStrBuf &second, CStrBuf &third,
                                                   CStrBuf &commitKey) {
    // Every output is emptied up front, so a failure anywhere leaves none of them partly filled.
    for (CStrBuf *out : {&path, &first, &second, &third, &commitKey})
        out->assign("");
    if (ESStatus status = ensureRepository(); status != ES_SUCCESS)
        return status;
    CBstr name(name_.getText()), place(folder), start(prefix), end(extension);
    VARIANT local = textVariant(localPath);
    CBstrOut newPath, key;
    // PutUnique must return both a path and a commit key. Either one being null counts as a failed
    // put.
    bool ok = local.vt == VT_BSTR &&
              SUCCEEDED(repository_->PutUnique(name, local, place, start, end, newPath.put(), key.put())) &&
              newPath.get() != nullptr && key.get() != nullptr;
    VariantClear(&local);
    if (!ok)
        return setError(*error_, ES_PUT_FILE_FAILED, {localPath});
    if (!path.assign(newPath.ansi().c_str()))
        return setError(*error_, ES_OUT_OF_MEMORY);
    // The new file's version and location are read back through filePaths. If that fails, path is
    // cleared so the caller gets no path, and the upload stays uncommitted.
    if (ESStatus status = filePaths(path.getText(), first, second, third); status != ES_SUCCESS) {
        path.assign("");
        return status;
    }
    if (!commitKey.assign(key.ansi().c_str()))
        return setError(*error_, ES_OUT_OF_MEMORY);
    return ES_SUCCESS;
}

ESStatus CEntFileRepository::putFileCommit(const char *commitKey) {
    if (ESStatus status = ensureRepository(); status != ES_SUCCESS)
        return status;
    CBstr key(commitKey);
    // Only the key is known here, so the message gets an empty name.
    if (FAILED(repository_->Commit(key)))
        return setError(*error_, ES_PUT_FILE_FAILED, {""});
    return ES_SUCCESS;
}

ESStatus CEntFileRepository::removeFile(const char *path) {
    if (ESStatus status = ensureRepository(); status != ES_SUCCESS)
        return status;
    CBstr target(path);
    if (!hasPrefix(path) || FAILED(repository_->Remove(target)))
        return setError(*error_, ES_REMOVE_FILE_FAILED, {path});
    return ES_SUCCESS;
}

ESStatus CEntFileRepository::overwriteFile(const char *localPath, const char *path) {
    if (ESStatus status = ensureRepository(); status != ES_SUCCESS)
        return status;
    if (!hasPrefix(path))
        return setError(*error_, ES_INVALID_PARAMETER);
    CStrBuf folder, temp, first, second, third, key;
    if (ESStatus status = folderPath(path, folder); status != ES_SUCCESS)
        return status;
    // The temporary file goes into the target's own folder, named with the prefix "~es" and the
    // extension ".tmp", and it is committed before Replace uses it.
    if (ESStatus status = putFileUniqueNoCommit(localPath, folder.getText(), "~es", ".tmp", temp, first,
                                                second, third, key);
        status != ES_SUCCESS)
        return status;
    // Built once so that Replace and the final Remove use the same temporary path.
    CBstr tempPath(temp.getText());
    ESStatus status = putFileCommit(key.getText());
    if (status == ES_SUCCESS) {
        CBstr name(name_.getText()), target(path);
        if (FAILED(repository_->Replace(name, tempPath, target, -1)))
            status = setError(*error_, ES_PUT_FILE_FAILED, {localPath});
    }
    // The temporary file goes in every case; its removal's result does not count.
    repository_->Remove(tempPath);
    // Returns the commit's failure or the Replace failure, if there is one.
    return status;
}
