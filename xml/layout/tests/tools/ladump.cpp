// ladump: binds qklayoutreader by name through all its entry points and
// prints the model of a layout file as text, for golden comparisons.
//   ladump FILE   exit status 0 when the extraction succeeded, 1 otherwise,
//                 2 when the library or one of its entry points is missing.
#include "labinding.h"

#include <cstdio>
#include <cstring>
#include <string>

using laytest::Api;
using laytest::bindAll;

namespace {

// A text in quotes; bytes outside printable ASCII as \xNN.
std::string q(const char *text) {
    // Quote and backslash are escaped too, so each printed string is unambiguous. For example, a
    // tab prints as \x09, and a two-byte UTF-8 character prints as two \xNN codes.
    std::string out = "\"";
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        if (*p < 0x20 || *p >= 0x7F || *p == '"' || *p == '\\') {
            // Eight bytes hold "\xNN" and its terminating NUL.
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", *p);
            out += hex;
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out + "\"";
}

// Empty strings are left out, so a dump line lists only the texts that are set.
void text(const char *name, const char *value) {
    if (*value != 0)
        std::printf(" %s=%s", name, q(value).c_str());
}
// fallback is the value treated as unset: for example, col -1 and bold 0 are omitted, while col 12
// prints " col=12".
void num(const char *name, long value, long fallback) {
    if (value != fallback)
        std::printf(" %s=%ld", name, value);
}
// -1.0 marks an unset size; other values print with one decimal, such as " fontSize=12.0".
void real(const char *name, float value) {
    if (value != -1.0f)
        std::printf(" %s=%.1f", name, value);
}

void dumpField(const LA_FIELD &f) {
    // A zero kind prints as '0' rather than a NUL byte.
    std::printf("      field kind=%c", f.kind != 0 ? f.kind : '0');
    text("db", f.dbName);
    text("pv", f.printValueName);
    text("doc", f.docName);
    text("dupKey", f.dupKeyField);
    text("colour", f.colour);
    text("font", f.font);
    text("fontClass", f.fontClass);
    text("type", f.fieldType);
    text("desc", f.description);
    text("aggr", f.aggrFunction);
    text("aggrExpr", f.aggrExpression);
    text("content", f.content);
    text("special", f.specialType);
    text("label", f.specialLabel);
    text("align", f.align);
    text("domain", f.domain);
    text("difo", f.difo);
    text("dcExpr", f.dcExpr);
    text("decSym", f.decimalSymbol);
    text("thouSym", f.thousandsSymbol);
    text("timeSep", f.timeSeparator);
    text("dateSep1", f.dateSeparator1);
    text("dateSep2", f.dateSeparator2);
    text("wdSep", f.weekdaySeparator);
    text("before", f.textBeforeDate);
    text("after", f.textAfterDate);
    num("col", f.column, -1);
    num("width", f.width, -1);
    num("height", f.height, -1);
    num("mintext", f.minText, -1);
    num("maxtext", f.maxText, -1);
    num("barcode", f.barcode, -1);
    num("dec", f.decimals, -1);
    num("round", f.rounding, -1);
    num("neg", f.negativeFormat, -1);
    num("order", f.dateOrder, -1);
    num("day", f.dayFormat, -1);
    num("month", f.monthFormat, -1);
    num("year", f.yearFormat, -1);
    num("wd", f.weekdayFormat, -1);
    num("wdPos", f.weekdayPosition, -1);
    real("fontSize", f.fontSize);
    num("suppress", f.suppressDuplicates, 0);
    num("bwz", f.blankWhenZero, 0);
    num("bold", f.bold, 0);
    num("reverse", f.reverse, 0);
    num("underline", f.underline, 0);
    num("fill", f.fill, 0);
    num("dlink", f.displayLink, 0);
    num("thou", f.thousandsUsed, 0);
    // numopt is left out at 1 rather than at 0 or -1.
    num("numopt", f.numberOption, 1);
    num("printValue", f.printValue, 0);
    std::printf("\n");
}

// Uses the A forms throughout on handle h, then the plain forms on a second handle. Returns 1 only
// when init or extraction fails.
int dump(const Api &a, const char *path) {
    LAHANDLE h = 0;
    // An init failure returns before any output, with nothing to clean up.
    if (a.initA(&h) != LA_SUCCESS)
        return 1;
    char id[64], date[64], desc[1024];
    // The head is read straight from the file before extraction. A failure only prints its status
    // and does not stop the dump.
    LAStatus st = a.headA(h, path, id, sizeof id, date, sizeof date, desc, sizeof desc);
    if (st == LA_SUCCESS)
        std::printf("head id=%s date=%s desc=%s\n", q(id).c_str(), q(date).c_str(), q(desc).c_str());
    else
        std::printf("head status=%d\n", st);

    st = a.extractA(h, path);
    if (st != LA_SUCCESS) {
        // The status text only for a failure: a success's text is the module's error prefix.
        char message[1024];
        a.errorStringA(h, st, message, sizeof message);
        std::printf("extract status=%d text=%s\n", st, q(message).c_str());
        // The handle is released before the early return.
        a.cleanUpA(h);
        return 1;
    }
    std::printf("extract succeeded\n");

    // The results of these getters are not checked; the printed values are what a golden
    // comparison tests.
    LA_RPTINFO r;
    a.rptInfo(h, &r);
    std::printf("report");
    text("id", r.reportId);
    text("date", r.reportDate);
    text("user", r.user);
    text("desc", r.description);
    text("font", r.font);
    text("fontClass", r.fontClass);
    text("help", r.helpText);
    text("sortKey", r.sortKey);
    std::printf(" margins=%d,%d,%d,%d plen=%d pwidth=%d cols=%d repexp=%d fontSize=%.1f fixed=%d pf=%d\n",
                r.leftMargin, r.topMargin, r.bottomMargin, r.footerMargin, r.pageLength, r.pageWidth,
                r.columns, r.repexp, r.fontSize, r.fixedFont, r.pageFooter);
    LA_USERINFO u;
    a.userInfo(h, &u);
    std::printf("locale %s\n", q(u.locale).c_str());
    LA_DISPFORMAT d;
    a.dispFormat(h, &d);
    std::printf("formats");
    for (auto &t : d.text)
        std::printf(" %s", q(t).c_str());
    std::printf("\n");

    int32_t sections = 0;
    a.numSection(h, &sections);
    for (int32_t s = 0; s < sections; ++s) {
        LA_SECTION sec;
        a.section(h, s, &sec);
        std::printf("section %d name=%s kind=%s", s, q(sec.name).c_str(), q(sec.kind).c_str());
        text("group", sec.groupField);
        text("marker", sec.markerField);
        text("id", sec.layoutId);
        text("type", sec.layoutType);
        text("docGroup", sec.docGroupField);
        text("font", sec.font);
        text("fontClass", sec.fontClass);
        num("groupByAdded", sec.groupByAdded, 0);
        num("newPage", sec.newPage, 0);
        num("need", sec.need, -1);
        num("level", sec.sortSeq, -1);
        real("fontSize", sec.fontSize);
        std::printf("\n");
        // Lines starting "!" record lookups that disagree with the model; they appear only in the
        // output and never change the exit status.
        int32_t found = -1;
        // A search may return an earlier section that shares the id or name, but never a later
        // one.
        if (a.searchLayout(h, sec.layoutId, &found) != LA_SUCCESS || found > s)
            std::printf("  ! LASearchLayout %s gives %d\n", sec.layoutId, found);
        if (a.searchName(h, sec.name, &found) != LA_SUCCESS || found > s)
            std::printf("  ! LASearchQVdbFieldName %s gives %d\n", sec.name, found);
        int32_t lines = 0;
        a.numLine(h, s, &lines);
        for (int32_t l = 0; l < lines; ++l) {
            LA_LINE line;
            a.line(h, s, l, &line);
            std::printf("  line %d id=%s\n", l, q(line.lineId).c_str());
            int32_t fs = -1, fl = -1;
            // Each line id read back must be found again; the section and line indices returned
            // are not compared.
            if (a.searchRow(h, line.lineId, &fs, &fl) != LA_SUCCESS)
                std::printf("  ! LASearchRowLayout %s not found\n", line.lineId);
            int32_t fields = 0;
            a.numField(h, s, l, &fields);
            for (int32_t f = 0; f < fields; ++f) {
                LA_FIELD field;
                a.field(h, s, l, f, &field);
                dumpField(field);
            }
        }
    }

    int32_t dbFields = 0, tables = 0;
    a.numDbField(h, &dbFields);
    a.numDbTable(h, &tables);
    std::printf("dbfields %d tables %d\n", dbFields, tables);
    for (int32_t i = 0; i < dbFields; ++i) {
        LA_DBFIELD f;
        a.dbField(h, i, &f);
        std::printf("  dbfield %d %s type=%c table=%d column=%d size=%d dec=%d zeroForBlank=%d\n", i,
                    q(f.name).c_str(), static_cast<char>(f.type), f.table, f.column, f.size, f.decimals,
                    f.zeroForBlank);
        int32_t index = -1, table = -1;
        LA_DBFIELD again;
        // Looking a field up by its own name must give back the same index and the same table.
        if (a.dbFieldByName(h, f.name, &index, &again) != LA_SUCCESS || index != i ||
            a.searchTable(h, f.name, &table) != LA_SUCCESS || table != f.table)
            std::printf("  ! lookup of %s gives %d, table %d\n", f.name, index, table);
    }

    // The plain forms of the five entry points that also have an A form.
    LAHANDLE h2 = 0;
    if (a.init(&h2) == LA_SUCCESS) {
        // This local array hides the function text() for the rest of the block.
        char text[256];
        // The head call gets three consecutive 8-byte slices of one buffer for id, date and desc,
        // so it must succeed with buffers that small.
        if (a.extract(h2, path) != LA_SUCCESS ||
            a.head(h2, path, text, 8, text + 8, 8, text + 16, 8) != LA_SUCCESS)
            std::printf("! plain forms failed\n");
        // Its status is not checked; the text is printed under the fixed label text106.
        a.errorString(h2, LA_NOT_FOUND, text, sizeof text);
        std::printf("text106 %s\n", q(text).c_str());
        a.cleanUp(h2);
    }
    // The A handle is released last, after the second handle.
    a.cleanUpA(h);
    return 0;
}

} // namespace

// Exit status 2 means bad usage, a library that failed to load, or a missing entry point;
// otherwise it is dump's 0 or 1.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ladump FILE\n");
        return 2;
    }
    HMODULE lib = LoadLibraryA("qklayoutreader.dll");
    if (lib == nullptr) {
        std::fprintf(stderr, "ladump: cannot load qklayoutreader: %s\n", qk::lastLoaderError().c_str());
        return 2;
    }
    // Api{} zeroes every pointer before binding.
    Api api{};
    if (!bindAll(lib, api))
        return 2;
    return dump(api, argv[1]);
}
