/*
 * Finds the web server instance registered for this computer in the registry, takes its
 * configuration folder from there, and edits obj.conf, magnus.conf and mime.types as text, line by
 * line. NetscapeSetVirtualDir and NetscapeSetMimeType first call NetscapeLocateConfig, which
 * through NetscapeFindServer fills the three file paths and the 6.x flag. They then back the files
 * up beside themselves, apply the line edits, and end in finish, which restores the backups after
 * a failed edit and deletes them in either case. Each line edit searches for its line, deletes an
 * old copy, and in add mode inserts a fresh one next to an anchor line.
 */
#include "netscape.h"

#include "registryaccess.h"
#include "textfile.h"

#include "qkwin/filesys.h"
#include "qkwin/posixfile.h"
#include "qkwin/registry.h"
#include "qkwin/sysinfo.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

namespace {

// Process-wide: set by NetscapeFindServer and NetscapeLocateConfig.
char mimeTypes[260] = "";
// Empty until NetscapeLocateConfig succeeds; the line helpers and the backups act on whatever path
// is held here, so that call has to come first.
char objConf[260] = "";
char magnusConf[260] = "";
// Set from the matched version key by NetscapeFindServer; when true, load-modules lines go into
// magnus.conf instead of obj.conf, and magnus.conf joins the backup and the restore.
bool is6x = false;

// The four lines of the object NetscapeSetExeObject writes and removes; kObjectEnd also marks
// where an existing object stops.
const char kObjectLine[] = "<Object ppath=\"%s\">";
const char kForceType[] = "ObjectType fn=\"force-type\" type=\"application/octet-stream\"";
const char kSendFile[] = "Service fn=\"send-file\"";
const char kObjectEnd[] = "</Object>";

// A line or search text: formatted, each backslash made a forward slash.
std::string line(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Formats into a 1024-byte buffer, so longer text is cut, and turns backslashes inside the
// arguments as well, so a folder C:\web appears as C:/web in written lines and search text alike.
std::string line(const char *format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    for (char *p = text; *p; ++p)
        if (*p == '\\')
            *p = '/';
    return text;
}

// Works on a copy; the unsigned char cast keeps tolower defined for bytes above 127.
std::string lower(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The number of the first line with every word of the search, or 0.
int find(const char *file, const std::string &search) {
    // A missing line and an error both give 0, so callers treat 0 as no such line; the searches
    // join their words with "[]".
    int number = 0;
    return FindLineInFile(file, search.c_str(), nullptr, &number) == 0 ? number : 0;
}

// The first of the searches that matches, or 0.
int findEither(const char *file, const std::string &quoted, const std::string &unquoted) {
    // Config lines may hold values with or without quotes, so the quoted spelling is tried first
    // and the bare one second.
    int n = find(file, quoted);
    return n ? n : find(file, unquoted);
}

// Reads the whole file on each call; used to check whether a line number still lies inside the
// file.
int lineCount(const char *file) {
    std::vector<std::string> lines;
    setup::readTextLines(file, lines);
    return static_cast<int>(lines.size());
}

// FALSE lets the copy overwrite an existing destination, which a repeated backup and the restore
// both need.
bool copy(const char *from, const std::string &to) { return CopyFileA(from, to.c_str(), FALSE) != 0; }

// The extension is cut only when the last dot follows the last slash: /cfg/obj.conf gives
// /cfg/obj.qv8 and /cfg.d/mime gives /cfg.d/mime.qv8, so the three files get three distinct
// backups.
std::string backupOf(const char *file) {
    std::string path = file;
    size_t dot = path.rfind('.');
    size_t slash = path.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        path.resize(dot);
    return path + ".qv8";
}

// The leading whole number of a version key name.
int leadingNumber(const char *text) { return std::atoi(text); }

// The first subkey of the key whose lower-cased name begins with the prefix.
bool matchingSubKey(HKEY key, const std::string &prefix, std::string &found) {
    // Subkeys are enumerated in index order and the first match wins; the prefix is expected in
    // lower case, and found receives the lower-cased name rather than the registry's spelling.
    char name[260];
    for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
        std::string low = lower(name);
        if (strncasecmp(low.c_str(), prefix.c_str(), prefix.size()) == 0) {
            found = low;
            return true;
        }
    }
    return false;
}

// Writes nothing when the caller passed no buffer or a zero size, so callers pass nullptr to skip
// an output; snprintf cuts long text and always terminates it.
void copyOut(const std::string &text, char *buffer, DWORD size) {
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%s", text.c_str());
}

// NameTrans line of a virtual directory: removed, and in add mode put after
// the default object's opening line.
bool NetscapeSetNameTrans(int add, const char *name, const char *folder) {
    // The old line is deleted first, so a repeated add leaves a single line and a new folder
    // replaces the old one; only the first match is removed.
    int at = find(objConf, line("NameTrans[]fn=\"pfx2dir\"[]from=\"%s\"", name));
    if (at)
        DeleteLinesInFile(objConf, at, at);
    if (!add)
        return true;
    // Without the default object there is nowhere to put the line, and add mode fails.
    int object = findEither(objConf, "<Object name=\"default\">", "<Object name=default>");
    if (!object)
        return false;
    std::string text = line("NameTrans fn=\"pfx2dir\" from=\"%s\" dir=\"%s\"", name,
                            qk::withoutTrailingSeparators(folder).c_str());
    return InsertLineInFile(objConf, text.c_str(), object, QK_LINE_MODE_AFTER) != 0;
}

// The object that serves the folder's programs as plain files.
bool NetscapeSetExeObject(int add, const char *folder) {
    // The folder's own trailing separator is not doubled.
    std::string pattern = qk::withoutTrailingSeparators(folder) + "\\*.exe";
    int at = 0;
    // A result of -2 ends the edit as failed; any other nonzero result counts as no existing
    // object and leaves at at 0.
    int rc = FindLineInFile(objConf, line(kObjectLine, pattern.c_str()).c_str(), nullptr, &at);
    if (rc == -2)
        return false;
    if (rc == 0) {
        // The whole object, up to its closing line, whatever it holds.
        std::vector<std::string> lines;
        setup::readTextLines(objConf, lines);
        // If no closing line follows, end stays at the opening line and only that line is deleted.
        int end = at;
        for (int n = at; n <= static_cast<int>(lines.size()); ++n)
            if (strcasestr(lines[n - 1].c_str(), kObjectEnd)) {
                end = n;
                break;
            }
        DeleteLinesInFile(objConf, at, end);
    }
    if (!add)
        return true;
    const std::string lines[4] = {line(kObjectLine, pattern.c_str()), kForceType, kSendFile, kObjectEnd};
    // After the deletion, at is where the old object began. With no old object, or with at now
    // past the end, the block is appended. Otherwise it goes back in after line at, so with at 10
    // the four lines land at 11 to 14.
    if (lineCount(objConf) < at || at == 0) {
        // Past the end of the file as it now stands: appended in order.
        std::vector<std::string> existing;
        setup::readTextLines(objConf, existing);
        int last = static_cast<int>(existing.size());
        for (int i = 0; i < 4; ++i) {
            // An empty file has no line to insert after, so the first line is appended and each
            // later one follows the line before it.
            if (last == 0) {
                if (!setup::appendLine(objConf, lines[i]))
                    return false;
            } else if (!InsertLineInFile(objConf, lines[i].c_str(), last, QK_LINE_MODE_AFTER)) {
                return false;
            }
            ++last;
        }
        return true;
    }
    for (int i = 0; i < 4; ++i)
        if (!InsertLineInFile(objConf, lines[i].c_str(), at + i, QK_LINE_MODE_AFTER))
            return false;
    return true;
}

void NetscapeSetTypesLine(int add, const char *mimeType, const char *extension) {
    int at = find(mimeTypes, line("type=%s[]exts=%s", mimeType, extension));
    if (add && !at)
        InsertLineInFile(mimeTypes, line("type=%s exts=%s", mimeType, extension).c_str(), 4,
                         QK_LINE_MODE_BEFORE);
    else if (!add && at)
        DeleteLinesInFile(mimeTypes, at, at);
}

void NetscapeSetLoadModules(int add, const char *function, const char *library) {
    // On 6.x servers module loading lives in magnus.conf.
    const char *file = is6x ? magnusConf : objConf;
    int at = find(file, line("Init fn=\"load-modules\"[]funcs=\"%s\"", function));
    if (at)
        DeleteLinesInFile(file, at, at);
    if (!add)
        return;
    // The new load-modules line goes right after the load-types line; when that line is absent the
    // old line is still removed but nothing is added.
    int types = findEither(file, "Init[]fn=\"load-types\"[]mime-types=\"mime.types\"",
                           "Init[]fn=load-types[]mime-types=mime.types");
    if (types)
        InsertLineInFile(
            file, line("Init fn=\"load-modules\" funcs=\"%s\" shlib=\"%s\"", function, library).c_str(),
            types, QK_LINE_MODE_AFTER);
}

bool NetscapeSetServiceLine(int add, const char *function, const char *methods, const char *mimeType) {
    int at =
        find(objConf, line("Service[]fn=\"%s\"[]method=\"%s\"[]type=\"%s\"", function, methods, mimeType));
    // Removal succeeds whether or not the line was there.
    if (!add) {
        if (at)
            DeleteLinesInFile(objConf, at, at);
        return true;
    }
    // An identical line already present counts as done, so repeated adds never duplicate it.
    if (at)
        return true;
    // The service line is anchored after the text/plain force-type line; without that line add
    // mode fails.
    int plain = findEither(objConf, "ObjectType[]fn=\"force-type\"[]type=\"text/plain\"",
                           "ObjectType[]fn=force-type[]type=text/plain");
    if (!plain)
        return false;
    return InsertLineInFile(
               objConf,
               line("Service fn=\"%s\" method=\"%s\" type=\"%s\"", function, methods, mimeType).c_str(),
               plain, QK_LINE_MODE_AFTER) != 0;
}

// The end of an edit: a failed one brings back every file it backed up.
int finish(bool ok) {
    // Restoring obj.conf also restores magnus.conf on 6.x; the backups are deleted after success
    // and failure alike.
    if (!ok) {
        NetscapeRestoreObjConf();
        NetscapeRestoreMimeTypes();
    }
    NetscapeDeleteBackups();
    return ok ? 1 : 0;
}

} // namespace

// Builds the instance prefix from the kind and the lower-cased computer name, so computer WEB1 of
// kind QK_NETSCAPE_ENTERPRISE gives https-web1. It looks for that prefix under each version key of
// the kind's base key and takes the first version, in enumeration order, that holds a match. That
// version's leading number sets is6x and the result 6 or 3. Failing that, a match directly under
// the parent key gives 2 and leaves is6x as it was.
int NetscapeFindServer(int kind, char *keyPath, DWORD keySize, char *instance, DWORD instanceSize) {
    char computer[260] = "";
    DWORD size = sizeof computer;
    // If the name can't be read it stays empty, and the kind's prefix alone then matches any
    // instance of that kind.
    GetComputerNameA(computer, &size);
    std::string prefix = (kind == QK_NETSCAPE_FASTTRACK ? "httpd-" : "https-") + lower(computer);
    std::string base =
        std::string("Software\\Netscape\\") + (kind == QK_NETSCAPE_FASTTRACK ? "FastTrack" : "Enterprise");
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, base.c_str(), 0, KEY_READ, &key) == ERROR_SUCCESS) {
        char version[260];
        for (DWORD i = 0; RegEnumKeyA(key, i, version, sizeof version) == ERROR_SUCCESS; ++i) {
            HKEY v = nullptr;
            if (RegOpenKeyExA(key, version, 0, KEY_READ, &v) != ERROR_SUCCESS)
                continue;
            std::string found;
            bool match = matchingSubKey(v, prefix, found);
            RegCloseKey(v);
            if (!match)
                continue;
            // Both keys are closed before the early return.
            RegCloseKey(key);
            copyOut(base + "\\" + version + "\\" + found, keyPath, keySize);
            copyOut(found, instance, instanceSize);
            is6x = leadingNumber(version) >= 6;
            return is6x ? 6 : 3;
        }
        RegCloseKey(key);
    }
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Netscape", 0, KEY_READ, &key) == ERROR_SUCCESS) {
        std::string found;
        bool match = matchingSubKey(key, prefix, found);
        RegCloseKey(key);
        if (match) {
            copyOut("Software\\Netscape\\" + found, keyPath, keySize);
            copyOut(found, instance, instanceSize);
            return 2;
        }
    }
    return 0;
}

