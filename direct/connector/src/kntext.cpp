#include "kntext.h"

#include "cdbprofilelist.h"
#include "ctextfile.h"
#include "sfilesys.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

bool SplitText(KnTextList &out, const char *text, const char *separator) {
    try {
        out.clear();
        const char *rest = text ? text : "";
        size_t sepLength = separator ? strlen(separator) : 0;
        while (*rest) {
            const char *at = sepLength ? strstr(rest, separator) : nullptr;
            const char *end = at ? at : rest + strlen(rest);
            SAnsiString piece(rest, end);
            piece.trimLeft();
            piece.trimRight();
            out.push_back(piece);
            rest = at ? at + sepLength : end;
        }
        return true;
    } catch (...) {
        out.clear();
        return false;
    }
}

SAnsiString TrimmedText(const char *text) {
    SAnsiString s(text);
    s.trimLeft();
    s.trimRight();
    return s;
}

bool TablePart(const char *text, SAnsiString &out) {
    try {
        const char *t = text ? text : "";
        const char *dot = strchr(t, '.');
        out = dot ? SAnsiString(t, dot) : SAnsiString(t);
        return true;
    } catch (...) {
        return false;
    }
}

bool NormaliseCompany(const SAnsiString &token, SAnsiString &out) {
    if (token.isEmpty())
        return false;
    if (token == "*") {
        out = token;
        return true;
    }
    const char *p = token.c_str();
    if (*p == '+' || *p == '-')
        p++;
    if (!*p)
        return false;
    for (const char *q = p; *q; q++)
        if (!isdigit(static_cast<unsigned char>(*q)))
            return false;
    char buffer[32];
    snprintf(buffer, sizeof buffer, "%03d", static_cast<int>(strtol(token.c_str(), nullptr, 10)));
    out = buffer;
    return true;
}

bool IsPlainErpText(const SAnsiString &text, const char *alsoRefused) {
    if (text.isEmpty())
        return false;
    for (const char *p = text.c_str(); *p; p++) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c <= ' ' || c == 0x7F || strchr(alsoRefused, c))
            return false;
    }
    return true;
}

bool IsPlainUserName(const SAnsiString &text) {
    return IsPlainErpText(text, "/\\") && !(text == ".") && !(text == "..");
}

SAnsiString ErpFileUserName(const SAnsiString &user) {
    std::string lower;
    for (const char *p = user.c_str(); *p && lower.size() < 8; p++)
        lower += static_cast<char>(tolower(static_cast<unsigned char>(*p)));
    return SAnsiString(lower.c_str());
}

bool WriteTableDefinitions(const CDbProfileList &servers, const char *path) {
    CTextFile file;
    if (!file.open(path, CTextFile::Write))
        return false;
    for (int i = 0; i < servers.getCount(); i++) {
        KnTextList tokens;
        if (!SplitText(tokens, servers.getThird(i).c_str(), ","))
            return false;
        for (const SAnsiString &token : tokens) {
            SAnsiString company;
            if (!NormaliseCompany(token, company))
                continue;
            SAnsiString line = SAnsiString("*:") + company + ":" + servers.getFirst(i) + ":N\r\n";
            if (!file.writeString(line.c_str()))
                return false;
        }
    }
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
    if (!eq || eq == assignment)
        return false;
    std::string name(assignment, eq);
    return setenv(name.c_str(), eq + 1, 1) == 0;
}
