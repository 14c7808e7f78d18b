// Small text, path and list helpers of the body extractor.
#include "bodytext.h"

#include "cstrbuf.h"
#include "fileutil.h"
#include "qkwin/codepage.h"
#include "qkwin/filesys.h"

#include <cstdlib>

const char *nextCharInCodePage(int codePage, const char *text) {
    if (text == nullptr)
        return nullptr;
    return CharNextExA(static_cast<WORD>(codePage), text, 0);
}

// A null or empty path gives 0 without touching the file system; otherwise 1 whenever the
// attributes can be read.
int pathExists(const char *path) {
    if (path == nullptr || *path == '\0')
        return 0;
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES ? 1 : 0;
}

namespace {

// The byte offset of the last single-byte '.', or -1.
int lastDot(const char *text) {
    int found = -1;
    // Steps by characters of the ANSI code page, so a '.' byte inside a double-byte character is
    // not taken. The last match wins, e.g. "A.B.3" gives 3.
    for (const char *p = text; p != nullptr && *p != '\0'; p = CharNextExA(CP_ACP, p, 0)) {
        if (*p == '.')
            found = static_cast<int>(p - text);
    }
    return found;
}

} // namespace

// The id up to its last dot, e.g. "D1.3" gives "D1"; an id without a dot is copied whole.
int rowBaseId(const char *layoutId, CStrBuf &out) {
    CStrBuf id(layoutId);
    int dot = lastDot(id.getText());
    if (dot < 0)
        return out.assign(id.getText());
    return id.left(out, static_cast<unsigned short>(dot));
}

int rowSubsectionNumber(const char *layoutId) {
    if (layoutId == nullptr)
        return 0;
    int dot = lastDot(layoutId);
    // The number after the last dot, e.g. "D1.3" gives 3. Without a dot, atoi reads the whole id,
    // so "D1" gives 0.
    return std::atoi(dot < 0 ? layoutId : layoutId + dot + 1);
}

int leadingCapitals(const char *text, CStrBuf &out) {
    CStrBuf source(text);
    const char *p = source.getText();
    unsigned short n = 0;
    // Only ASCII A to Z count, and the terminator ends the run, e.g. "GH12" gives "GH".
    while (p[n] >= 'A' && p[n] <= 'Z')
        ++n;
    return source.left(out, n);
}

int makeTempFile(const char *folder, const char *prefix, const char *ext, CStrBuf &path) {
    return createTempFile(isBlank(folder) ? nullptr : folder, prefix != nullptr ? prefix : "KX",
                          ext != nullptr ? ext : ".tmp", path);
}

int deleteLast(CChunkList &list) {
    if (list.count() == 0)
        return 1;
    // The item is deleted as a CListItem before its slot is removed; an empty list returns 1
    // unchanged.
    delete static_cast<CListItem *>(list.getAt(static_cast<unsigned short>(list.count() - 1)));
    return list.removeLast();
}

void *getItem(const CChunkList &list, int index) {
    void *item = nullptr;
    if (index < 0 || index >= list.count() || !list.getAtChecked(static_cast<unsigned short>(index), &item))
        return nullptr;
    return item;
}

int setTextAt(CChunkList &list, int index, const char *text) {
    auto *item = static_cast<CStrBuf *>(getItem(list, index));
    return item != nullptr ? item->assign(text) : 0;
}
