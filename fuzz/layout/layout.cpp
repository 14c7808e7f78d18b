// Layout extractor: each input is an ERP layout document. It is extracted
// into a fresh converter, then every getter and search entry point runs over
// the whole model (report and user information, display formats, every
// section, line and field, every database field by index and by name, the
// tables, the report head read alone) and the converter is cleaned up. The
// guarantees that laapi.h gives its callers are checked on the way.
#include "fuzzsupport.h"

#include "laapi.h"
#include "xmldom.h"

#include <cstring>
#include <set>
#include <string>

namespace {

using qk::fuzz::check;

bool terminated(const char *text, size_t size) { return std::memchr(text, 0, size) != nullptr; }

void errorTexts(LAHANDLE h, LAStatus code) {
    char text[2048];
    check(LAGetErrorString(h, code, text, sizeof text) == LA_SUCCESS && terminated(text, sizeof text));
    char small[16];
    LAGetErrorStringA(h, code, small, sizeof small);
    check(terminated(small, sizeof small));
}

// The report head read on its own into short buffers (the A form copies
// through buffers of its own into the plain form).
void readHead(LAHANDLE h, const char *path) {
    char id[4], date[3], desc[2];
    if (LAGetRptIdUTCDescA(h, path, id, sizeof id, date, sizeof date, desc, sizeof desc) == LA_SUCCESS)
        check(terminated(id, sizeof id) && terminated(date, sizeof date) && terminated(desc, sizeof desc));
}

// A column that the body extractor fills must exist in the database.
void expectColumn(LAHANDLE h, const char *name, bool marker) {
    int32_t index = -1, table = -1;
    LA_DBFIELD f{};
    check(LAGetDBFieldByName(h, name, &index, &f) == LA_SUCCESS && std::strcmp(f.name, name) == 0);
    check(!marker || f.zeroForBlank == 1);
    check(LASearchTableID(h, name, &table) == LA_SUCCESS && table == index / 50);
}

void walkModel(LAHANDLE h) {
    LA_RPTINFO rpt;
    LA_USERINFO user;
    LA_DISPFORMAT disp;
    check(LAGetRptInfo(h, &rpt) == LA_SUCCESS && LAGetUserInfo(h, &user) == LA_SUCCESS &&
          LAGetDispFormat(h, &disp) == LA_SUCCESS);

    // Database fields: names unique, tables and columns by position.
    int32_t fields = -1, tables = -1;
    check(LAGetNumDBField(h, &fields) == LA_SUCCESS && fields >= 0);
    check(LAGetNumDBTable(h, &tables) == LA_SUCCESS && tables == (fields + 49) / 50);
    std::set<std::string> names;
    for (int32_t i = 0; i < fields; ++i) {
        LA_DBFIELD f{};
        check(LAGetDBField(h, i, &f) == LA_SUCCESS);
        check(f.name[0] != 0 && terminated(f.name, sizeof f.name));
        check(f.table == i / 50 && f.column == i % 50 && std::strchr("BCDMNS", f.type) != nullptr);
        check(names.insert(f.name).second);
        int32_t index = -1;
        LA_DBFIELD same{};
        check(LAGetDBFieldByName(h, f.name, &index, &same) == LA_SUCCESS && index == i);
    }
    LA_DBFIELD none{};
    int32_t index = 0;
    check(LAGetDBField(h, fields, &none) == LA_NOT_FOUND && LAGetDBField(h, -1, &none) == LA_NOT_FOUND);
    LAGetDBFieldByName(h, "", &index, &none);
    if (rpt.sortKey[0] != 0)
        LAGetDBFieldByName(h, rpt.sortKey, &index, &none);

    int32_t sections = -1;
    check(LAGetNumSection(h, &sections) == LA_SUCCESS && sections >= 0);
    for (int32_t s = 0; s < sections; ++s) {
        LA_SECTION sec{};
        check(LAGetSection(h, s, &sec) == LA_SUCCESS);
        expectColumn(h, sec.markerField, true);
        int32_t found = -1;
        if (LASearchLayout(h, sec.layoutId, &found) == LA_SUCCESS)
            check(found >= 0 && found < sections);
        if (LASearchQVdbFieldName(h, sec.name, &found) == LA_SUCCESS)
            check(found >= 0 && found < sections);
        int32_t lines = -1;
        check(LAGetNumLineInSection(h, s, &lines) == LA_SUCCESS && lines >= 0);
        for (int32_t l = 0; l < lines; ++l) {
            LA_LINE line{};
            check(LAGetLine(h, s, l, &line) == LA_SUCCESS);
            int32_t rs = -1, rl = -1;
            if (LASearchRowLayout(h, line.lineId, &rs, &rl) == LA_SUCCESS) {
                LA_LINE other{};
                check(LAGetLine(h, rs, rl, &other) == LA_SUCCESS);
            }
            int32_t count = -1;
            check(LAGetNumFieldInLine(h, s, l, &count) == LA_SUCCESS && count >= 0);
            for (int32_t k = 0; k < count; ++k) {
                LA_FIELD f{};
                check(LAGetField(h, s, l, k, &f) == LA_SUCCESS);
                if (f.kind == 'D' || f.dbName[0] != 0)
                    expectColumn(h, f.dbName, false);
                if (f.kind == 'D' && f.printValue)
                    expectColumn(h, f.printValueName, false);
            }
            LA_FIELD f{};
            check(LAGetField(h, s, l, count, &f) == LA_NOT_FOUND &&
                  LAGetField(h, s, l, -1, &f) == LA_NOT_FOUND);
        }
        LA_LINE line{};
        int32_t count = 0;
        check(LAGetLine(h, s, lines, &line) == LA_NOT_FOUND);
        check(LAGetNumFieldInLine(h, s, lines, &count) == LA_SUCCESS && count == -1);
    }
    LA_SECTION sec{};
    int32_t count = 0;
    check(LAGetSection(h, sections, &sec) == LA_NOT_FOUND && LAGetSection(h, -1, &sec) == LA_NOT_FOUND);
    check(LAGetNumLineInSection(h, sections, &count) == LA_SUCCESS && count == -1);
    int32_t rs = 0, rl = 0;
    LASearchRowLayout(h, "", &rs, &rl);
    LASearchLayout(h, "", &rs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = qk::fuzz::writeInput(data, size, "layout.xml");
    // Every input starts as in a fresh process: no code page of the input before.
    setXmlCodePage(0);
    LAHANDLE h = 0;
    check(LAInitConverter(&h) == LA_SUCCESS && h != 0);
    LAStatus status = LAExtractLayout(h, path.c_str());
    errorTexts(h, status);
    if (status == LA_SUCCESS)
        walkModel(h);
    readHead(h, path.c_str());
    check(LACleanUpConverter(h) == LA_SUCCESS);
    errorTexts(h, LA_INVALID_HANDLE);
    return 0;
}