bool IsNetscapeInstalled() {
    // QK_NETSCAPE_ENTERPRISE is tried first; either call may set is6x as a side effect.
    return NetscapeFindServer(QK_NETSCAPE_ENTERPRISE, nullptr, 0, nullptr, 0) != 0 ||
           NetscapeFindServer(QK_NETSCAPE_FASTTRACK, nullptr, 0, nullptr, 0) != 0;
}

bool NetscapeServerName(char *buffer, DWORD size) {
    char name[260] = "";
    // A server found with an empty instance name counts as not found, so QK_NETSCAPE_FASTTRACK is
    // tried next.
    if ((NetscapeFindServer(QK_NETSCAPE_ENTERPRISE, nullptr, 0, name, sizeof name) == 0 || !*name) &&
        (NetscapeFindServer(QK_NETSCAPE_FASTTRACK, nullptr, 0, name, sizeof name) == 0 || !*name))
        return false;
    copyOut(name, buffer, size);
    return true;
}

bool NetscapeLocateConfig() {
    char key[260] = "";
    // The key path comes from whichever kind is found first, QK_NETSCAPE_ENTERPRISE before
    // QK_NETSCAPE_FASTTRACK; this call also sets is6x.
    if (NetscapeFindServer(QK_NETSCAPE_ENTERPRISE, key, sizeof key, nullptr, 0) == 0 &&
        NetscapeFindServer(QK_NETSCAPE_FASTTRACK, key, sizeof key, nullptr, 0) == 0)
        return false;
    char folder[260] = "";
    if (GetRegStringValue(HKEY_LOCAL_MACHINE, key, "ConfigurationPath", folder, sizeof folder) !=
        ERROR_SUCCESS)
        return false;
    // Our paths use '/': a Windows-style value is turned round.
    for (char *p = folder; *p; ++p)
        if (*p == '\\')
            *p = '/';
    DWORD attributes = GetFileAttributesA(folder);
    // An empty value, or one that names no existing folder, leaves the paths as they were and
    // returns false.
    if (!*folder || attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // Adds exactly one '/': D:/srv/config/ and D:/srv/config both give D:/srv/config/obj.conf;
    // paths longer than 259 characters are cut.
    std::string base = qk::withoutTrailingSeparators(folder) + "/";
    std::snprintf(mimeTypes, sizeof mimeTypes, "%smime.types", base.c_str());
    std::snprintf(objConf, sizeof objConf, "%sobj.conf", base.c_str());
    std::snprintf(magnusConf, sizeof magnusConf, "%smagnus.conf", base.c_str());
    return true;
}

bool NetscapeBackupConfig() {
    // Stops at the first copy that fails; magnus.conf is copied only on 6.x.
    if (!copy(objConf, backupOf(objConf)))
        return false;
    if (is6x && !copy(magnusConf, backupOf(magnusConf)))
        return false;
    return copy(mimeTypes, backupOf(mimeTypes));
}

void NetscapeDeleteBackups() {
    // All three backups are deleted whatever the version; a backup that doesn't exist simply fails
    // to delete.
    for (const char *file : {objConf, magnusConf, mimeTypes})
        DeleteFileA(backupOf(file).c_str());
}

void NetscapeRestoreObjConf() {
    copy(backupOf(objConf).c_str(), objConf);
    if (is6x)
        copy(backupOf(magnusConf).c_str(), magnusConf);
}

void NetscapeRestoreMimeTypes() { copy(backupOf(mimeTypes).c_str(), mimeTypes); }

int NetscapeSetVirtualDir(int add, const char *name, const char *folder, int access) {
    // Without located files and a full backup nothing is edited, and the result is 0.
    if (!NetscapeLocateConfig() || !NetscapeBackupConfig())
        return 0;
    bool ok = NetscapeSetNameTrans(add, name, folder);
    // Bit 4 of access skips the executable object; without that bit, adding a folder also makes
    // its .exe files be sent as octet-stream files, and removing the folder drops that object.
    if (ok && !(access & 4))
        ok = NetscapeSetExeObject(add, folder);
    return finish(ok);
}

int NetscapeSetMimeType(int add, const char *extension, const char *mimeType, const char *methods,
                        const char *function, const char *library) {
    if (!NetscapeLocateConfig() || !NetscapeBackupConfig())
        return 0;
    // Only the service line's result decides success; the types and load-modules edits are not
    // checked.
    NetscapeSetTypesLine(add, mimeType, extension);
    NetscapeSetLoadModules(add, function, library);
    return finish(NetscapeSetServiceLine(add, function, methods, mimeType));
}

namespace setup {

bool netscape6x() { return is6x; }
// Changes which file the load-module edits use and whether magnus.conf is backed up and restored.
void setNetscape6x(bool on) { is6x = on; }
const char *netscapeObjConf() { return objConf; }
const char *netscapeMagnusConf() { return magnusConf; }
const char *netscapeMimeTypes() { return mimeTypes; }

} // namespace setup
