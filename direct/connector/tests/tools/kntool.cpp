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
#define BIND(name) auto name = reinterpret_cast<name##Fn>(lib.GetFunction(#name, true))
    BIND(KNInitFramework);
    BIND(KNGetError);
    BIND(KNGetUserProfile);
    BIND(KNLogonKelm);
    BIND(KNLogoffKelm);
    BIND(KNBeginQuery);
    BIND(KNEndQuery);
    BIND(KNFetchQuery);
    BIND(KNGetFieldValue);
    BIND(KNFreeFieldValue);
    BIND(KNGetMemoText);
    BIND(KNGetTableLinkInfo);
    BIND(KNFreeTableLinkInfo);
    uint32_t handle = 0;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::vector<std::string> f = fields(line);
        if (f.empty())
            continue;
        const std::string &cmd = f[0];
        if (cmd == "init") {
            printf("init %u\n", KNInitFramework());
        } else if (cmd == "logon") {
            KnLogonRecord r = {opt(f, 1),      opt(f, 2), opt(f, 3), opt(f, 4),
                               opt(f, 5),      opt(f, 6), opt(f, 7), static_cast<uint16_t>(atoi(opt(f, 8))),
                               atoi(opt(f, 9))};
            printf("logon %u\n", KNLogonKelm(&r));
        } else if (cmd == "logoff") {
            KNLogoffKelm();
            printf("logoff\n");
        } else if (cmd == "error") {
            KnErrorRecord r;
            KNGetError(&r);
            printf("error %u", r.status);
            for (const char *a : r.args)
                printf("|%s", a ? a : "<null>");
            printf("\n");
        } else if (cmd == "profile") {
            KnUserRecord r;
            memset(&r, 0, sizeof r);
            KNGetUserProfile(&r);
            auto t = [](const char *s) { return s ? s : "<null>"; };
            printf("profile %s|%s|%d|%d|%s|%s\n", t(r.packComb), t(r.userName), r.userType, r.userLang,
                   t(r.userLocale), t(r.userZone));
        } else if (cmd == "begin") {
            KnQueryRecord q = {opt(f, 2), opt(f, 3), opt(f, 4), opt(f, 5), "", ""};
            uint32_t status = KNBeginQuery(&handle, &q, atoi(opt(f, 1)));
            printf("begin %u %s\n", status, handle ? "handle" : "0");
        } else if (cmd == "rows") {
            std::vector<std::string> names;
            std::stringstream s(opt(f, 1));
            std::string n;
            while (std::getline(s, n, ','))
                names.push_back(n);
            uint32_t status;
            while ((status = KNFetchQuery(handle)) == DS_OK) {
                std::string row;
                for (const std::string &name : names) {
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
                    uint32_t st =
                        KNGetFieldValue(handle, field.c_str(), element, KN_TRIM_RIGHT, &type, &size, &data);
                    row += (row.empty() ? "" : "|") +
                           (st == DS_OK ? valueText(type, size, data) : "status " + std::to_string(st));
                    KNFreeFieldValue(&data);
                }
                printf("row %s\n", row.c_str());
            }
            printf("rows end %u\n", status);
        } else if (cmd == "field") {
            uint16_t type = 0;
            uint32_t size = 0;
            void *data = nullptr;
            uint32_t st = KNGetFieldValue(handle, opt(f, 1), static_cast<uint32_t>(atoi(opt(f, 2))),
                                          static_cast<uint16_t>(atoi(opt(f, 3))), &type, &size, &data);
            printf("field %u %u %u %s\n", st, type, size,
                   data ? valueText(type, size, data).c_str() : "<none>");
            KNFreeFieldValue(&data);
        } else if (cmd == "end") {
            KNEndQuery(&handle);
            printf("end %u\n", handle);
        } else if (cmd == "memo") {
            uint16_t type = 0;
            uint32_t size = 0;
            void *data = nullptr;
            uint32_t st = KNGetMemoText(atoi(opt(f, 1)), static_cast<uint32_t>(atoi(opt(f, 2))),
                                        static_cast<uint16_t>(atoi(opt(f, 3))), &type, &size, &data);
            printf("memo %u %u %u %s\n", st, type, size,
                   data ? valueText(type, size, data).c_str() : "<none>");
            KNFreeFieldValue(&data);
        } else if (cmd == "link") {
            KnLinkInfo *info = nullptr;
            uint32_t st = KNGetTableLinkInfo(opt(f, 1), opt(f, 2), &info);
            printf("link %u", st);
            if (info) {
                printf(" %s>%s", info->fromTable ? info->fromTable : "<null>",
                       info->toTable ? info->toTable : "<null>");
                for (uint32_t i = 0; i < info->count; i++)
                    printf(" %s=%s", info->fromFields[i], info->toFields[i]);
            }
            printf("\n");
            KNFreeTableLinkInfo(&info);
        } else if (cmd == "unload") {
            lib.Unload();
            printf("unload\n");
            break;
        } else if (cmd == "note") {
            fprintf(stderr, "note %s\n", opt(f, 1));
            fflush(stderr);
        } else {
            printf("unknown %s\n", cmd.c_str());
        }
        fflush(stdout);
    }
    return 0;
}
