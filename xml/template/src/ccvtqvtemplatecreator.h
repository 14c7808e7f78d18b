// CCvtQVTemplateCreator: fills an open print job with the layout of an ERP
// report: margins, sections and groups, and one report object per layout
// field, placed on the layout's character grid converted to twips, with its
// font, formats and suppress formulas. Made for one generation and dropped.
//
// Measurements (cpi: characters per inch, the layout's 32-bit float widened
// to double; every result truncated): point size 120 / cpi; width of n
// characters n * trunc(120 / cpi) * 12; height of n lines
// 120 / cpi * n * 20 * 1.15, computed left to right.
#pragma once

#include "cstrbuf.h"
#include "ctapi.h"

#include "laapi.h"

#include <array>
#include <string>
#include <vector>

class CCvtQVConverter;

namespace tg {
int truncate(double v);     // toward zero, kept inside int
int multiply(int a, int b); // kept inside int
int pointSize(double cpi);
int charWidth(double cpi, int n = 1);
int lineHeight(double cpi, int n = 1);
} // namespace tg

class CCvtQVTemplateCreator {
  public:
    CTStatus setUp(int16_t job, LAHANDLE layout, const char *reportPath, int codePage,
                   CCvtQVConverter *converter);
    CTStatus build();
    // 1 when the page fits portrait (set by build).
    int isPortrait() const { return portrait; }

  private:
    struct Field {
        LA_FIELD f;
        int line;
    };
    struct SectionBuild {
        const LA_SECTION *s;
        int index;    // the section's index in the layout
        int area;     // 1 to 8
        int group;    // d: 1 to 25 for group sections
        int16_t code; // the section code
        int16_t areaCode;
        double cpi; // the section's, else the report's
        std::vector<std::vector<Field>> lines;
        std::vector<int> lineHeights;
        std::vector<std::array<int, 2>> boxes; // left and right columns
    };

    CTStatus prepareReport();
    CTStatus setMargins();
    CTStatus buildSection(const LA_SECTION &section, int index);
    CTStatus identify(const LA_SECTION &section, SectionBuild &b) const;
    CTStatus buildObjects(SectionBuild &b);
    CTStatus buildField(SectionBuild &b, const Field &field);
    CTStatus buildText(SectionBuild &b, const Field &field);
    bool startsBox(const SectionBuild &b, const Field &field) const;
    CTStatus newLine(SectionBuild &b, int x1, int y1, int x2, int y2, int16_t inBox);
    CTStatus placeAndFormat(SectionBuild &b, const Field &field, PXOBJECT object, bool placeholder,
                            bool isText);
    CTStatus setFormats(PXOBJECT object, const LA_FIELD &f);
    CTStatus setFormat(PXOBJECT object, int16_t option, const PXValueInfo &value);
    CTStatus finishSection(SectionBuild &b);
    CTStatus hideMissing();
    CTStatus reference(const char *name, std::string &out) const;
    CTStatus layoutFailed(LAStatus code, CTStatus status);
    CTStatus engineFailed();
    CTStatus setSectionVisible(int16_t code, int16_t visible, int16_t newPage);

    int16_t jobNumber = 0;
    LAHANDLE layoutHandle = 0;
    CStrBuf reportPath;
    CCvtQVConverter *converter = nullptr;
    LA_RPTINFO reportInfo{};
    double reportCpi = 0;
    bool reportHeader = false, pageHeader = false, details = false, pageFooter = false, reportFooter = false;
    std::array<bool, 256> groupAdded{}, groupHeader{}, groupFooter{};
    int portrait = 1;
    int codePage = 0;
    int16_t charSet = 1;
    CStrBuf fontName;
};
