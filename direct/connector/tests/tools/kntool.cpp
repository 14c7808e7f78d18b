// A caller of the KN entry points for the tests, one process per session as
// the host has it: loads the connector library named by its argument through
// CSharedLibrary and runs the commands of its standard input, one a line,
// fields separated by tabs, printing one line per answer.
//
//   init | logon VER SRV KSE USR PWD IMP DBP PROTO PORT | profile | error
//   begin COMPANY SELECT FROM WHERE ORDERBY | rows FIELD,FIELD,... | field NAME ELEMENT TRIM
//   end | memo COMPANY NUMBER TRIM | link FIRST SECOND | logoff | note TEXT (to standard error)
//   unload (frees the library; the commands end there)
#include "csharedlibrary.h"
#include "knapi.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> fields(const std::string &line) {
    std::vector<std::string> out;
    std::stringstream s(line);
    std::string f;
    while (std::getline(s, f, '\t'))
        out.push_back(f);
    return out;
}

std::string printable(const char *p, size_t n) {
    std::string out;
    char b[8];
    for (size_t i = 0; i < n; i++) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        if (c >= 32 && c < 127 && c != '|' && c != '\\') {
            out += static_cast<char>(c);
        } else {
            snprintf(b, sizeof b, "\\x%02X", c);
            out += b;
        }
    }
    return out;
}

// A value as text: numbers in decimal, doubles with 17 digits, strings escaped, no data as <N>.
std::string valueText(uint16_t type, uint32_t size, const void *data) {
    char b[64];
    switch (type) {
    case KN_VALUE_LONG:
    case KN_VALUE_DATE:
    case KN_VALUE_ENUM:
    case KN_VALUE_TEXT_NUMBER: {
        int32_t v = 0;
        memcpy(&v, data, 4);
        return std::to_string(v);
    }
    case KN_VALUE_DOUBLE: {
        double d = 0;
        memcpy(&d, data, 8);
        snprintf(b, sizeof b, "%.17g", d);
        return b;
    }
    case KN_VALUE_STRING:
        return printable(static_cast<const char *>(data), size);
    default:
        return "<" + std::to_string(type) + ">";
    }
}

const char *opt(const std::vector<std::string> &f, size_t i) { return i < f.size() ? f[i].c_str() : ""; }

const char *orNull(const char *s) { return s ? s : "<null>"; }

#define KN_ENTRY(name) name##Fn name = reinterpret_cast<name##Fn>(lib.GetFunction(#name, true))

// The KN entry points, bound by name from the loaded library.
struct Connector {
    explicit Connector(CSharedLibrary &lib) : lib(lib) {}
    CSharedLibrary &lib;
    KN_ENTRY(KNInitFramework);
    KN_ENTRY(KNGetError);
    KN_ENTRY(KNGetUserProfile);
    KN_ENTRY(KNLogonKelm);
    KN_ENTRY(KNLogoffKelm);
    KN_ENTRY(KNBeginQuery);
    KN_ENTRY(KNEndQuery);
    KN_ENTRY(KNFetchQuery);
    KN_ENTRY(KNGetFieldValue);
    KN_ENTRY(KNFreeFieldValue);
    KN_ENTRY(KNGetMemoText);
    KN_ENTRY(KNGetTableLinkInfo);
    KN_ENTRY(KNFreeTableLinkInfo);
    uint32_t handle = 0;
};

void printError(Connector &kn) {
    KnErrorRecord r;
    kn.KNGetError(&r);
    printf("error %u", r.status);
    for (const char *a : r.args)
        printf("|%s", orNull(a));
    printf("\n");
}

void printProfile(Connector &kn) {
    KnUserRecord r;
    memset(&r, 0, sizeof r);
    kn.KNGetUserProfile(&r);
    printf("profile %s|%s|%d|%d|%s|%s\n", orNull(r.packComb), orNull(r.userName), r.userType, r.userLang,
           orNull(r.userLocale), orNull(r.userZone));
}

// One field of the current row as rows shows it: NAME or NAME#ELEMENT.
std::string rowField(Connector &kn, const std::string &name) {
    std::string field = name;
    uint32_t element = 0;
    size_t at = name.find('#');
    if (at != std::string::npos) {
        field = name.substr(0, at);
        element = static_cast<uint32_t>(atoi(name.c_str() + at + 1));
    }
    uint16_t type = 0;
    uint32_t size = 0;
    void *data = nullptr;
    uint32_t st = kn.KNGetFieldValue(kn.handle, field.c_str(), element, KN_TRIM_RIGHT, &type, &size, &data);
    std::string text = st == DS_OK ? valueText(type, size, data) : "status " + std::to_string(st);
    kn.KNFreeFieldValue(&data);
    return text;
}

