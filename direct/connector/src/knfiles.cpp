/*
 * Builds the connector's private ERP environment on disk and in the process. It writes the
 * table-definition file from the server list, creates folders and sets environment variables. Each
 * helper reports failure as false, and the folder helpers also turn filesystem exceptions into
 * false.
 */
#include "knfiles.h"

#include "cdbprofilelist.h"
#include "ctextfile.h"
#include "kntext.h"
#include "sfilesys.h"

#include <cstdlib>
#include <cstring>
#include <string>

bool WriteTableDefinitions(const CDbProfileList &servers, const char *path) {
    CTextFile file;
    if (!file.open(path, CTextFile::Write))
        return false;
    for (int i = 0; i < servers.getCount(); i++) {
        KnTextList tokens;
        // The third field of each entry is a comma-separated list of company tokens.
        if (!SplitText(tokens, servers.getThird(i).c_str(), ","))
            return false;
        for (const SAnsiString &token : tokens) {
            SAnsiString company;
            // Tokens that are neither "*" nor a number are skipped; "7" produces the line "*:007:"
            // + server + ":N".
            if (!NormaliseCompany(token, company))
                continue;
            SAnsiString line = SAnsiString("*:") + company + ":" + servers.getFirst(i) + ":N\r\n";
            if (!file.writeString(line.c_str()))
                return false;
        }
    }
    // The result of close decides success, so a failure at closing also counts.
    return file.close();
}

bool MakeUniqueDirectory(const SAnsiString &base, const char *prefix, SAnsiString &out) {
    try {
        SAnsiString path =
            SFileSys::getUniqueFilenameHelper(base, prefix ? prefix : "erp", "", true, 0, true);
        SFileSys::removeTrailingSeparator(path, '/');
        out = path;
        return true;
    } catch (...) {
        out = SAnsiString();
        return false;
    }
}

bool MakeDirectory(const SAnsiString &path) {
    try {
        // A path that already exists gives false, so true always means this call created the
        // folder.
        if (SFileSys::exists(path))
            return false;
        SFileSys::makeDirectory(path);
        return true;
    } catch (...) {
        return false;
    }
}

bool SetEnvironmentVariable(const char *assignment) {
    const char *eq = assignment ? strchr(assignment, '=') : nullptr;
    // A missing '=' or an empty name is refused; "A=" sets A to an empty value, overwriting any
    // old one.
    if (!eq || eq == assignment)
        return false;
    std::string name(assignment, eq);
    return setenv(name.c_str(), eq + 1, 1) == 0;
}