// Fetches every row and prints the named fields of each.
void printRows(Connector &kn, const std::string &list) {
    std::vector<std::string> names;
    std::stringstream s(list);
    std::string n;
    while (std::getline(s, n, ','))
        names.push_back(n);
    uint32_t status;
    while ((status = kn.KNFetchQuery(kn.handle)) == DS_OK) {
        std::string row;
        for (const std::string &name : names)
            row += (row.empty() ? "" : "|") + rowField(kn, name);
        printf("row %s\n", row.c_str());
    }
    printf("rows end %u\n", status);
}

// The answer of a call that hands out a value (field, memo), which is freed.
void printValue(Connector &kn, const char *what, uint32_t st, uint16_t type, uint32_t size, void *data) {
    printf("%s %u %u %u %s\n", what, st, type, size, data ? valueText(type, size, data).c_str() : "<none>");
    kn.KNFreeFieldValue(&data);
}

void printLink(Connector &kn, const char *first, const char *second) {
    KnLinkInfo *info = nullptr;
    uint32_t st = kn.KNGetTableLinkInfo(first, second, &info);
    printf("link %u", st);
    if (info) {
        printf(" %s>%s", orNull(info->fromTable), orNull(info->toTable));
        for (uint32_t i = 0; i < info->count; i++)
            printf(" %s=%s", info->fromFields[i], info->toFields[i]);
    }
    printf("\n");
    kn.KNFreeTableLinkInfo(&info);
}

// Runs one command line; false after unload, which ends the commands.
bool runCommand(Connector &kn, const std::vector<std::string> &f) {
    const std::string &cmd = f[0];
    uint16_t type = 0;
    uint32_t size = 0;
    void *data = nullptr;
    if (cmd == "init") {
        printf("init %u\n", kn.KNInitFramework());
    } else if (cmd == "logon") {
        KnLogonRecord r = {opt(f, 1),      opt(f, 2), opt(f, 3), opt(f, 4),
                           opt(f, 5),      opt(f, 6), opt(f, 7), static_cast<uint16_t>(atoi(opt(f, 8))),
                           atoi(opt(f, 9))};
        printf("logon %u\n", kn.KNLogonKelm(&r));
    } else if (cmd == "logoff") {
        kn.KNLogoffKelm();
        printf("logoff\n");
    } else if (cmd == "error") {
        printError(kn);
    } else if (cmd == "profile") {
        printProfile(kn);
    } else if (cmd == "begin") {
        KnQueryRecord q = {opt(f, 2), opt(f, 3), opt(f, 4), opt(f, 5), "", ""};
        uint32_t status = kn.KNBeginQuery(&kn.handle, &q, atoi(opt(f, 1)));
        printf("begin %u %s\n", status, kn.handle ? "handle" : "0");
    } else if (cmd == "rows") {
        printRows(kn, opt(f, 1));
    } else if (cmd == "field") {
        uint32_t st = kn.KNGetFieldValue(kn.handle, opt(f, 1), static_cast<uint32_t>(atoi(opt(f, 2))),
                                         static_cast<uint16_t>(atoi(opt(f, 3))), &type, &size, &data);
        printValue(kn, "field", st, type, size, data);
    } else if (cmd == "end") {
        kn.KNEndQuery(&kn.handle);
        printf("end %u\n", kn.handle);
    } else if (cmd == "memo") {
        uint32_t st = kn.KNGetMemoText(atoi(opt(f, 1)), static_cast<uint32_t>(atoi(opt(f, 2))),
                                       static_cast<uint16_t>(atoi(opt(f, 3))), &type, &size, &data);
        printValue(kn, "memo", st, type, size, data);
    } else if (cmd == "link") {
        printLink(kn, opt(f, 1), opt(f, 2));
    } else if (cmd == "unload") {
        kn.lib.Unload();
        printf("unload\n");
        return false;
    } else if (cmd == "note") {
        fprintf(stderr, "note %s\n", opt(f, 1));
        fflush(stderr);
    } else {
        printf("unknown %s\n", cmd.c_str());
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: kntool LIBRARY < commands\n");
        return 2;
    }
    CSharedLibrary lib;
    try {
        lib.Load(argv[1], false);
    } catch (const CSharedLibraryException &e) {
        fprintf(stderr, "kntool: %s\n", e.getMessage().c_str());
        return 2;
    }
    Connector kn(lib);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> f = fields(line);
        if (f.empty())
            continue;
        bool more = runCommand(kn, f);
        fflush(stdout);
        if (!more)
            break;
    }
    return 0;
}
